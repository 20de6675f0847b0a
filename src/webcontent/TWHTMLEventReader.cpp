#include "webcontent/TWHTMLEventReader.h"

#include "webcontent/TWMarkupLimits.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

namespace {

// The bytes come from a QString, so they are UTF-8 whatever a <meta> in them declares; libxml2
// would otherwise switch to the declared set halfway through and garble every character after it.
constexpr int kReaderOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOBLANKS | HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;

const char *text(const xmlChar *chars)
{
    return reinterpret_cast<const char *>(chars);
}

QString fromXml(const char *chars)
{
    return QString::fromUtf8(chars);
}

// Elements whose contents libxml2 reads as raw text: a parser started inside one would read that
// text as markup, so the depth limit never stops the parser on one of them.
bool isRawTextElement(const xmlChar *name)
{
    return xmlStrEqual(name, BAD_CAST "script") || xmlStrEqual(name, BAD_CAST "style");
}

bool isDocumentFrame(const xmlChar *name)
{
    return xmlStrEqual(name, BAD_CAST "html") || xmlStrEqual(name, BAD_CAST "head") ||
           xmlStrEqual(name, BAD_CAST "body");
}

// libxml2 2.9 waits for the ">" of a start tag by looking ahead from where it last stopped looking,
// and when it stopped inside a quoted attribute value it keeps only that it was inside one, not
// which quote opened it: every later quote then reads as inside a value, the ">" is never found and
// the parser hands over nothing more until the input ends. A chunk ending inside `id='a'` did that,
// so on a deep page every fresh parser was handed the whole rest of it. The flag of that state is
// kept in `hasPErefs`, which the HTML parser uses for nothing else.
bool lostQuoteInLookAhead(htmlParserCtxtPtr ctxt)
{
    return ctxt->checkIndex > 0 && (ctxt->hasPErefs & 1);
}

// A longer run of text reaches a delegate in pieces of at most this many bytes, cut between
// characters, so a page of one long run is never held as UTF-16 text all at once besides its bytes.
constexpr qsizetype kMaxDelegateText = 256 * 1024;

} // namespace

// Hands the events to a delegate as Qt texts.
class TWHTMLEventReader::DelegateSink : public TWHTMLEventSink
{
public:
    DelegateSink(TWHTMLEventReader &reader, TWHTMLEventReaderDelegate *delegate)
        : m_reader(reader), m_delegate(delegate)
    {
    }

    void startElement(const char *name, const char *const *attributes) override
    {
        QMap<QString, QString> map;
        for (const char *const *a = attributes; a && a[0]; a += 2) {
            const QString key = fromXml(a[0]);
            map.insert(key, a[1] ? fromXml(a[1]) : key);
        }
        m_delegate->readerDidStartElement(m_reader, fromXml(name), map);
    }
    void endElement(const char *name) override { m_delegate->readerDidEndElement(m_reader, fromXml(name)); }
    void characters(const char *chars, qsizetype length) override
    {
        while (length > kMaxDelegateText) {
            qsizetype cut = kMaxDelegateText;
            while (cut > 0 && (uchar(chars[cut]) & 0xC0) == 0x80)
                --cut; // not inside a UTF-8 sequence
            if (cut == 0)
                cut = kMaxDelegateText;
            m_delegate->readerFoundCharacters(m_reader, QString::fromUtf8(chars, cut));
            chars += cut;
            length -= cut;
        }
        m_delegate->readerFoundCharacters(m_reader, QString::fromUtf8(chars, length));
    }
    void parseError(const platform::Error &error) override
    {
        m_delegate->readerParseErrorOccurred(m_reader, error);
    }
    bool wantsMarkupDeclarations() const override { return false; }

private:
    TWHTMLEventReader &m_reader;
    TWHTMLEventReaderDelegate *m_delegate;
};

struct TWHTMLEventReader::Callbacks
{
    static TWHTMLEventReader *reader(void *ctx)
    {
        return static_cast<TWHTMLEventReader *>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
    }

    static void stop(void *ctx, bool onStartTag)
    {
        auto *ctxt = static_cast<htmlParserCtxtPtr>(ctx);
        TWHTMLEventReader *self = reader(ctx);
        self->m_stopAt = qsizetype(xmlByteConsumed(ctxt));
        self->m_stoppedOnStartTag = onStartTag;
        xmlStopParser(ctxt);
    }

    static void startElement(void *ctx, const xmlChar *name, const xmlChar **atts)
    {
        TWHTMLEventReader *self = reader(ctx);
        ++self->m_parserDepth;
        if (self->m_hiddenTitleDepth > 0)
            return;
        // A later document's head is not reported, and what it holds arrives in the body; a title
        // there would show as text, where a browser shows nothing.
        if (self->m_continuation && xmlStrEqual(name, BAD_CAST "head")) {
            self->m_hiddenHeadDepth = self->m_parserDepth;
        } else if (self->m_hiddenHeadDepth > 0 && self->m_parserDepth == self->m_hiddenHeadDepth + 1 &&
                   xmlStrEqual(name, BAD_CAST "title")) {
            self->m_hiddenTitleDepth = self->m_parserDepth;
            return;
        }
        if (!(self->m_continuation && isDocumentFrame(name))) {
            self->flushText();
            self->m_sawElement = true;
            self->m_open.emplace_back(text(name));
            self->m_sink->startElement(text(name), reinterpret_cast<const char *const *>(atts));
        }
        // libxml2 scans its whole stack of open elements for every end tag it cannot match, so a
        // deep stack makes hostile pages quadratic; the rest goes to a fresh parser. An empty
        // element closes at once and a raw-text one holds no elements, so neither adds depth.
        if (self->m_parserDepth >= TWMarkupLimits::kMaxDepth && !isRawTextElement(name)) {
            const htmlElemDesc *info = htmlTagLookup(name);
            if (!info || !info->empty)
                stop(ctx, true);
        }
    }

    static void endElement(void *ctx, const xmlChar *name)
    {
        TWHTMLEventReader *self = reader(ctx);
        --self->m_parserDepth;
        if (self->m_hiddenTitleDepth > 0) {
            if (self->m_parserDepth < self->m_hiddenTitleDepth)
                self->m_hiddenTitleDepth = 0;
            return;
        }
        if (self->m_continuation && xmlStrEqual(name, BAD_CAST "head"))
            self->m_hiddenHeadDepth = 0;
        if (self->m_continuation && isDocumentFrame(name))
            return stopAfterDocument(ctx, name);
        // Browsers keep the body open to the end of the page: whatever follows its end tag, or the
        // end of html, or another whole document after it, shows inside it. So body and html stay
        // open (they close when reading ends), and any html, head or body that follows is not new.
        if (xmlStrEqual(name, BAD_CAST "body") || xmlStrEqual(name, BAD_CAST "html")) {
            self->m_continuation = true;
            return stopAfterDocument(ctx, name);
        }
        self->flushText();
        self->closeInnermost();
    }

    static void stopAfterDocument(void *ctx, const xmlChar *name)
    {
        TWHTMLEventReader *self = reader(ctx);
        // libxml2's push parser drops everything after "</html>"; browsers (and tidy) keep it.
        if (self->m_parserDepth == 0 && xmlStrEqual(name, BAD_CAST "html"))
            stop(ctx, false);
    }

    // libxml2 ends the document early on some pages and drops everything after: an end tag met
    // with nothing open ("</div>" at the start of a copied fragment made it empty), or "</" without
    // a name at the start. Browsers read on, and so does a fresh parser, inside what is still open.
    static void endDocument(void *ctx)
    {
        TWHTMLEventReader *self = reader(ctx);
        auto *ctxt = static_cast<htmlParserCtxtPtr>(ctx);
        if (self->m_stopAt < 0 && qsizetype(xmlByteConsumed(ctxt)) < self->m_parserInput)
            stop(ctx, false);
    }

    static void characters(void *ctx, const xmlChar *chars, int length)
    {
        TWHTMLEventReader *self = reader(ctx);
        if (self->m_hiddenTitleDepth > 0)
            return;
        self->m_pendingText.append(text(chars), length);
        // A delegate takes a long run in pieces anyway: they go as soon as they are whole, so the
        // run is never held whole besides the input.
        if (self->m_ownedSink && self->m_pendingText.size() >= 2 * kMaxDelegateText)
            self->flushTextPieces();
    }

    static void comment(void *ctx, const xmlChar *value)
    {
        TWHTMLEventReader *self = reader(ctx);
        self->flushText();
        self->m_sink->comment(text(value));
    }

    static void internalSubset(void *ctx, const xmlChar *name, const xmlChar *publicId,
                               const xmlChar *systemId)
    {
        TWHTMLEventReader *self = reader(ctx);
        if (self->m_continuation)
            return;
        self->flushText();
        self->m_sink->documentType(text(name), text(publicId), text(systemId));
    }

    static void structuredError(void *ctx, xmlErrorPtr error)
    {
        if (!error)
            return;
        TWHTMLEventReader *self = reader(ctx);
        if (!self->m_sink->wantsParseErrors())
            return;
        const QString message = fromXml(error->message).trimmed();
        self->m_sink->parseError(platform::Error(TWHTMLQueryError, error->code,
                                                 {{platform::kLocalizedDescriptionKey, message},
                                                  {QStringLiteral("line"), error->line},
                                                  {QStringLiteral("column"), error->int2}}));
    }
};

std::unique_ptr<TWHTMLEventReader> TWHTMLEventReader::readerWithUTF8Data(const QByteArray &utf8,
                                                                         TWHTMLEventReaderDelegate *delegate)
{
    if (utf8.isEmpty() || !delegate)
        return nullptr;
    auto reader = std::unique_ptr<TWHTMLEventReader>(new TWHTMLEventReader(utf8, nullptr, nullptr));
    reader->m_ownedSink = std::make_unique<DelegateSink>(*reader, delegate);
    reader->m_sink = reader->m_ownedSink.get();
    return reader;
}

std::unique_ptr<TWHTMLEventReader> TWHTMLEventReader::readerWithUTF8Data(const QByteArray &utf8,
                                                                         TWHTMLEventSink *sink)
{
    if (utf8.isEmpty() || !sink)
        return nullptr;
    return std::unique_ptr<TWHTMLEventReader>(new TWHTMLEventReader(utf8, sink, nullptr));
}

TWHTMLEventReader::TWHTMLEventReader(QByteArray utf8, TWHTMLEventSink *sink,
                                     std::unique_ptr<TWHTMLEventSink> ownedSink)
    : m_data(std::move(utf8)), m_sink(sink), m_ownedSink(std::move(ownedSink))
{
}

TWHTMLEventReader::~TWHTMLEventReader() = default;

void TWHTMLEventReader::flushText()
{
    if (m_pendingText.isEmpty())
        return;
    m_sink->characters(m_pendingText.constData(), m_pendingText.size());
    m_pendingText.clear();
}

void TWHTMLEventReader::flushTextPieces()
{
    qsizetype cut = m_pendingText.size() - kMaxDelegateText;
    while (cut > 0 && (uchar(m_pendingText[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    if (cut <= 0)
        return;
    m_sink->characters(m_pendingText.constData(), cut);
    m_pendingText.remove(0, cut);
}

void TWHTMLEventReader::closeInnermost()
{
    if (m_open.empty())
        return;
    const QByteArray name = std::move(m_open.back());
    m_open.pop_back();
    m_sink->endElement(name.constData());
}

void TWHTMLEventReader::parse()
{
    if (m_parsed)
        return;
    m_parsed = true;

    const QByteArray input = TWMarkupLimits::boundedHTML(std::exchange(m_data, {}));
    for (qsizetype offset = 0; offset >= 0;)
        offset = parseFrom(input, offset, m_sawElement);

    // Text after the last element is not reported: nothing follows to deliver it before. Text
    // inside an element that was never closed belongs to it.
    if (m_open.empty())
        m_pendingText.clear();
    else
        flushText();
    while (!m_open.empty())
        closeInnermost();
}

qsizetype TWHTMLEventReader::parseFrom(const QByteArray &input, qsizetype offset, bool continuation)
{
    // No processing-instruction or CDATA callbacks: processing instructions vanish, and without a
    // CDATA callback libxml2 hands script and style contents to `characters`.
    htmlSAXHandler sax = {};
    sax.startElement = &Callbacks::startElement;
    sax.endElement = &Callbacks::endElement;
    sax.characters = &Callbacks::characters;
    sax.endDocument = &Callbacks::endDocument;
    if (m_sink->wantsMarkupDeclarations()) {
        sax.comment = &Callbacks::comment;
        sax.internalSubset = &Callbacks::internalSubset;
    }
    sax.serror = &Callbacks::structuredError;
    sax.initialized = XML_SAX2_MAGIC;

    htmlParserCtxtPtr ctxt =
        htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!ctxt)
        return -1;
    ctxt->_private = this;
    // The structured handler gets the parser context only through userData.
    ctxt->userData = ctxt;
    htmlCtxtUseOptions(ctxt, kReaderOptions);
    m_parserDepth = 0;
    m_hiddenHeadDepth = 0;
    m_hiddenTitleDepth = 0;
    m_continuation = continuation;
    m_parserInput = input.size() - offset;
    m_stopAt = -1;
    m_stoppedOnStartTag = false;

    // Feed in slices so that a large page never needs libxml2's huge-input allowances at once. They
    // start small and grow, as libxml2 copies every slice it is given and a parser may stop early.
    constexpr qsizetype kMaxSlice = 64 * 1024;
    qsizetype slice = 1024;
    for (qsizetype at = offset; at < input.size() && m_stopAt < 0;) {
        if (lostQuoteInLookAhead(ctxt)) {
            // Looking again from the tag's start reads its quotes afresh. It costs what the parser
            // holds unread, so the next slice is at least that much: a long tag is read again only
            // a logarithmic number of times.
            ctxt->checkIndex = 0;
            slice = std::max(slice, (at - offset) - qsizetype(xmlByteConsumed(ctxt)));
        }
        const int length = int(std::min(slice, input.size() - at));
        htmlParseChunk(ctxt, input.constData() + at, length, 0);
        m_bytesHandedToParsers += length;
        at += length;
        slice = std::min(slice * 2, kMaxSlice);
    }
    if (m_stopAt < 0)
        htmlParseChunk(ctxt, nullptr, 0, 1);

    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    htmlFreeParserCtxt(ctxt);
    if (m_stopAt < 0)
        return -1;

    // A parser stopped on the start tag that reached the limit stands at its ">" (or "/>"); one
    // stopped on a start it implied stands where the text that implied it begins; one stopped on
    // the end of html stands after it.
    qsizetype next = offset + m_stopAt;
    if (m_stoppedOnStartTag && input.mid(next, 2) == "/>") {
        flushText();
        closeInnermost();
        next += 2;
    } else if (m_stoppedOnStartTag && input.mid(next, 1) == ">") {
        next += 1;
    }
    // Each parser reads at least the start tags that took it to the limit, so this ends; the check
    // only guards against a parser that reports no progress.
    return next > offset && next < input.size() ? next : -1;
}
