// A parsed HTML document or fragment.
//
// A document's node is its html root element. A fragment's node is the first top-level element of the
// fragment, with the others as its siblings: fragments are parsed as whole documents and then the
// children of the implied head and body are lifted to the top, because libxml2's "no implied
// elements" option nests sibling blocks (<p>a</p><p>b</p> would come out as one p inside the other).
#pragma once

#include "webcontent/TWXMLDocument.h"

class TWHTMLDocument : public TWXMLDocument
{
public:
    // HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
    static constexpr int kHTMLDocumentOptions = 2145;
    // The above with HTML_PARSE_NOIMPLIED.
    static constexpr int kHTMLFragmentOptions = 10337;

    static std::unique_ptr<TWHTMLDocument> initWithHTMLString(const QString &html, platform::Error *error = nullptr);
    static std::unique_ptr<TWHTMLDocument> initWithHTMLFragmentString(const QString &html,
                                                                      platform::Error *error = nullptr);
    // A file relative to the application's folder.
    static std::unique_ptr<TWHTMLDocument> initWithHTMLFile(const QString &relativePath, const QString &encoding,
                                                            platform::Error *error = nullptr);
    // A compiled-in resource ":/name.type".
    static std::unique_ptr<TWHTMLDocument> initWithHTMLResource(const QString &name, const QString &type,
                                                                const QString &encoding, platform::Error *error = nullptr);
    static std::unique_ptr<TWHTMLDocument> initWithHTMLFilePath(const QString &path, const QString &encoding,
                                                                platform::Error *error = nullptr);
    static std::unique_ptr<TWHTMLDocument> initWithHTMLData(const QByteArray &data, const QString &encoding,
                                                            platform::Error *error = nullptr);
    static std::unique_ptr<TWHTMLDocument> initWithHTMLFragmentData(const QByteArray &data, const QString &encoding,
                                                                    platform::Error *error = nullptr);
    // With kHTMLFragmentOptions the text is read as a fragment as described above.
    static std::unique_ptr<TWHTMLDocument> initWithHTMLData(const QByteArray &data, const QString &encoding,
                                                            int options, platform::Error *error = nullptr);

protected:
    explicit TWHTMLDocument(xmlDocPtr doc) : TWXMLDocument(doc) {}
};
