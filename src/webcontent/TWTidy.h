// Repairs HTML from the web or the clipboard into well-formed markup with tidy-html5. One object
// serves one conversion: the drivers make a fresh one per call, so no settings leak between pages.
#pragma once

#include "platform/Error.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <vector>

struct _TidyBuffer; // tidy's buffer type
struct TWRepairCuts;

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

    // tidy holds every node of a page at once, over a hundred bytes each: a page of many small
    // blocks made it hold 13 times the page in nodes alone. A page whose nodes would take more than
    // `maxNodeBytesPerPageByte` times the page (counting `kNodeBytes` a node) is repaired in pieces of
    // at least `repairPieceBytes`, where the pieces' repairs joined are the repair of the whole (see
    // TWRepairCuts). Tests change both so that every page with a cut takes that way.
    static constexpr qsizetype kNodeBytes = 128;
    static std::atomic<qsizetype> maxNodeBytesPerPageByte;
    static std::atomic<qsizetype> repairPieceBytes;
    // How many pieces the last repair of HTML on this thread was made of (1: whole).
    static qsizetype piecesOfLastRepair();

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
    // negative result, or -E2BIG for XML input that tidy cannot be trusted with (nested deeper than
    // TWMarkupLimits::kMaxDepth, names or attribute lists too long). HTML input is first rebuilt by
    // TWHTMLNormaliser, so any page gives a result. Output bytes that are not UTF-8 become U+FFFD.
    QString cleanHTML(const QString &html, platform::Error *error = nullptr);
    // The same as UTF-8 bytes (valid UTF-8 without characters XML forbids), or null bytes on
    // failure; what the conversion drivers read, so a large page is not turned into text and back.
    QByteArray cleanHTMLToUTF8(const QString &html, platform::Error *error = nullptr);

private:
    TWTidy();

    // A tidy document with its diagnostics capped, its settings those of `settings` when given.
    void createDocument(const TWTidy *settings = nullptr);

    // Repairs input that is safe to hand tidy.
    QByteArray repaired(QByteArray input, platform::Error *error);
    // Repairs a normalised page, in pieces at its cuts when tidy would hold too much for it whole.
    QByteArray repairedNormalised(QByteArray input, const TWRepairCuts &cuts, platform::Error *error);
    // The pieces' repairs joined, or null bytes when tidy did not write a piece as foreseen (the
    // page is then repaired whole).
    QByteArray repairedInPieces(const QByteArray &input, const std::vector<qsizetype> &cuts);

    const void *m_doc = nullptr;           // TidyDoc, owned
    std::unique_ptr<_TidyBuffer> m_errors; // the document's diagnostics
    int m_diagnostics = 0;                 // reported in the running cleanHTML(), kept or not
};
