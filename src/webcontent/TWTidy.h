// Repairs HTML from the web or the clipboard into well-formed markup with tidy-html5. One object
// serves one conversion: the drivers make a fresh one per call, so no settings leak between pages.
#pragma once

#include "platform/Error.h"

#include <QString>
#include <QVariantMap>

#include <memory>

struct _TidyBuffer; // tidy's buffer type

class TWTidy
{
public:
    enum TWTidyFormat { TWTidyFormatHTML = 0, TWTidyFormatXML = 1, TWTidyFormatXHTML = 2 };

    static inline const QString TWTidyErrorDomain = QStringLiteral("TWTidyErrorDomain");

    // Throws platform::Exception (invalid argument) when tidy rejects an option.
    TWTidy(int inputFormat, int outputFormat, const QVariantMap &options = {});
    ~TWTidy();
    TWTidy(const TWTidy &) = delete;
    TWTidy &operator=(const TWTidy &) = delete;

    // An object without a tidy document; cleanHTML() on it fails with an invalid-argument error.
    static std::unique_ptr<TWTidy> tidy();

    // Applies each pair with tidy's own option parser; throws on the first pair tidy rejects, the
    // pairs before it staying applied.
    void setOptions(const QVariantMap &options);

    // The repaired text, or a null QString on failure (`error` then holds the tidy error when tidy
    // itself failed; unreadable output gives null without an error).
    QString cleanHTML(const QString &html, platform::Error *error = nullptr);

private:
    TWTidy();

    const void *m_doc = nullptr; // TidyDoc, owned
    std::unique_ptr<_TidyBuffer> m_errors; // the document's diagnostics
};
