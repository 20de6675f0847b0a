#include "webcontent/TWHTMLDocument.h"

#include "webcontent/TWMarkupLimits.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>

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

// libxml2's tree builder halts the whole parse past 256 levels of nesting (unless told to take "huge"
// documents, which lifts its other bounds too), and the rest of the page was lost: 260 unclosed
// divs or 300 unclosed fonts, as old pages have, before the article. Past kMaxTreeDepth the parse
// goes on and the elements lose their tags (their text and everything in them stays, in the
// deepest element kept), as the repair does with what is left open. The parser's own stack of open
// elements still grows, and it scans that stack for every end tag it cannot match: past
// kMaxParserDepth the parse ends there, as before, so a hostile page stays linear.
constexpr int kMaxTreeDepth = 250;
constexpr int kMaxParserDepth = 1024;

struct FlatteningState
{
    startElementSAXFunc startElement;
    endElementSAXFunc endElement;
    int flattened = 0; // elements open without a node of their own
};

// A block that loses its tags still keeps its text apart from the text around it.
void separateIfBlock(htmlParserCtxtPtr ctxt, const xmlChar *name)
{
    const htmlElemDesc *description = htmlTagLookup(name);
    if (!description || !description->isinline)
        xmlSAX2Characters(ctxt, reinterpret_cast<const xmlChar *>(" "), 1);
}

void startFlattenedElement(void *context, const xmlChar *name, const xmlChar **attributes)
{
    auto *ctxt = static_cast<htmlParserCtxtPtr>(context);
    auto *state = static_cast<FlatteningState *>(ctxt->_private);
    if (ctxt->nameNr > kMaxParserDepth) {
        xmlStopParser(ctxt);
        return;
    }
    if (state->flattened > 0 || ctxt->nodeNr >= kMaxTreeDepth) {
        ++state->flattened;
        separateIfBlock(ctxt, name);
        return;
    }
    state->startElement(context, name, attributes);
}

void endFlattenedElement(void *context, const xmlChar *name)
{
    auto *ctxt = static_cast<htmlParserCtxtPtr>(context);
    auto *state = static_cast<FlatteningState *>(ctxt->_private);
    // The parser reports every element it opened as ended, innermost first, so the flattened ones
    // end before any that has a node.
    if (state->flattened > 0) {
        --state->flattened;
        separateIfBlock(ctxt, name);
        return;
    }
    state->endElement(context, name);
}

xmlDocPtr parseHTML(const char *bytes, int size, const char *encoding, int options)
{
    // No text is no document, without an error of its own (libxml2 would report an empty one).
    if (size <= 0)
        return nullptr;
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (!ctxt)
        return nullptr;
    FlatteningState state{ctxt->sax->startElement, ctxt->sax->endElement};
    ctxt->_private = &state;
    ctxt->sax->startElement = startFlattenedElement;
    ctxt->sax->endElement = endFlattenedElement;
    xmlDocPtr doc = htmlCtxtReadMemory(ctxt, bytes, size, "", encoding, options);
    htmlFreeParserCtxt(ctxt);
    return doc;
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
