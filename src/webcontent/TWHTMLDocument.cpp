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
// kMaxParserDepth the rest of the page goes to a fresh parser, whose nodes join the deepest element
// kept (losing their tags as deep as that). Each fresh parser takes a copy of the rest of the page,
// so after kMaxFreshParsers of them (some 17,000 elements left open) the parse ends there, as a
// hostile page of nothing but open tags must stay linear.
constexpr int kMaxTreeDepth = 250;
constexpr int kMaxParserDepth = 1024;
constexpr int kMaxFreshParsers = 16;

struct FlatteningState
{
    startElementSAXFunc startElement;
    endElementSAXFunc endElement;
    int flattened = 0; // elements open without a node of their own
    int baseDepth = 0; // levels above the nodes this parser builds once they join the document
    qsizetype stopAt = -1;        // bytes read when the parser stopped at kMaxParserDepth, at a start tag
    xmlNodePtr deepest = nullptr; // the deepest node open then: the rest of the page joins it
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
        state->stopAt = qsizetype(xmlByteConsumed(ctxt));
        state->deepest = ctxt->node;
        // The parser has this element open, and ends it with the others.
        ++state->flattened;
        xmlStopParser(ctxt);
        return;
    }
    // A later parser's html and body are the frame its nodes come in, not levels of the page.
    const bool frame = ctxt->nodeNr < 2;
    if (state->flattened > 0 || ctxt->nodeNr + (frame ? 0 : state->baseDepth) >= kMaxTreeDepth) {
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

xmlDocPtr parseFlattening(const char *bytes, int size, const char *encoding, int options,
                          FlatteningState &state)
{
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (!ctxt)
        return nullptr;
    state.startElement = ctxt->sax->startElement;
    state.endElement = ctxt->sax->endElement;
    ctxt->_private = &state;
    ctxt->sax->startElement = startFlattenedElement;
    ctxt->sax->endElement = endFlattenedElement;
    xmlDocPtr doc = htmlCtxtReadMemory(ctxt, bytes, size, "", encoding, options);
    htmlFreeParserCtxt(ctxt);
    return doc;
}

int depthOf(const xmlNode *node)
{
    int depth = 0;
    for (; node && node->type == XML_ELEMENT_NODE; node = node->parent)
        ++depth;
    return depth;
}

// Copies what a later parser read (the content of its html, head and body, in order) into `into`.
void appendRest(xmlDocPtr doc, xmlNodePtr into, xmlDocPtr rest)
{
    const xmlNode *html = xmlDocGetRootElement(rest);
    if (!html)
        return;
    for (const xmlNode *child = html->children; child; child = child->next) {
        const bool frame = isElementNamed(child, "head") || isElementNamed(child, "body");
        for (const xmlNode *node = frame ? child->children : child; node;
             node = frame ? node->next : nullptr) {
            // A copy: the other document's names and texts live in its own dictionary.
            if (xmlNodePtr copy = xmlDocCopyNode(const_cast<xmlNode *>(node), doc, 1);
                copy && !xmlAddChild(into, copy))
                xmlFreeNode(copy);
        }
    }
}

xmlDocPtr parseHTML(const char *bytes, int size, const char *encoding, int options)
{
    // No text is no document, without an error of its own (libxml2 would report an empty one).
    if (size <= 0)
        return nullptr;
    FlatteningState state;
    xmlDocPtr doc = parseFlattening(bytes, size, encoding, options, state);
    qsizetype offset = 0;
    for (int fresh = 0; doc && state.stopAt >= 0 && state.deepest && fresh < kMaxFreshParsers; ++fresh) {
        // The parser stopped on a start tag and stands at its ">" (or "/>").
        qsizetype next = offset + state.stopAt;
        if (next + 1 < size && bytes[next] == '/' && bytes[next + 1] == '>')
            next += 2;
        else if (next < size && bytes[next] == '>')
            next += 1;
        if (next <= offset || next >= size)
            break;
        xmlNodePtr into = state.deepest;
        const QByteArray detected =
            doc->encoding ? QByteArray(reinterpret_cast<const char *>(doc->encoding)) : QByteArray(encoding);
        state = FlatteningState{};
        state.baseDepth = std::max(depthOf(into) - 1, 0);
        xmlDocPtr rest = parseFlattening(bytes + next, int(size - next),
                                         detected.isEmpty() ? nullptr : detected.constData(), options, state);
        offset = next;
        if (!rest)
            break;
        appendRest(doc, into, rest);
        // The later parser builds nothing below its body that deep, so what it stopped inside is
        // `into` again.
        const bool stopped = state.stopAt >= 0 && state.deepest;
        xmlFreeDoc(rest);
        state.deepest = stopped ? into : nullptr;
    }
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
