// Steps shared by the two conversion drivers (TWENMLConverter, TWHTMLCleaner).
#pragma once

#include "platform/Error.h"

#include <QString>

namespace twmarkup {

// The page repaired into XHTML without line wrapping, or a null text with tidy's error (logged).
QString repairedXHTML(const QString &html, platform::Error *error);

// Real pages make the reader complain about every HTML5 element; one line with the count says as
// much as thousands of lines would.
void logReaderErrors(const platform::Error &lastError, int count);

} // namespace twmarkup
