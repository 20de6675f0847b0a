/*
 * Validates ENML text with libxml2 against the bundled DTD and the ENML attribute table.
 * addDTDToENML first points the document type at the local DTD URL. parse then installs a
 * process-wide entity loader once, marks this thread's validator in a thread_local for the parse,
 * and runs a SAX2 parser whose callbacks check the root, each element and each written attribute
 * before the tree builder sees them. The callbacks also refuse external entities other than the
 * bundled DTD and reject markup declared inside the document. Each failure overwrites m_error
 * through recordError, and a text is valid exactly when m_error is still null after the parse.
 */
#include "webcontent/TWENMLValidator.h"

#include "webcontent/TWENMLAttributeTable.h"
#include "webcontent/TWWebContentLog.h"

#include <QFile>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <mutex>

namespace {

const QByteArray &bundledDTD()
{
    // Read once; an empty array when the resource is missing makes bundledDTDInput return null, so
    // the DTD cannot load and validation fails.
    static const QByteArray dtd = [] {
        QFile file(QStringLiteral(":/enml2.dtd"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return dtd;
}

xmlParserInputPtr bundledDTDInput(xmlParserCtxtPtr ctxt)
{
    const QByteArray &dtd = bundledDTD();
    if (dtd.isEmpty())
        return nullptr;
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(dtd.constData(), int(dtd.size()), XML_CHAR_ENCODING_UTF8);
    if (!buffer)
        return nullptr;
    return xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_UTF8);
}

bool isBundledDTD(const char *url)
{
    // The whole URL must match; a null URL never does.
    return url && TWENMLValidator::TWENMLLocalDTDURL == QLatin1String(url);
}

// libxml2 loads external entities through one process-wide loader. While this thread validates,
// that loader serves the bundled DTD and refuses everything else; other parsers keep the loader
// that was installed before.
thread_local TWENMLValidator *t_validator = nullptr;
xmlExternalEntityLoader g_previousLoader = nullptr;

// With no validator on this thread, loading falls to the loader that was there before, or fails
// when there was none.
xmlParserInputPtr guardedLoader(const char *url, const char *id, xmlParserCtxtPtr ctxt)
{
    if (!t_validator)
        return g_previousLoader ? g_previousLoader(url, id, ctxt) : nullptr;
    if (isBundledDTD(url))
        return bundledDTDInput(ctxt);
    // Any other URL records an error and stops the parse; null means nothing is loaded for it.
    TWENMLValidator::refuseExternalEntity(t_validator, url, ctxt);
    return nullptr;
}

void installGuardedLoader()
{
    static std::once_flag once;
    // call_once keeps a second install from capturing guardedLoader itself as the previous loader,
    // which would make the fallback call itself.
    std::call_once(once, [] {
        g_previousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(guardedLoader);
    });
}

struct ValidatingScope
{
    // The destructor clears the pointer on every way out of parse, so afterwards the guarded
    // loader hands this thread's other parsers to the previous loader.
    explicit ValidatingScope(TWENMLValidator *validator) { t_validator = validator; }
    ~ValidatingScope() { t_validator = nullptr; }
};

QString fromXml(const xmlChar *text)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(text));
}

// Where the parts of a text's prolog are (positions in the text, -1 for a part it lacks).
struct Prolog
{
    qsizetype declarationEnd = -1; // after the XML declaration
    qsizetype doctypeNameEnd = -1; // after the document type's name
    qsizetype systemStart = -1;    // the system identifier, without its quotes
    qsizetype systemEnd = -1;
    bool hasPublicId = false;
};

// Reads the prolog of an XML text (declaration, comments, processing instructions, the document
// type) as far as exchanging the system identifier needs. Keywords are matched without regard to
// case, as the text is prepared before anybody has judged it; the parser then decides.
class PrologScan
{
public:
    explicit PrologScan(const QString &text) : m_text(text) {}

    Prolog scan()
    {
        Prolog prolog;
        // A leading byte order mark is stepped over.
        if (m_pos < m_text.size() && m_text[m_pos] == QChar(0xFEFF))
            ++m_pos;
        // The declaration needs whitespace after "<?xml", so "<?xml-stylesheet ...?>" is not taken
        // for it and is skipped below as a processing instruction.
        if (at(u"<?xml") && m_pos + 5 < m_text.size() && isSpace(m_text[m_pos + 5])) {
            // An unterminated declaration, comment or instruction ends the scan with the parts
            // found so far.
            if (!skipPast(u"?>"))
                return prolog;
            prolog.declarationEnd = m_pos;
        }
        for (;;) {
            skipSpaces();
            if (at(u"<!--")) {
                if (!skipPast(u"-->"))
                    return prolog;
            } else if (at(u"<?")) {
                if (!skipPast(u"?>"))
                    return prolog;
            } else if (at(u"<!DOCTYPE")) {
                m_pos += 9;
                readDocumentType(prolog);
                return prolog;
            } else {
                // Anything else, such as the root element, means there is no document type.
                return prolog;
            }
        }
    }

private:
    static bool isSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

    bool at(QStringView literal) const
    {
        return QStringView(m_text).mid(m_pos, literal.size()).compare(literal, Qt::CaseInsensitive) == 0;
    }
    bool skipPast(QStringView literal)
    {
        const qsizetype found = m_text.indexOf(literal, m_pos);
        // When the literal is missing, the position goes to the end of the text, so no later step
        // finds anything.
        m_pos = found < 0 ? m_text.size() : found + literal.size();
        return found >= 0;
    }
    void skipSpaces()
    {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
    }
    // A quoted literal at the position: where its content starts and ends, or false.
    bool literal(qsizetype *start, qsizetype *end)
    {
        if (m_pos >= m_text.size() || (m_text[m_pos] != u'"' && m_text[m_pos] != u'\''))
            return false;
        // The closing quote must match the opening one; without it the position stays where it
        // was.
        const qsizetype close = m_text.indexOf(m_text[m_pos], m_pos + 1);
        if (close < 0)
            return false;
        *start = m_pos + 1;
        *end = close;
        m_pos = close + 1;
        return true;
    }

    void readDocumentType(Prolog &prolog)
    {
        skipSpaces();
        // The name ends at whitespace, ">" or "[", so in "<!DOCTYPE en-note[" it ends before the
        // bracket and an insertion goes there.
        while (m_pos < m_text.size() && !isSpace(m_text[m_pos]) && m_text[m_pos] != u'>' &&
               m_text[m_pos] != u'[')
            ++m_pos;
        prolog.doctypeNameEnd = m_pos;
        skipSpaces();
        qsizetype start = 0;
        qsizetype end = 0;
        if (at(u"SYSTEM")) {
            m_pos += 6;
            skipSpaces();
            if (literal(&start, &end)) {
                prolog.systemStart = start;
                prolog.systemEnd = end;
            }
        } else if (at(u"PUBLIC")) {
            prolog.hasPublicId = true;
            m_pos += 6;
            skipSpaces();
            // The first literal is the public identifier; the second, when present, overwrites
            // start and end as the system identifier.
            if (literal(&start, &end)) {
                skipSpaces();
                if (literal(&start, &end)) {
                    prolog.systemStart = start;
                    prolog.systemEnd = end;
                }
            }
        }
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

struct TWENMLValidator::Callbacks
{
    static TWENMLValidator *validator(void *ctx)
    {
        // parse stores the validator in the context's _private field before parsing.
        return static_cast<TWENMLValidator *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    }

    // Applies the same rule as guardedLoader to entities resolved through the SAX handler.
    static xmlParserInputPtr resolveEntity(void *ctx, const xmlChar *, const xmlChar *systemId)
    {
        auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        const char *url = reinterpret_cast<const char *>(systemId);
        if (isBundledDTD(url))
            return bundledDTDInput(ctxt);
        TWENMLValidator::refuseExternalEntity(validator(ctx), url, ctxt);
        return nullptr;
    }

    // Checks names as a parser without namespace processing sees them: qualified, with namespace
    // declarations among the attributes, and no element exempt for being in a namespace.
    static void startElementNs(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *URI,
                               int nb_namespaces, const xmlChar **namespaces, int nb_attributes,
                               int nb_defaulted, const xmlChar **attributes)
    {
        auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        TWENMLValidator *self = validator(ctx);
        const int line = xmlSAX2GetLineNumber(ctxt);
        const int column = xmlSAX2GetColumnNumber(ctxt);
        auto qualified = [](const xmlChar *prefix, const xmlChar *name) {
            return prefix ? fromXml(prefix) + QLatin1Char(':') + fromXml(name) : fromXml(name);
        };
        const QString element = qualified(prefix, localname);
        QStringList names;
        for (int i = 0; i < nb_namespaces; ++i)
            names << (namespaces[2 * i] ? QStringLiteral("xmlns:") + fromXml(namespaces[2 * i])
                                        : QStringLiteral("xmlns"));
        // Attributes the DTD supplies by default were not written in the text.
        for (int i = 0; i < nb_attributes - nb_defaulted; ++i)
            names << qualified(attributes[5 * i + 1], attributes[5 * i]);

        bool aborted = false;
        // nodeNr counts the elements open in the tree builder, so zero means this is the root.
        if (ctxt->nodeNr == 0 && element != QLatin1String("en-note")) {
            self->recordError(QStringLiteral("the root element is %1, not en-note").arg(element), line,
                              column);
            aborted = true;
        } else if (!TWENMLValidator::elements().contains(element)) {
            self->recordError(QStringLiteral("element %1 is invalid").arg(element), line, column);
            aborted = true;
        }
        const auto &table = TWENMLValidator::attributes();
        const auto permitted = table.constFind(element);
        // Every attribute is checked even after a failure, and each failure overwrites the last,
        // so for <div onclick="..." style="..."> with neither permitted the message names style.
        for (const QString &attribute : std::as_const(names)) {
            if (permitted != table.cend() && permitted->contains(attribute))
                continue;
            // An element the table does not know lists its possible attributes as "(null)"; a
            // known one lists them in table order, joined by commas.
            const QString possible = permitted == table.cend()
                                         ? QStringLiteral("(null)")
                                         : QStringLiteral("(%1)").arg(permitted->join(QStringLiteral(", ")));
            self->recordError(QStringLiteral("element %1 cannot include invalid attribute %2 (possible=%3)")
                                  .arg(element, attribute, possible),
                              line, column);
            aborted = true;
        }
        // A refused element never reaches the tree builder, and stopping the parser ends the parse
        // at this element.
        if (aborted) {
            xmlStopParser(ctxt);
            return;
        }
        xmlSAX2StartElementNs(ctx, localname, prefix, URI, nb_namespaces, namespaces, nb_attributes,
                              nb_defaulted, attributes);
    }

    // The document type must name en-note, and what it declares comes from the bundled DTD alone:
    // declarations of the text's own could make valid what the DTD refuses.
    static void internalSubset(void *ctx, const xmlChar *name, const xmlChar *publicId,
                               const xmlChar *systemId)
    {
        auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        // A different document type name records an error and stops the parse before the DTD node
        // is created.
        if (!xmlStrEqual(name, BAD_CAST "en-note")) {
            validator(ctx)->recordError(
                QStringLiteral("the document type is %1, not en-note").arg(fromXml(name)),
                xmlSAX2GetLineNumber(ctxt), xmlSAX2GetColumnNumber(ctxt));
            xmlStopParser(ctxt);
            return;
        }
        xmlSAX2InternalSubset(ctx, name, publicId, systemId);
    }

    static void externalSubset(void *ctx, const xmlChar *name, const xmlChar *publicId,
                               const xmlChar *systemId)
    {
        auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        // Runs after the internal subset is read: any declaration left as a child of the DTD node
        // means the text declared markup of its own.
        if (ctxt->myDoc && ctxt->myDoc->intSubset && ctxt->myDoc->intSubset->children) {
            validator(ctx)->recordError(QStringLiteral("the document type declares markup of its own"),
                                        xmlSAX2GetLineNumber(ctxt), xmlSAX2GetColumnNumber(ctxt));
            xmlStopParser(ctxt);
            return;
        }
        // Otherwise the external subset loads through the resolver, which serves only the bundled
        // DTD.
        xmlSAX2ExternalSubset(ctx, name, publicId, systemId);
    }

    static void structuredError(void *ctx, xmlErrorPtr error)
    {
        // Warnings are not counted; each error or fatal error replaces the recorded one.
        if (!error || error->level == XML_ERR_WARNING)
            return;
        TWENMLValidator *self = validator(ctx);
        const QString message = QString::fromUtf8(error->message).trimmed();
        const bool validation = error->domain == XML_FROM_VALID;
        qCInfo(lcWebContent).noquote() << (validation ? "validation error =" : "parse error =") << message;
        // libxml2 keeps the column in int2; the error code passes through as the recorded code.
        self->recordError(message, error->line, error->int2, error->code);
    }
};

bool TWENMLValidator::validate(const QString &enml)
{
    // A fresh validator per call, so no error from an earlier text carries over.
    TWENMLValidator validator;
    return validator.validateENML(enml);
}

const QSet<QString> &TWENMLValidator::elements()
{
    return TWENMLAttributeTable::shared().elements;
}

const QHash<QString, QStringList> &TWENMLValidator::attributes()
{
    return TWENMLAttributeTable::shared().attributeLists;
}

QString TWENMLValidator::addDTDToENML(const QString &enml)
{
    // The quoted URL is for inserted declarations; a replaced system identifier keeps the text's
    // own quotes, so the bare URL goes in there.
    const QString local = QStringLiteral("\"%1\"").arg(TWENMLLocalDTDURL);
    const Prolog prolog = PrologScan(enml).scan();
    QString result = enml;
    // <!DOCTYPE en-note SYSTEM "other.dtd"> has only other.dtd exchanged for the local URL;
    // <!DOCTYPE en-note> gets SYSTEM and the quoted URL inserted after its name.
    if (prolog.systemStart >= 0)
        return result.replace(prolog.systemStart, prolog.systemEnd - prolog.systemStart, TWENMLLocalDTDURL);
    if (prolog.doctypeNameEnd >= 0)
        return prolog.hasPublicId ? result
                                  : result.insert(prolog.doctypeNameEnd, QStringLiteral(" SYSTEM ") + local);
    const QString doctype = QStringLiteral("<!DOCTYPE en-note SYSTEM %1>").arg(local);
    if (prolog.declarationEnd >= 0)
        return result.insert(prolog.declarationEnd, u'\n' + doctype);
    // With neither a declaration nor a document type, both are prepended.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + doctype + u'\n' + enml;
}

bool TWENMLValidator::validateENML(const QString &enml)
{
    m_error = platform::Error();
    // The logged text is the rewritten one, with the local DTD URL.
    const QString document = addDTDToENML(enml);
    qCInfo(lcWebContent).noquote() << "enml =" << document;
    return parse(document);
}

bool TWENMLValidator::validatePreparedENMLForTesting(const QString &document)
{
    m_error = platform::Error();
    // The text is parsed exactly as given, without the prolog rewrite.
    return parse(document);
}

void TWENMLValidator::refuseExternalEntity(TWENMLValidator *validator, const char *url, void *context)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(context);
    const QString message = QStringLiteral("external entity %1 is not allowed").arg(QString::fromUtf8(url));
    qCInfo(lcWebContent).noquote() << "parse error =" << message;
    // Without a context the position is recorded as 0, 0 and there is no parser to stop.
    validator->recordError(message, ctxt ? xmlSAX2GetLineNumber(ctxt) : 0,
                           ctxt ? xmlSAX2GetColumnNumber(ctxt) : 0);
    if (ctxt)
        xmlStopParser(ctxt);
}

void TWENMLValidator::recordError(const QString &message, int line, int column, qint64 code)
{
    // Each call replaces the previous error; the message goes both under "error" and in the
    // localized description.
    m_error = platform::Error(TWENMLValidatorErrorDomain, code,
                              {{QStringLiteral("error"), message},
                               {QStringLiteral("line"), line},
                               {QStringLiteral("column"), column},
                               {platform::kLocalizedDescriptionKey, message}});
}

bool TWENMLValidator::parse(const QString &document)
{
    installGuardedLoader();
    // Both must be in place before parsing: the loader is global, and it serves the bundled DTD
    // only while this thread's validator is set.
    ValidatingScope scope(this);

    // The tree builder is what lets libxml2 check the content against the DTD; the element check
    // runs in front of it.
    xmlSAXHandler sax = {};
    // xmlSAXVersion fills in the SAX2 tree builder callbacks; only the ones below are replaced,
    // and the old-style error callbacks are cleared so errors arrive once, through serror.
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = &Callbacks::startElementNs;
    sax.resolveEntity = &Callbacks::resolveEntity;
    sax.internalSubset = &Callbacks::internalSubset;
    sax.externalSubset = &Callbacks::externalSubset;
    sax.serror = &Callbacks::structuredError;
    sax.error = nullptr;
    sax.warning = nullptr;
    sax.fatalError = nullptr;

    const QByteArray utf8 = document.toUtf8();
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(utf8.constData(), int(utf8.size()));
    // The handler is allocated with xmlMalloc because xmlFreeParserCtxt frees ctxt->sax unless it
    // is the global default handler.
    auto *handler = ctxt ? static_cast<xmlSAXHandlerPtr>(xmlMalloc(sizeof(xmlSAXHandler))) : nullptr;
    if (!handler) {
        if (ctxt)
            xmlFreeParserCtxt(ctxt);
        recordError(QStringLiteral("no memory for the XML parser"), 0, 0);
        return false;
    }
    *handler = sax;
    // The handler the context came with is freed first, sparing the global default, so replacing
    // it does not leak.
    if (ctxt->sax != reinterpret_cast<xmlSAXHandlerPtr>(&xmlDefaultSAXHandler))
        xmlFree(ctxt->sax);
    ctxt->sax = handler;
    ctxt->_private = this;
    // The text is UTF-8, whatever its declaration says.
    xmlCtxtUseOptions(ctxt, XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_NONET |
                                XML_PARSE_IGNORE_ENC);
    xmlParseDocument(ctxt);
    // A parse that failed without any callback recording an error still gets one, so a malformed
    // or invalid text cannot return true.
    if (m_error.isNull() && (!ctxt->wellFormed || (ctxt->validate && !ctxt->valid)))
        recordError(QStringLiteral("the text is not valid ENML"), xmlSAX2GetLineNumber(ctxt), 0);
    // The parser context does not own the document, so it is freed here and the pointer cleared
    // before the context goes.
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    return m_error.isNull();
}
