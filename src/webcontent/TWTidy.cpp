#include "webcontent/TWTidy.h"

#include "webcontent/TWHTMLNormaliser.h"
#include "webcontent/TWMarkupLimits.h"
#include "webcontent/TWRepairPieces.h"
#include "webcontent/TWTidyAllocator.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <mutex>
#include <utility>

namespace {

TidyDoc doc(const void *p)
{
    return static_cast<TidyDoc>(p);
}

QString bufferText(const TidyBuffer &buffer)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(buffer.bp), qsizetype(buffer.size));
}

// On some inputs tidy reports the same problem over and over (about 110 MB of diagnostics a second
// on one 26-byte page before the input was normalised); nobody reads past the first ones. The
// document's allocator counts them, and abandons a repair that makes far too many.
constexpr std::uint64_t kMaxDiagnostics = 100;

Bool TIDY_CALL limitDiagnostics(TidyDoc tdoc, TidyReportLevel, uint, uint, ctmbstr)
{
    auto *memory = static_cast<TWTidyAllocator *>(tidyGetAppData(tdoc));
    return memory && memory->countDiagnostic() <= kMaxDiagnostics ? yes : no;
}

// A document whose memory is `memory`, reporting into `errors`.
TidyDoc createDocument(TWTidyAllocator *memory, TidyBuffer *errors)
{
    TidyDoc tdoc = tidyCreateWithAllocator(memory);
    tidySetErrorBuffer(tdoc, errors);
    tidySetAppData(tdoc, memory);
    tidySetReportFilter(tdoc, limitDiagnostics);
    return tdoc;
}

// Unless the program has chosen tidy's language, every new tidy document sets the whole process's
// locale from the environment (setlocale(LC_ALL, "")) to choose it; documents are made on the send
// queue's threads while others read the locale. The language is chosen once instead, from the
// locale the program runs in (read, never changed), with English where tidy has no translation.
void chooseTidyLanguage()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char *messages = std::setlocale(LC_MESSAGES, nullptr);
        if (!messages || !tidySetLanguage(messages))
            tidySetLanguage("en");
    });
}

QByteArray tidyFailure(int code, const QString &description, platform::Error *error)
{
    if (error)
        *error = platform::Error(TWTidy::TWTidyErrorDomain, code,
                                 {{platform::kLocalizedDescriptionKey, description}});
    return {};
}

QByteArray tooComplex(platform::Error *error)
{
    return tidyFailure(-ENOMEM, QStringLiteral("The page is too complex to repair."), error);
}

// Parses, repairs and prints the input with the document (made with `memory`); tidy's own output,
// or null bytes with `error` set. Where a step passes the caps of `memory`, the repair is abandoned,
// the document is gone (every block it held is freed) and `*abandoned` is set.
QByteArray tidyOutput(TidyDoc tdoc, TWTidyAllocator &memory, TidyBuffer *errors, QByteArray input,
                      platform::Error *error, bool *abandoned)
{
    tidyBufClear(errors);
    // This tidy build refuses the spelling "utf-8".
    tidySetInCharEncoding(tdoc, "utf8");
    tidySetOutCharEncoding(tdoc, "utf8");

    memory.beginRepair(size_t(input.size()));
    int rc = 0;
    // One step of tidy's; false where the allocator abandoned it.
    const auto ran = [&](TWTidyAllocator::Step step, const char *text, TidyBuffer *output) {
        *abandoned = memory.run(tdoc, step, text, output, &rc) == TWTidyAllocator::Abandoned;
        return !*abandoned;
    };
    if (!ran(TWTidyAllocator::Parse, input.constData(), nullptr))
        return tooComplex(error);
    input = QByteArray(); // tidy holds its own copy
    if (rc < 0)
        return tidyFailure(rc, bufferText(*errors), error);
    if (!ran(TWTidyAllocator::CleanAndRepair, nullptr, nullptr))
        return tooComplex(error);
    if (rc < 0)
        return tidyFailure(rc, bufferText(*errors), error);

    // One save into a growing buffer: measuring first with tidySaveString prints the whole document
    // twice, the larger part of tidy's time on a page of long text. The buffer is the document's
    // memory, so that an abandoned save leaves nothing behind.
    TidyBuffer output;
    tidyBufInitWithAllocator(&output, &memory);
    if (!ran(TWTidyAllocator::Save, nullptr, &output))
        return tooComplex(error);
    if (rc < 0) {
        tidyBufFree(&output);
        return tidyFailure(rc, bufferText(*errors), error);
    }
    QByteArray bytes(reinterpret_cast<const char *>(output.bp), qsizetype(output.size));
    tidyBufFree(&output);
    return bytes.isNull() ? QByteArray("") : bytes;
}

// tidy writes a character reference to a lone surrogate as the surrogate's own bytes, which are not
// UTF-8: such a sequence becomes U+FFFD rather than costing the whole page, and characters XML
// forbids do not pass.
QByteArray checkedOutput(QByteArray bytes)
{
    bytes = TWMarkupLimits::withoutForbiddenCharacters(bytes);
    if (!QByteArrayView(bytes).isValidUtf8())
        bytes = QString::fromUtf8(bytes).toUtf8();
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

// One piece's output split around the body's content.
struct PieceOutput
{
    QByteArray bytes;
    QByteArrayView head;
    QByteArrayView body;
    QByteArrayView tail;

    bool split() { return !bytes.isNull() && TWRepairPieces::splitOutput(bytes, &head, &body, &tail); }
};

} // namespace

TWTidy::TWTidy() = default;

TWTidy::TWTidy(int inputFormat, int outputFormat, const QVariantMap &options)
{
    chooseTidyLanguage();
    // Diagnostics, including those about rejected options, go to the buffer, never to stderr. The
    // buffer lives as long as the object, whose documents keep a pointer to it.
    m_errors = std::make_unique<TidyBuffer>();
    tidyBufInit(m_errors.get());
    m_memory = std::make_unique<TWTidyAllocator>();
    makeDocument();
    m_settings = tidyCreate();
    tidySetErrorBuffer(doc(m_settings), m_errors.get());
    if (inputFormat == TWTidyFormatXML)
        tidyOptSetBool(doc(m_doc), TidyXmlTags, yes);
    tidyOptSetBool(doc(m_doc), TidyForceOutput, yes);
    switch (outputFormat) {
    case TWTidyFormatHTML:
        tidyOptSetBool(doc(m_doc), TidyHtmlOut, yes);
        break;
    case TWTidyFormatXML:
        tidyOptSetBool(doc(m_doc), TidyXmlOut, yes);
        break;
    case TWTidyFormatXHTML:
        tidyOptSetBool(doc(m_doc), TidyXhtmlOut, yes);
        break;
    default:
        break;
    }
    try {
        setOptions(options);
    } catch (...) {
        tidyRelease(doc(m_doc));
        m_doc = nullptr;
        tidyRelease(doc(m_settings));
        m_settings = nullptr;
        tidyBufFree(m_errors.get());
        throw;
    }
}

TWTidy::~TWTidy()
{
    if (m_doc)
        tidyRelease(doc(m_doc));
    m_doc = nullptr;
    if (m_settings)
        tidyRelease(doc(m_settings));
    m_settings = nullptr;
    if (m_errors)
        tidyBufFree(m_errors.get());
}

void TWTidy::makeDocument()
{
    m_doc = createDocument(m_memory.get(), m_errors.get());
}

std::unique_ptr<TWTidy> TWTidy::tidy()
{
    return std::unique_ptr<TWTidy>(new TWTidy());
}

void TWTidy::setOptions(const QVariantMap &options)
{
    if (!m_doc)
        return;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QString value = it.value().toString();
        if (!tidyOptParseValue(doc(m_doc), it.key().toUtf8().constData(), value.toUtf8().constData())) {
            tidyOptCopyConfig(doc(m_settings), doc(m_doc));
            throw platform::Exception(
                platform::kInvalidArgumentException,
                QStringLiteral("tidyOptParseValue(%1, %2) should return YES, now return NO")
                    .arg(it.key(), value));
        }
    }
    // The settings are kept apart from the document tidy works in: a repair abandoned half way
    // leaves a document that is never read again, and its replacement takes them from here.
    tidyOptCopyConfig(doc(m_settings), doc(m_doc));
}

QString TWTidy::cleanHTML(const QString &html, platform::Error *error)
{
    const QByteArray bytes = cleanHTMLToUTF8(html, error);
    if (bytes.isNull())
        return {};
    QString result = QString::fromUtf8(bytes);
    if (result.isNull())
        result = QLatin1String("");
    return result;
}

QByteArray TWTidy::cleanHTMLToUTF8(const QString &html, platform::Error *error)
{
    if (!m_doc || html.isNull())
        return tidyFailure(-EINVAL, QString(), error);

    // tidy is only handed input it cannot choke on: HTML as libxml2 rebuilt it, XML within bounds.
    // Either way no NUL is left, which would make tidy's C-string reading drop the rest of the page.
    if (tidyOptGetBool(doc(m_doc), TidyXmlTags)) {
        const QByteArray input = TWMarkupLimits::withoutForbiddenCharacters(html.toUtf8());
        const QString complaint = TWMarkupLimits::complaintAboutXML(input);
        if (!complaint.isEmpty())
            return tidyFailure(-E2BIG, QStringLiteral("The XML cannot be repaired safely: %1.").arg(complaint), error);
        return repaired(input, error);
    }
    // Without wrapping, long runs of text can stay out of tidy: their length changes nothing in what
    // tidy makes of the page (with wrapping, it would choose where lines break).
    if (tidyOptGetInt(doc(m_doc), TidyWrapLen) == 0) {
        TWSetAsideText setAside;
        QByteArray input = TWHTMLNormaliser::normalisedHTML(html.toUtf8(), &setAside);
        // A page holding a placeholder of its own (it would have to guess the number drawn) is
        // repaired whole, and so is one with tabs and a carriage return that ends a line alone (tidy
        // then reads tabs apart), and one where tidy changed a placeholder in a way not foreseen.
        if (setAside.isEmpty()) {
            // Pages of many small blocks go to tidy in pieces where that changes nothing.
            if (TWRepairPieces::mayCut(input)) {
                const QByteArray withSpaces = setAside.withTabsAsTidyReadsThem(input);
                const QByteArray bytes = withSpaces.isNull() ? withSpaces : repairedInPieces(withSpaces);
                if (!bytes.isNull())
                    return bytes;
            }
            return repaired(std::move(input), error);
        }
        QByteArray withSpaces;
        if (setAside.placeholderCount(input) == setAside.count() &&
            !(withSpaces = setAside.withTabsAsTidyReadsThem(input)).isNull()) {
            input = QByteArray();
            QByteArray bytes = repairedInPieces(withSpaces);
            if (bytes.isNull())
                bytes = repaired(std::move(withSpaces), error);
            if (bytes.isNull())
                return bytes;
            QByteArray whole = setAside.restored(bytes);
            if (!whole.isNull())
                return whole;
        }
    }
    return repaired(TWHTMLNormaliser::normalisedHTML(html.toUtf8()), error);
}

QByteArray TWTidy::repaired(QByteArray input, platform::Error *error)
{
    bool abandoned = false;
    const QByteArray bytes =
        tidyOutput(doc(m_doc), *m_memory, m_errors.get(), std::move(input), error, &abandoned);
    if (abandoned) {
        // The document's memory is all freed: a fresh one takes its place, with the same options.
        makeDocument();
        tidyOptCopyConfig(doc(m_doc), doc(m_settings));
    }
    return bytes.isNull() ? bytes : checkedOutput(bytes);
}

QByteArray TWTidy::repairedPiece(QByteArray input) const
{
    TWTidyAllocator memory;
    TidyBuffer errors;
    tidyBufInit(&errors);
    TidyDoc piece = createDocument(&memory, &errors);
    tidyOptCopyConfig(piece, doc(m_doc));
    bool abandoned = false;
    QByteArray bytes = tidyOutput(piece, memory, &errors, std::move(input), nullptr, &abandoned);
    if (!abandoned)
        tidyRelease(piece);
    tidyBufFree(&errors);
    return bytes;
}

QByteArray TWTidy::repairedInPieces(const QByteArray &normalised) const
{
    const TWRepairPieces::Plan plan = TWRepairPieces::proposedCuts(normalised);
    const std::vector<TWRepairPieces::Cut> &cuts = plan.cuts;
    if (cuts.empty())
        return {};
    // Every piece goes to tidy twice (alone, and with the blocks after it); cuts that do not hold
    // cost more: past this the page goes whole.
    const qsizetype budget = 3 * normalised.size();
    qsizetype handed = 0;
    const QByteArrayView pageHead(normalised.constData(), plan.bodyContentAt);
    // The piece from `from` (where the inline elements `opens` are open) to `to` (where `closes`
    // ends what is open), repaired alone.
    const auto repairedFrom = [&](qsizetype from, const QByteArray &opens, qsizetype to,
                                  const QByteArray &closes) {
        QByteArray text;
        text.reserve((from == 0 ? 0 : pageHead.size() + opens.size()) + (to - from) + closes.size());
        if (from > 0)
            text.append(pageHead).append(opens);
        text.append(normalised.constData() + from, to - from).append(closes);
        handed += text.size();
        PieceOutput output;
        if (handed <= budget) {
            TWRepairPieces::bytesHanded.fetch_add(text.size(), std::memory_order_relaxed);
            output.bytes = repairedPiece(std::move(text));
        }
        return output;
    };
    const auto endOfPieceAfter = [&](size_t cut) {
        return cut + 1 < cuts.size() ? cuts[cut + 1].at : normalised.size();
    };
    const auto closesOfPieceAfter = [&](size_t cut) {
        return cut + 1 < cuts.size() ? cuts[cut + 1].closes : QByteArray();
    };

    // The page's output is the first piece's head, every piece's body, and the last piece's tail:
    // only where every piece has the same head and tail (the document type tidy chose, the title).
    PieceOutput piece = repairedFrom(0, {}, cuts[0].at, cuts[0].closes);
    if (!piece.split())
        return {};
    QByteArray out;
    out.reserve(normalised.size() + normalised.size() / 4);
    out.append(piece.head);
    const QByteArray head = piece.head.toByteArray();
    const QByteArray tail = piece.tail.toByteArray();
    const auto fits = [&](PieceOutput &output) {
        return output.split() && output.head == head && output.tail == tail;
    };
    qsizetype from = 0;
    QByteArray opens;
    int refusedInARow = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const TWRepairPieces::Cut &cut = cuts[i];
        // The cut holds when the piece's output is the same with the first blocks after the cut
        // behind it, and those blocks come out as they do at the start of the next piece. They hold
        // text or a rule: where tidy drops them behind the piece (it drops all after a frame under an
        // older document type), nothing shows what it carries across the cut.
        PieceOutput withOverlap = repairedFrom(from, opens, cut.overlapEnd, cut.overlapCloses);
        bool holds = fits(withOverlap) && withOverlap.body.startsWith(piece.body) &&
                     withOverlap.body.size() > piece.body.size();
        PieceOutput next;
        if (holds) {
            next = repairedFrom(cut.at, cut.opens, endOfPieceAfter(i), closesOfPieceAfter(i));
            holds = fits(next) && next.body.startsWith(withOverlap.body.sliced(piece.body.size()));
        }
        if (holds) {
            refusedInARow = 0;
            TWRepairPieces::cutsTaken.fetch_add(1, std::memory_order_relaxed);
            out.append(piece.body);
            piece = std::move(next);
            from = cut.at;
            opens = cut.opens;
            continue;
        }
        // The two pieces become one. Where two cuts in a row do not hold, the cuts after them are
        // not tried: the rest of the page becomes one piece, so that a page whose cuts all fail costs
        // about what its whole repair costs, not repairs of ever longer pieces.
        const bool rest = ++refusedInARow >= 2;
        piece = rest ? repairedFrom(from, opens, normalised.size(), {})
                     : repairedFrom(from, opens, endOfPieceAfter(i), closesOfPieceAfter(i));
        if (!fits(piece))
            return {};
        if (rest)
            break;
    }
    out.append(piece.body);
    out.append(tail);
    return checkedOutput(out);
}
