#include "webcontent/TWHTMLDocument.h"

#include "webcontent/TWMarkupLimits.h"

#include <libxml/HTMLparser.h>

namespace {

bool isElementNamed(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

void moveToDocument(xmlDocPtr doc, xmlNodePtr node)
{
    xmlUnlinkNode(node);
    xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), node);
}

// Replaces the html element that the parser supplied around a fragment by the fragment's own nodes:
// the children of head and body, and whatever else the html element held, in order.
void liftFragment(xmlDocPtr doc)
{
    xmlNodePtr html = xmlDocGetRootElement(doc);
    if (!html || !isElementNamed(html, "html"))
        return;
    while (xmlNodePtr child = html->children) {
        if (isElementNamed(child, "head") || isElementNamed(child, "body")) {
            while (xmlNodePtr grandchild = child->children)
                moveToDocument(doc, grandchild);
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else {
            moveToDocument(doc, child);
        }
    }
    xmlUnlinkNode(html);
    xmlFreeNode(html);
}

xmlDocPtr parseHTML(const char *bytes, int size, const char *encoding, int options)
{
    return htmlReadMemory(bytes, size, "", encoding, options);
}

xmlDocPtr parseFragment(const char *bytes, int size, const char *encoding, int options)
{
    xmlDocPtr doc = parseHTML(bytes, size, encoding, options);
    if (doc)
        liftFragment(doc);
    return doc;
}

} // namespace

std::unique_ptr<TWHTMLDocument> TWHTMLDocument::initWithHTMLString(const QString &html, platform::Error *error)
{
    return initWithHTMLData(html.toUtf8(), QStringLiteral("utf8"), error);
}

std::unique_ptr<TWHTMLDocument> TWHTMLDocument::initWithHTMLFragmentString(const QString &html, platform::Error *error)
{
    return initWithHTMLFragmentData(html.toUtf8(), QStringLiteral("utf8"), error);
}

std::unique_ptr<TWHTMLDocument> TWHTMLDocument::initWithHTMLFile(const QString &relativePath, const QString &encoding,
                                                                platform::Error *error)
{
    return initWithHTMLData(readFile(applicationFilePath(relativePath)), encoding, error);
}

std::unique_ptr<TWHTMLDocument> TWHTMLDocument::initWithHTMLResource(const QString &name, const QString &type,
                                                                    const QString &encoding, platform::Error *error)
{
    return initWithHTMLData(readFile(resourcePath(name, type)), encoding, error);
}

std::unique_ptr<TWHTMLDocument> TWHTMLDocument::initWithHTMLFilePath(const QString &path, const QString &encoding,
                                                                    platform::Error *error)
{
    return initWithHTMLData(readFile(path), encoding, error);
}

std::unique_ptr<TWHTMLDocument> TWHTMLDocument::initWithHTMLData(const QByteArray &data, const QString &encoding,
                                                                platform::Error *error)
{
    return initWithHTMLData(data, encoding, kHTMLDocumentOptions, error);
}

std::unique_ptr<TWHTMLDocument> TWHTMLDocument::initWithHTMLFragmentData(const QByteArray &data,
                                                                        const QString &encoding, platform::Error *error)
{
    return initWithHTMLData(data, encoding, kHTMLFragmentOptions, error);
}

std::unique_ptr<TWHTMLDocument> TWHTMLDocument::initWithHTMLData(const QByteArray &data, const QString &encoding,
                                                                int options, platform::Error *error)
{
    // libxml2's own "no implied elements" mode nests sibling blocks, so a fragment is parsed as a
    // whole document and unwrapped afterwards. (libxml2's keep-blanks default is not used: it does
    // not reach this parser and is per thread.)
    const Parser parseDocumentOrFragment = (options & HTML_PARSE_NOIMPLIED) ? parseFragment : parseHTML;
    // The parser meets what the conversions meet and is bounded the same way (a page of 120,000
    // attributes on one tag took 78 s).
    xmlDocPtr doc = parseDocument(parseDocumentOrFragment, TWMarkupLimits::boundedHTML(data, encoding),
                                  encoding, options & ~HTML_PARSE_NOIMPLIED, error);
    if (!doc)
        return nullptr;
    return std::unique_ptr<TWHTMLDocument>(new TWHTMLDocument(doc));
}
