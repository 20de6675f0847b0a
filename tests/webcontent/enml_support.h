// Checks shared by the ENML tests: every body the converter makes must be accepted both by our own
// validator and by xmllint against the project's DTD file.
#pragma once

#include "common/TestSupport.h"

#include <QString>

#include <atomic>

namespace enmltest {

using testsupport::ScopedSetting;

// The project's DTD in the source tree.
QString dtdPath();

// Empty when the complete ENML document (declaration, document type, en-note) is valid; otherwise
// the complaints. The document's system identifier is pointed at the DTD file first.
QString xmllintComplaints(const QString &document);

// The same for a converted body: wrapped in the ENML header, then checked in process and by xmllint.
QString complaintsAboutBody(const QString &body);

// Whether the text holds a character XML forbids.
bool holdsForbiddenCharacters(const QString &text);

// Whether the text holds an address that browsers read as script: they ignore white space and
// control characters inside the scheme, and its case.
bool holdsScriptAddress(const QString &text);

// Quiets the per-call log lines of the web-content drivers while a test runs many large pages.
void quietWebContentLog();

} // namespace enmltest
