// A parsed XML document. Its node is the root element; the document owns the libxml2 tree, which is
// freed when the document and every handle obtained from it are gone.
#pragma once

#include "webcontent/TWXMLNode.h"

#include <QByteArray>

#include <memory>

class TWXMLDocument : public TWXMLNode
{
public:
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
    // Absent (null) bytes fail at once with the reason "data cannot be nil".
    static std::unique_ptr<TWXMLDocument> initWithXMLData(const QByteArray &data, const QString &encoding,
                                                          platform::Error *error = nullptr);
    static std::unique_ptr<TWXMLDocument> initWithXMLData(const QByteArray &data, const QString &encoding, int options,
                                                          platform::Error *error = nullptr);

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
    using Parser = xmlDocPtr (*)(const char *bytes, int size, const char *encoding, int options);
    static xmlDocPtr parseDocument(Parser parse, const QByteArray &data, const QString &encoding, int options,
                                   platform::Error *error);

    xmlDocPtr m_doc = nullptr;
};
