// Repairs HTML from the web or the clipboard into well-formed markup with tidy-html5. One object
// serves one conversion: the drivers make a fresh one per call, so no settings leak between pages.
#pragma once

#include "platform/Error.h"

#include <QString>
#include <QVariantMap>

#include <memory>

struct _TidyBuffer; // tidy's buffer type
class TWTidyAllocator;

class TWTidy
{
public:
    enum TWTidyFormat
    {
        TWTidyFormatHTML = 0,
        TWTidyFormatXML = 1,
        TWTidyFormatXHTML = 2
    };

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

    // The repaired text, or a null QString with `error` set to a "TWTidyErrorDomain" error: tidy's
    // negative result, -E2BIG for XML input that tidy cannot be trusted with (nested deeper than
    // TWMarkupLimits::kMaxDepth, names or attribute lists too long), or -ENOMEM when tidy took more
    // memory or made more diagnostics than any page needs (see TWTidyAllocator): the repair is then
    // abandoned and the object stays usable. HTML input is first rebuilt by TWHTMLNormaliser, so
    // any page gives a result but that last error. Output bytes that are not UTF-8 become U+FFFD.
    QString cleanHTML(const QString &html, platform::Error *error = nullptr);
    // The same as UTF-8 bytes (valid UTF-8 without characters XML forbids), or null bytes on
    // failure; what the conversion drivers read, so a large page is not turned into text and back.
    QByteArray cleanHTMLToUTF8(const QString &html, platform::Error *error = nullptr);

    // Tests only: repairs the bytes as they are, without the normaliser or any check, as
    // cleanHTMLToUTF8() hands them to tidy.
    QByteArray repairedAsGiven(const QByteArray &input, platform::Error *error = nullptr)
    {
        return repaired(input, error);
    }

private:
    TWTidy();

    // A new document for this object, set up to report into m_errors through m_memory.
    void makeDocument();

    // Repairs input that is safe to hand tidy.
    QByteArray repaired(QByteArray input, platform::Error *error);
    // The same, each piece in a fresh document set up as this one; null on failure.
    QByteArray repairedPiece(QByteArray input) const;
    // The normalised page (its tabs as tidy reads them) repaired in pieces, as TWRepairPieces
    // proposes them and where the cuts prove to change nothing; null where the page is better
    // repaired whole, which gives the same output.
    QByteArray repairedInPieces(const QByteArray &normalised) const;

    const void *m_doc = nullptr;              // TidyDoc, owned, its memory in m_memory
    const void *m_settings = nullptr;         // TidyDoc, owned, never parsed: the options set
    std::unique_ptr<TWTidyAllocator> m_memory; // m_doc's memory and caps; counts its diagnostics
    std::unique_ptr<_TidyBuffer> m_errors;    // the document's diagnostics
};
