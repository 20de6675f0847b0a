// A parsed XML document. Its node is the root element; the document owns the libxml2 tree, which is
// freed when the document and every handle obtained from it are gone.
#pragma once

#include "webcontent/TWXMLNode.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>

#include <memory>

// Bounds of a document read from an address.
struct TWXMLDocumentURLLimits
{
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds totalTimeout{60000};
    qint64 maxBytes = 64 * 1024 * 1024;
};

class TWXMLDocument : public TWXMLNode
{
public:
    using URLLimits = TWXMLDocumentURLLimits;

    // XML_PARSE_RECOVER | XML_PARSE_NOBLANKS | XML_PARSE_NONET
    static constexpr int kXMLDocumentOptions = 2305;
    static inline const QString kErrorDomain = QStringLiteral("TWHTMLQueryError");

    // Each answers the document, or null with `error` (when given) set to libxml2's last error (a null
    // error when libxml2 recorded none). `encoding` names a character set in libxml2's terms ("utf8");
    // a null encoding lets libxml2 detect it. A file that cannot be read counts as absent bytes.
    static std::unique_ptr<TWXMLDocument> initWithXMLString(const QString &xml, platform::Error *error = nullptr);
    static std::unique_ptr<TWXMLDocument> initWithXMLFilePath(const QString &path, const QString &encoding,
                                                              platform::Error *error = nullptr);
    // A file relative to the application's folder.
    static std::unique_ptr<TWXMLDocument> initWithXMLFile(const QString &relativePath, const QString &encoding,
                                                          platform::Error *error = nullptr);
    // A compiled-in resource ":/name.type".
    static std::unique_ptr<TWXMLDocument> initWithXMLResource(const QString &name, const QString &type,
                                                              const QString &encoding, platform::Error *error = nullptr);
    // The body of an http or https address, read on the calling thread, which waits for it (so never
    // the main thread). Any other scheme (file, ftp, data, ...), also one redirected to, a status
    // other than 2xx, a body beyond `limits.maxBytes` and an answer slower than the time-outs fail
    // with the HTTP client's error ("HttpClientErrorDomain") and nothing is parsed. `limits` other
    // than the defaults are for tests.
    static std::unique_ptr<TWXMLDocument> initWithURL(const QUrl &url, const QString &encoding,
                                                      platform::Error *error = nullptr,
                                                      const URLLimits &limits = URLLimits());
    // Absent (null) bytes fail at once with the reason "data cannot be nil".
    static std::unique_ptr<TWXMLDocument> initWithXMLData(const QByteArray &data, const QString &encoding,
                                                          platform::Error *error = nullptr);
    static std::unique_ptr<TWXMLDocument> initWithXMLData(const QByteArray &data, const QString &encoding,
                                                          int options, platform::Error *error = nullptr);

    // What the parser complained about while it recovered: the first error as lastError() gives it,
    // with "count" (all errors) and "messages" (the first kMaxParseErrors, a line each); a null error
    // when there was none. Errors are never printed.
    const platform::Error &parseError() const { return m_parseError; }
    static constexpr int kMaxParseErrors = 100;

    xmlDocPtr doc() const { return m_doc; }
    const TWXMLDocument &root() const { return *this; }

protected:
    // Takes the document over; it must have a root element.
    explicit TWXMLDocument(xmlDocPtr doc);

    static QByteArray readFile(const QString &path);
    static QString applicationFilePath(const QString &relativePath);
    static QString resourcePath(const QString &name, const QString &type);
    // Clears libxml2's last error, runs `parse` over the bytes (a null encoding as none) and answers
    // the resulting document when it has a root element; otherwise null, with the error reported.
    using Parser = std::function<xmlDocPtr(const char *bytes, int size, const char *encoding, int options)>;
    static xmlDocPtr parseDocument(Parser parse, const QByteArray &data, const QString &encoding, int options,
                                   platform::Error *error);

    xmlDocPtr m_doc = nullptr;
    platform::Error m_parseError;
};
