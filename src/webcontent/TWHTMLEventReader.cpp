#include "webcontent/TWHTMLEventReader.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

namespace {

constexpr int kReaderOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOBLANKS | HTML_PARSE_NONET | HTML_PARSE_COMPACT;

QString fromXml(const xmlChar *text)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(text));
}

} // namespace

struct TWHTMLEventReader::Callbacks
{
    static TWHTMLEventReader *reader(void *ctx)
    {
        return static_cast<TWHTMLEventReader *>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
    }

    static void startElement(void *ctx, const xmlChar *name, const xmlChar **atts)
    {
        TWHTMLEventReader *self = reader(ctx);
        self->flushText();
        QMap<QString, QString> attributes;
        for (const xmlChar **a = atts; a && a[0]; a += 2) {
            const QString key = fromXml(a[0]);
            attributes.insert(key, a[1] ? fromXml(a[1]) : key);
        }
        self->m_delegate->readerDidStartElement(*self, fromXml(name), attributes);
    }

    static void endElement(void *ctx, const xmlChar *name)
    {
        TWHTMLEventReader *self = reader(ctx);
        self->flushText();
        self->m_delegate->readerDidEndElement(*self, fromXml(name));
    }

    static void characters(void *ctx, const xmlChar *chars, int length)
    {
        reader(ctx)->m_pendingText.append(reinterpret_cast<const char *>(chars), length);
    }

    static void structuredError(void *ctx, xmlErrorPtr error)
    {
        if (!error)
            return;
        TWHTMLEventReader *self = reader(ctx);
        const QString message = fromXml(reinterpret_cast<const xmlChar *>(error->message)).trimmed();
        self->m_delegate->readerParseErrorOccurred(
            *self, platform::Error(TWHTMLQueryError, error->code,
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
    return std::unique_ptr<TWHTMLEventReader>(new TWHTMLEventReader(utf8, delegate));
}

TWHTMLEventReader::TWHTMLEventReader(QByteArray utf8, TWHTMLEventReaderDelegate *delegate)
    : m_data(std::move(utf8)), m_delegate(delegate)
{
}

TWHTMLEventReader::~TWHTMLEventReader() = default;

void TWHTMLEventReader::flushText()
{
    if (m_pendingText.isEmpty())
        return;
    const QString text = QString::fromUtf8(m_pendingText);
    m_pendingText.clear();
    m_delegate->readerFoundCharacters(*this, text);
}

void TWHTMLEventReader::parse()
{
    if (m_parsed)
        return;
    m_parsed = true;

    // No comment, processing-instruction or CDATA callbacks: comments vanish, and without a CDATA
    // callback libxml2 hands script and style contents to `characters`.
    htmlSAXHandler sax = {};
    sax.startElement = &Callbacks::startElement;
    sax.endElement = &Callbacks::endElement;
    sax.characters = &Callbacks::characters;
    sax.serror = &Callbacks::structuredError;
    sax.initialized = XML_SAX2_MAGIC;

    htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!ctxt)
        return;
    ctxt->_private = this;
    // The structured handler gets the parser context only through userData.
    ctxt->userData = ctxt;
    htmlCtxtUseOptions(ctxt, kReaderOptions);

    // Feed in slices so that a large page never needs libxml2's huge-input allowances at once.
    constexpr qsizetype kChunk = 64 * 1024;
    for (qsizetype offset = 0; offset < m_data.size(); offset += kChunk) {
        const int length = int(std::min(kChunk, m_data.size() - offset));
        htmlParseChunk(ctxt, m_data.constData() + offset, length, 0);
    }
    htmlParseChunk(ctxt, nullptr, 0, 1);
    // Text after the last element is not reported: nothing follows to deliver it before.
    m_pendingText.clear();

    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    htmlFreeParserCtxt(ctxt);
}
