/*
 * Reads bytes from a path, a file in the application's folder, a compiled-in resource or an HTTP
 * body, and parses them with libxml2 into a TWXMLDocument. Every loader ends in the four-argument
 * initWithXMLData. It first rejects markup that TWMarkupLimits complains about. It then calls
 * parseDocument with a parser that has its own context, whose errors are collected by collectError
 * rather than printed. parseDocument refuses input longer than an int can hold and a tree without
 * a root element. The document that results owns the tree through a shared TreeOwner, and stores
 * the collected errors as its parseError.
 */
#include "webcontent/TWXMLDocument.h"

#include "webcontent/TWMarkupLimits.h"
#include "webcontent/TWXMLNodePrivate.h"

#include "platform/HttpTransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>

// The base node is the root element. The shared TreeOwner frees `doc` once this document and every
// handle derived from it are gone.
TWXMLDocument::TWXMLDocument(xmlDocPtr doc)
    : TWXMLNode(xmlDocGetRootElement(doc), std::make_shared<twxml::TreeOwner>(doc)), m_doc(doc)
{
}

QByteArray TWXMLDocument::readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file answers a null QByteArray, which initWithXMLData then reports as "data
    // cannot be nil".
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // An empty file is present bytes, not absent ones.
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

QString TWXMLDocument::applicationFilePath(const QString &relativePath)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(relativePath);
}

QString TWXMLDocument::resourcePath(const QString &name, const QString &type)
{
    return QStringLiteral(":/%1.%2").arg(name, type);
}

xmlDocPtr TWXMLDocument::parseDocument(Parser parse, const QByteArray &data, const QString &encoding, int options,
                                       platform::Error *error)
{
    twxml::ensureLibxmlInitialised();
    // libxml2 takes the length as an int, so anything larger is refused before it is narrowed.
    if (data.size() > INT_MAX) {
        if (error)
            *error = platform::Error(kErrorDomain, 0, {{QStringLiteral("reason"), QStringLiteral("data too large")}});
        return nullptr;
    }
    // A failure must report this parse's error, not one left over from earlier work on the thread.
    xmlResetLastError();
    const QByteArray encodingName = encoding.toUtf8();
    // A null encoding goes to libxml2 as a null pointer so it detects the character set.
    // encodingName is a named local so its bytes outlive the call.
    xmlDocPtr doc = parse(data.constData(), int(data.size()), encoding.isNull() ? nullptr : encodingName.constData(),
                          options);
    // A parse that yields a tree with no root element counts as a failure, because the constructor
    // reads the root. The tree is freed here.
    if (doc && !xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    // The error is libxml2's last error, which the reset above ties to this parse.
    if (!doc && error)
        *error = lastError();
    return doc;
}

std::unique_ptr<TWXMLDocument> TWXMLDocument::initWithXMLString(const QString &xml, platform::Error *error)
{
    // The string is encoded as UTF-8, so the encoding is named to match rather than left to
    // detection.
    return initWithXMLData(xml.toUtf8(), QStringLiteral("utf8"), error);
}

std::unique_ptr<TWXMLDocument> TWXMLDocument::initWithXMLFilePath(const QString &path, const QString &encoding,
                                                                  platform::Error *error)
{
    return initWithXMLData(readFile(path), encoding, error);
}

std::unique_ptr<TWXMLDocument> TWXMLDocument::initWithXMLFile(const QString &relativePath, const QString &encoding,
                                                              platform::Error *error)
{
    return initWithXMLData(readFile(applicationFilePath(relativePath)), encoding, error);
}

std::unique_ptr<TWXMLDocument> TWXMLDocument::initWithXMLResource(const QString &name, const QString &type,
                                                                  const QString &encoding, platform::Error *error)
{
    return initWithXMLData(readFile(resourcePath(name, type)), encoding, error);
}

std::unique_ptr<TWXMLDocument> TWXMLDocument::initWithURL(const QUrl &url, const QString &encoding,
                                                          platform::Error *error, const URLLimits &limits)
{
    platform::HttpRequest request = platform::HttpRequest::get(url);
    request.connectTimeout = limits.connectTimeout;
    request.totalTimeout = limits.totalTimeout;
    request.maxBodySize = limits.maxBytes;
    // perform() waits on this thread until the transfer ends or a time-out passes.
    platform::HttpTransfer transfer(std::move(request));
    const platform::HttpResult result = transfer.perform();
    if (!result.isOk()) {
        if (error)
            *error = result.error;
        return nullptr;
    }
    // An empty answer is present bytes that parse as nothing.
    QByteArray body = result.response.body;
    if (body.isNull())
        body = QByteArray("");
    return initWithXMLData(body, encoding, error);
}

std::unique_ptr<TWXMLDocument> TWXMLDocument::initWithXMLData(const QByteArray &data, const QString &encoding,
                                                              platform::Error *error)
{
    // Null bytes are told apart from empty ones: readFile turns an empty file into "", so only a
    // failed read arrives here.
    if (data.isNull()) {
        if (error)
            *error = platform::Error(kErrorDomain, 0, {{QStringLiteral("reason"), QStringLiteral("data cannot be nil")}});
        return nullptr;
    }
    return initWithXMLData(data, encoding, kXMLDocumentOptions, error);
}

namespace {

// The errors of one parse, kept instead of printed.
struct CollectedErrors
{
    // The first error, converted with TWXMLNode::errorFrom.
    platform::Error first;
    QStringList messages;
    // Counts every error, including those past the message cap.
    qint64 count = 0;

    // Answers a null error when nothing was collected. Otherwise it answers the first error, with
    // "count" and the kept lines joined by newlines added to its userInfo.
    platform::Error error() const
    {
        if (count == 0)
            return {};
        platform::Error error = first;
        error.userInfo.insert(QStringLiteral("count"), QString::number(count));
        error.userInfo.insert(QStringLiteral("messages"), messages.join(QLatin1Char('\n')));
        return error;
    }
};

// Installed as the context's structured error handler. `userData` is the parser context, and its
// `_private` points at the CollectedErrors. For example, 250 errors leave count 250, `first` from
// the first of them, and 100 lines of the form "line:column: message".
void collectError(void *userData, xmlErrorPtr error)
{
    auto *errors = static_cast<CollectedErrors *>(static_cast<xmlParserCtxtPtr>(userData)->_private);
    if (!error || !errors)
        return;
    if (errors->count++ == 0)
        errors->first = TWXMLNode::errorFrom(error);
    if (errors->messages.size() < TWXMLDocument::kMaxParseErrors) {
        errors->messages << QStringLiteral("%1:%2: %3")
                                .arg(error->line)
                                .arg(error->int2)
                                .arg(QString::fromUtf8(error->message ? error->message : "").trimmed());
    }
}

} // namespace

// The limits check runs only when TWMarkupLimits says the bytes write markup in ASCII. A non-empty
// complaint fails at once, with that complaint as the reason, and nothing is parsed.
std::unique_ptr<TWXMLDocument> TWXMLDocument::initWithXMLData(const QByteArray &data, const QString &encoding,
                                                              int options, platform::Error *error)
{
    // libxml2 compares each attribute of a tag with all the ones before it.
    if (const QString complaint = TWMarkupLimits::writesMarkupInASCII(data, encoding)
                                      ? TWMarkupLimits::complaintAboutXML(data)
                                      : QString();
        !complaint.isEmpty()) {
        if (error)
            *error = platform::Error(kErrorDomain, 0, {{QStringLiteral("reason"), complaint}});
        return nullptr;
    }
    // Lives on this frame and is captured by reference. The context that points at it is freed
    // inside the lambda, before this function returns.
    CollectedErrors errors;
    // libxml2 writes every error to the standard error unless a handler takes it; a hostile document
    // raises one per character (1.68 million "&" in a value wrote 707 MB).
    const Parser parse = [&errors](const char *bytes, int size, const char *encodingName, int parseOptions) {
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        if (!ctxt)
            return xmlDocPtr(nullptr);
        // This is how collectError, which receives the context, finds the collector.
        ctxt->_private = &errors;
        ctxt->sax->serror = collectError;
        // With the unstructured callbacks cleared, serror is the only route by which libxml2 hands
        // over a message.
        ctxt->sax->warning = nullptr;
        ctxt->sax->error = nullptr;
        ctxt->sax->fatalError = nullptr;
        xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes, size, "", encodingName,
                                          parseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        // The context is freed on success and on failure alike; the document, if any, goes to the
        // caller.
        xmlFreeParserCtxt(ctxt);
        return doc;
    };
    xmlDocPtr doc = parseDocument(parse, data, encoding, options, error);
    if (!doc)
        return nullptr;
    std::unique_ptr<TWXMLDocument> document(new TWXMLDocument(doc));
    // Errors from a recovering parse are kept even though the parse succeeded. A clean parse
    // stores a null error.
    document->m_parseError = errors.error();
    return document;
}
