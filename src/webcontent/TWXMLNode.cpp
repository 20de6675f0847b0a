/*
 * Wraps libxml2 nodes in lightweight handles. Each handle holds a raw node and, optionally, a
 * shared TreeOwner. related() passes that owner on to every node reached from a handle, so a tree
 * stays alive while any handle into it exists and is freed with the last one. The file covers
 * plain and readable text, markup dumps, attribute edits, element-only traversal, and insertion of
 * copies checked by checkInsertion. Emptying and removal are refused where they would free the
 * owner's root. Queries run through XPath; CSS selectors whose steps descend between compounds are
 * answered by TWCSSSelectorMatcher when it can.
 */
#include "webcontent/TWXMLNode.h"

#include "webcontent/TWCSSSelectorConverter.h"
#include "webcontent/TWCSSSelectorMatcher.h"
#include "webcontent/TWXMLDocument.h"
#include "webcontent/TWXMLNodePrivate.h"

#include <QSet>

#include <libxml/HTMLtree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <mutex>

namespace twxml {

// Frees whatever the owner still holds: the document, and separately a detached top node. A
// detached top that is itself a document node must be freed as a document.
TreeOwner::~TreeOwner()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
    if (m_detached) {
        if (isDocumentNode(m_detached))
            xmlFreeDoc(reinterpret_cast<xmlDocPtr>(m_detached));
        else
            xmlFreeNode(m_detached);
    }
}

// True only for the detached top or the document's root element; shouldFreeNode() reports this for
// a handle.
bool TreeOwner::ownsTop(xmlNodePtr node) const
{
    return node && (node == m_detached || (m_doc && node == xmlDocGetRootElement(m_doc)));
}

// remove() frees the node itself. Clearing the pointer keeps the destructor from freeing the
// detached top a second time, while other nodes simply drop out of the tree the owner frees.
void TreeOwner::forget(xmlNodePtr node)
{
    if (node == m_detached)
        m_detached = nullptr;
}

// call_once runs xmlInitParser once per process, even when several threads parse for the first
// time together.
void ensureLibxmlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// For a node that canBeQueried rejects, the context stays null, and evaluate() then answers null.
XPathEvaluator::XPathEvaluator(xmlNodePtr node)
{
    if (canBeQueried(node)) {
        m_node = node;
        m_context = xmlXPathNewContext(node->doc);
    }
}

XPathEvaluator::~XPathEvaluator()
{
    xmlXPathFreeContext(m_context);
}

XPathObject XPathEvaluator::evaluate(const QByteArray &xpath) const
{
    if (!m_context)
        return nullptr;
    // Set on every call, so relative expressions always start at the wrapped node.
    m_context->node = m_node;
    return XPathObject(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(xpath.constData()), m_context));
}

} // namespace twxml

using twxml::fromXmlChar;

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

const xmlChar *xmlText(const QByteArray &bytes)
{
    return reinterpret_cast<const xmlChar *>(bytes.constData());
}

// Copies the text, then releases libxml2's allocation, so callers never hold libxml2 memory.
QString takeXmlChar(xmlChar *text)
{
    QString result = fromXmlChar(text);
    xmlFree(text);
    return result;
}

QString bufferText(xmlBufferPtr buffer)
{
    QString text = fromXmlChar(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    return text;
}

// Level 0 and format 0 dump the node as it stands, with no indentation added.
QString dumpXml(xmlNodePtr node)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, node->doc, node, 0, 0);
    return bufferText(buffer);
}

QString dumpHtml(xmlNodePtr node)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    htmlNodeDump(buffer, node->doc, node);
    return bufferText(buffer);
}

// Text children are taken as decoded content rather than dumped, so a child "a &amp; b" comes out
// as "a & b". The result starts as an empty, non-null string, so an element with no children
// answers "".
QString innerMarkup(xmlNodePtr node, QString (*dump)(xmlNodePtr))
{
    QString result = QStringLiteral("");
    for (xmlNodePtr child = node->children; child; child = child->next)
        result += child->type == XML_TEXT_NODE ? takeXmlChar(xmlNodeGetContent(child)) : dump(child);
    return result;
}

// Nodes whose struct carries namespace declarations of their own.
bool hasNamespaceDeclarations(const xmlNode *node)
{
    return node->type == XML_ELEMENT_NODE || node->type == XML_XINCLUDE_START ||
           node->type == XML_XINCLUDE_END;
}

// Children are cleared first, then the attributes' namespace references, and only then this node's
// own declarations are freed. Nothing in the subtree can still point at a freed declaration,
// because every reference below and on this node is already gone.
void stripNamespaces(xmlNodePtr node)
{
    for (xmlNodePtr child = node->children; child; child = child->next)
        stripNamespaces(child);
    if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
            attr->ns = nullptr;
    }
    if (hasNamespaceDeclarations(node)) {
        node->ns = nullptr;
        if (node->nsDef) {
            xmlFreeNsList(node->nsDef);
            node->nsDef = nullptr;
        }
    } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE ||
               node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE ||
               node->type == XML_ENTITY_REF_NODE) {
        node->ns = nullptr;
    }
}

// Every refusal below leaves through this throw, so no edit is half-applied.
[[noreturn]] void raise(const QString &name, const char *reason)
{
    throw platform::Exception(name, QString::fromLatin1(reason));
}

} // namespace

TWXMLNode::TWXMLNode() = default;

// With shouldFreeNode and a node, the handle starts a new TreeOwner over that node. Otherwise it
// has no owner, and no handle ever frees the node.
TWXMLNode::TWXMLNode(xmlNodePtr node, bool shouldFreeNode)
    : m_node(node), m_owner(shouldFreeNode && node ? std::make_shared<twxml::TreeOwner>(node) : nullptr)
{
}

TWXMLNode::TWXMLNode(xmlNodePtr node, std::shared_ptr<twxml::TreeOwner> owner)
    : m_node(node), m_owner(std::move(owner))
{
}

TWXMLNode::~TWXMLNode() = default;

TWXMLNode TWXMLNode::nodeWithXMLNode(xmlNodePtr node, bool shouldFreeNode)
{
    return TWXMLNode(node, shouldFreeNode);
}

// Shares this handle's owner, so the new handle keeps the same tree alive. A null node gives an
// empty handle.
TWXMLNode TWXMLNode::related(xmlNodePtr node) const
{
    return node ? TWXMLNode(node, m_owner) : TWXMLNode();
}

bool TWXMLNode::shouldFreeNode() const
{
    return m_owner && m_owner->ownsTop(m_node);
}

// ---- core

QString TWXMLNode::tag() const
{
    return m_node ? fromXmlChar(m_node->name) : QString();
}

void TWXMLNode::setTag(const QString &tag) const
{
    // A null tag is ignored; an empty one is passed to libxml2.
    if (m_node && !tag.isNull())
        xmlNodeSetName(m_node, xmlText(utf8(tag)));
}

QString TWXMLNode::text() const
{
    if (!m_node)
        return {};
    QString content = takeXmlChar(xmlNodeGetContent(m_node));
    // libxml2 answers null when a node has no content, and that is mapped to "". Only a null
    // handle answers a null string.
    return content.isNull() ? QStringLiteral("") : content;
}

namespace {

// What stands apart from its neighbours in a page's text: a line of its own, or a word.
enum class TextBreak
{
    None,
    Word,
    Line,
};

// Names are lowered first, so upper-case HTML tags match too. Table cells only separate words,
// while rows and block elements end lines.
TextBreak textBreakOfElement(const xmlNode *node)
{
    static const QSet<QString> lines = {
        QStringLiteral("address"),    QStringLiteral("article"),  QStringLiteral("aside"),
        QStringLiteral("blockquote"), QStringLiteral("br"),       QStringLiteral("caption"),
        QStringLiteral("dd"),         QStringLiteral("div"),      QStringLiteral("dl"),
        QStringLiteral("dt"),         QStringLiteral("fieldset"), QStringLiteral("figcaption"),
        QStringLiteral("figure"),     QStringLiteral("footer"),   QStringLiteral("form"),
        QStringLiteral("h1"),         QStringLiteral("h2"),       QStringLiteral("h3"),
        QStringLiteral("h4"),         QStringLiteral("h5"),       QStringLiteral("h6"),
        QStringLiteral("header"),     QStringLiteral("hr"),       QStringLiteral("li"),
        QStringLiteral("main"),       QStringLiteral("nav"),      QStringLiteral("ol"),
        QStringLiteral("p"),          QStringLiteral("pre"),      QStringLiteral("section"),
        QStringLiteral("table"),      QStringLiteral("tbody"),    QStringLiteral("tfoot"),
        QStringLiteral("thead"),      QStringLiteral("tr"),       QStringLiteral("ul"),
    };
    static const QSet<QString> words = {QStringLiteral("td"), QStringLiteral("th")};
    const QString name = fromXmlChar(node->name).toLower();
    if (lines.contains(name))
        return TextBreak::Line;
    return words.contains(name) ? TextBreak::Word : TextBreak::None;
}

// Elements whose text no reader sees: code, style sheets, unused markup, and the options of a select
// (a control that shows one of them in a box).
bool isUnrendered(const xmlNode *node)
{
    static const QSet<QString> names = {QStringLiteral("script"), QStringLiteral("select"),
                                        QStringLiteral("style"), QStringLiteral("template")};
    return names.contains(fromXmlChar(node->name).toLower());
}

bool isPreformatted(const xmlNode *node)
{
    // Only elements can be pre; the case-insensitive compare matches "PRE" too.
    return node->type == XML_ELEMENT_NODE &&
           fromXmlChar(node->name).compare(QLatin1String("pre"), Qt::CaseInsensitive) == 0;
}

// A line break first drops trailing spaces, then adds one newline unless the text is empty or
// already ends in one. So nested blocks such as <div><p> yield a single newline, and "a " becomes
// "a\n". A word break adds one space unless the text is empty or already ends in white space.
void appendTextBreak(QString &text, TextBreak kind)
{
    if (kind == TextBreak::None)
        return;
    if (kind == TextBreak::Line) {
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text.append(QLatin1Char('\n'));
    } else if (!text.isEmpty() && !text.back().isSpace()) {
        text.append(QLatin1Char(' '));
    }
}

// Outside preformatted text a run of white space (line ends of the source included) reads as one
// space, and none at the start of a line.
void appendTextOfNode(QString &text, const QString &content, bool preformatted)
{
    if (preformatted) {
        text += content;
        return;
    }
    // Example: with text "Hello" and content "  big \n world ", the result is "Hello big world ".
    // With text ending in "\n", no leading space is added, and the line stays clean.
    QString collapsed = content.simplified();
    const bool leadingSpace = !content.isEmpty() && content.front().isSpace();
    const bool trailingSpace = !content.isEmpty() && content.back().isSpace();
    if (leadingSpace && !text.isEmpty() && !text.back().isSpace())
        text.append(QLatin1Char(' '));
    text += collapsed;
    if (trailingSpace && !collapsed.isEmpty())
        text.append(QLatin1Char(' '));
}

} // namespace

// Block elements that have children add a break both on entry and on the climb past them.
// Childless elements such as br only add the break on entry.
QString TWXMLNode::readableText() const
{
    if (!m_node)
        return {};
    QString text = QStringLiteral("");
    // Counts the open pre elements around the current node, so nested pre blocks stay preformatted
    // until the outermost one closes.
    int preformatted = 0;
    // Walked without recursion: a page's nesting can be deeper than the stack.
    const xmlNode *top = m_node;
    const xmlNode *node = top;
    while (node) {
        const bool element = node->type == XML_ELEMENT_NODE;
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            appendTextOfNode(text, fromXmlChar(node->content), preformatted > 0);
        } else if (element) {
            appendTextBreak(text, textBreakOfElement(node));
        }
        // Documents and fragments are entered too, so a document handle reads its whole tree.
        // Unrendered elements are skipped together with their subtree.
        const bool descends =
            ((element && !isUnrendered(node)) || node->type == XML_DOCUMENT_NODE ||
             node->type == XML_HTML_DOCUMENT_NODE || node->type == XML_DOCUMENT_FRAG_NODE) &&
            node->children;
        if (descends) {
            preformatted += isPreformatted(node) ? 1 : 0;
            node = node->children;
            continue;
        }
        // Up past every last child, closing the elements left on the way.
        while (node != top && !node->next) {
            node = node->parent;
            if (node->type == XML_ELEMENT_NODE) {
                preformatted -= isPreformatted(node) ? 1 : 0;
                appendTextBreak(text, textBreakOfElement(node));
            }
        }
        // A top node with nothing to enter ends the walk at once.
        node = node == top ? nullptr : node->next;
    }
    // Drops the newline the last block added; nothing leads, because breaks are never added to
    // empty text.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

void TWXMLNode::setText(const QString &text) const
{
    if (!m_node)
        return;
    const QByteArray bytes = utf8(text);
    // Only these node kinds parse references in new content; the others store the bytes as they
    // are.
    const bool readsReferences = m_node->type == XML_ELEMENT_NODE || m_node->type == XML_ATTRIBUTE_NODE ||
                                 m_node->type == XML_DOCUMENT_FRAG_NODE;
    if (!readsReferences) {
        xmlNodeSetContent(m_node, xmlText(bytes));
        return;
    }
    // For elements and attributes libxml2 reads entity references in the new content, so the text
    // must reach it escaped to arrive as written ("Tom & Jerry" would otherwise lose its tail).
    xmlChar *escaped = xmlEncodeSpecialChars(m_node->doc, xmlText(bytes));
    xmlNodeSetContent(m_node, escaped);
    // xmlEncodeSpecialChars allocates a new string, freed here once libxml2 has taken its content.
    xmlFree(escaped);
}

QString TWXMLNode::xml() const
{
    return m_node ? dumpXml(m_node) : QString();
}

QString TWXMLNode::html() const
{
    return m_node ? dumpHtml(m_node) : QString();
}

QString TWXMLNode::innerXml() const
{
    return m_node ? innerMarkup(m_node, dumpXml) : QString();
}

QString TWXMLNode::innerHtml() const
{
    return m_node ? innerMarkup(m_node, dumpHtml) : QString();
}

platform::Error TWXMLNode::lastError()
{
    return errorFrom(xmlGetLastError());
}

// A null error, or one whose code is XML_ERR_OK, gives a null error. The libxml2 code serves both
// as the error code and as the "code" entry, and int2 is reported as the column.
platform::Error TWXMLNode::errorFrom(const xmlError *error)
{
    if (!error || error->code == XML_ERR_OK)
        return {};
    const QString message = error->message ? QString::fromUtf8(error->message) : QStringLiteral("");
    const QString file = error->file ? QString::fromUtf8(error->file) : QStringLiteral("");
    return platform::Error(TWXMLDocument::kErrorDomain, error->code,
                           {{QStringLiteral("domain"), QString::number(error->domain)},
                            {QStringLiteral("code"), QString::number(error->code)},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("file"), file},
                            {QStringLiteral("line"), QString::number(error->line)},
                            {QStringLiteral("column"), QString::number(error->int2)}});
}

void TWXMLNode::removeNamespaces() const
{
    // Namespace declarations are not xmlNode structs, so they are never walked, and attribute
    // handles are left unchanged.
    if (m_node && m_node->type != XML_NAMESPACE_DECL && m_node->type != XML_ATTRIBUTE_NODE)
        stripNamespaces(m_node);
}

TWXMLNode TWXMLNode::copy() const
{
    if (!m_node || m_node->type == XML_NAMESPACE_DECL)
        return {};
    // A deep copy with no parent, owned by a new TreeOwner, so it is freed when its last handle
    // goes. Insertion copies it again rather than moving it.
    return TWXMLNode(xmlCopyNode(m_node, 1), true);
}

// ---- attributes

QString TWXMLNode::attribute(const QString &name) const
{
    return attribute(name, QString());
}

QString TWXMLNode::attribute(const QString &name, const QString &nameSpace) const
{
    if (!m_node || name.isNull())
        return {};
    // Without a namespace, xmlGetProp matches the name whatever the attribute's namespace. With
    // one, the namespace is matched as a URI.
    xmlChar *value = nameSpace.isNull() ? xmlGetProp(m_node, xmlText(utf8(name)))
                                        : xmlGetNsProp(m_node, xmlText(utf8(name)), xmlText(utf8(nameSpace)));
    return takeXmlChar(value);
}

void TWXMLNode::setAttribute(const QString &name, const QString &value) const
{
    setAttribute(name, QString(), value);
}

void TWXMLNode::setAttribute(const QString &name, const QString &nameSpace, const QString &value) const
{
    if (name.isNull())
        raise(kAttributeException, "Attribute name cannot be nil");
    if (value.isNull())
        raise(kAttributeException, "Attribute value cannot be nil");
    if (!m_node)
        raise(kNodeException, "Cannot set attribute of a nil node");
    const QByteArray nameBytes = utf8(name);
    const QByteArray valueBytes = utf8(value);
    if (nameSpace.isNull()) {
        xmlSetProp(m_node, xmlText(nameBytes), xmlText(valueBytes));
        return;
    }
    // Here `nameSpace` is looked up as a prefix in scope. An unknown prefix gives a null ns, and
    // the attribute is then set without a namespace.
    xmlNsPtr ns = xmlSearchNs(m_node->doc, m_node, xmlText(utf8(nameSpace)));
    xmlSetNsProp(m_node, ns, xmlText(nameBytes), xmlText(valueBytes));
}

void TWXMLNode::removeAttribute(const QString &name) const
{
    removeAttribute(name, QString());
}

void TWXMLNode::removeAttribute(const QString &name, const QString &nameSpace) const
{
    if (!m_node)
        raise(kNodeException, "Cannot remove attribute from a nil node");
    if (name.isNull())
        raise(kNodeException, "Attribute name cannot be nil");
    // Only an existing attribute is removed; a missing name is silently ignored.
    xmlAttrPtr attr = nameSpace.isNull()
                          ? xmlHasProp(m_node, xmlText(utf8(name)))
                          : xmlHasNsProp(m_node, xmlText(utf8(name)), xmlText(utf8(nameSpace)));
    if (attr)
        xmlRemoveProp(attr);
}

QStringList TWXMLNode::attributeNames() const
{
    QStringList names;
    if (m_node && m_node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr attr = m_node->properties; attr; attr = attr->next)
            names << fromXmlChar(attr->name);
    }
    return names;
}

// ---- traversal

TWXMLNode TWXMLNode::parent() const
{
    return m_node ? related(m_node->parent) : TWXMLNode();
}

TWXMLNode TWXMLNode::nextSibling() const
{
    // Sibling and child steps skip text, comments and other non-element nodes.
    return m_node ? related(xmlNextElementSibling(m_node)) : TWXMLNode();
}

TWXMLNode TWXMLNode::previousSibling() const
{
    return m_node ? related(xmlPreviousElementSibling(m_node)) : TWXMLNode();
}

TWXMLNode TWXMLNode::firstChild() const
{
    return m_node ? related(xmlFirstElementChild(m_node)) : TWXMLNode();
}

TWXMLNodeSet TWXMLNode::children() const
{
    QList<TWXMLNode> elements;
    if (m_node && m_node->type != XML_NAMESPACE_DECL) {
        for (xmlNodePtr child = m_node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                elements << related(child);
        }
    }
    return TWXMLNodeSet(elements);
}

QString TWXMLNode::uniqueKey() const
{
    // The node's address in hex: handles to the same node share a key, and a freed node's key can
    // reappear.
    return m_node ? QString::number(quintptr(m_node), 16) : QString();
}

// ---- tree edits

namespace {

// The node kinds that may sit in an element's content list.
bool isContent(const xmlNode *node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return true;
    default:
        return false;
    }
}

} // namespace

// Every insertion is checked here before anything is copied, so a refused insertion leaves the
// tree unchanged.
void TWXMLNode::checkInsertion(const TWXMLNode &other, Placement placement) const
{
    const bool asChild = placement == Placement::LastChild || placement == Placement::BeforeFirstContent;
    if (!m_node) {
        raise(kNodeException, placement == Placement::LastChild ? "cannot append to nil node"
                              : placement == Placement::BeforeFirstContent
                                  ? "cannot prepend to nil node"
                                  : "cannot add sibling to nil node");
    }
    if (!other.m_node)
        raise(kNodeException, "child node cannot be nil");
    const xmlNode *inserted = other.m_node;
    const bool attribute = inserted->type == XML_ATTRIBUTE_NODE;
    if (!attribute && !isContent(inserted))
        raise(kNodeException, "Cannot insert a node of this kind");
    // A sibling needs a parent list to join, and a document node never has one.
    if (!asChild && (m_node->type == XML_NAMESPACE_DECL || !m_node->parent || twxml::isDocumentNode(m_node)))
        raise(kNodeException, "Cannot add a sibling to a node without parent");
    // A copy of an ancestor beside one of its own descendants nests the tree into itself.
    if (!asChild && inserted != m_node && twxml::isSelfOrAncestor(inserted, m_node))
        raise(kNodeException, "Cannot add an ancestor as a sibling");
    // Siblings share the receiver's list: attributes go among attributes, content among content.
    if (!asChild && attribute != (m_node->type == XML_ATTRIBUTE_NODE))
        raise(kNodeException,
              attribute ? "An attribute cannot go among content" : "Only attributes go among attributes");
    // The node will land under the receiver for child placements and under the receiver's parent
    // otherwise. An element takes any content or attribute. A document takes only elements,
    // comments and processing instructions, and every other parent is refused.
    const xmlNode *parent = asChild ? m_node : m_node->parent;
    if (parent->type == XML_ELEMENT_NODE)
        return;
    if (twxml::isDocumentNode(parent)) {
        if (inserted->type == XML_ELEMENT_NODE || inserted->type == XML_COMMENT_NODE ||
            inserted->type == XML_PI_NODE)
            return;
        raise(kNodeException, "A document holds only elements, comments and processing instructions");
    }
    raise(kNodeException, "Cannot insert into a node of this kind");
}

// The argument is never moved. A copy made in the receiver's document is inserted, and a handle
// sharing the receiver's owner is answered.
TWXMLNode TWXMLNode::insertCopy(const TWXMLNode &other, Placement placement) const
{
    checkInsertion(other, placement);
    if (other.m_node->type == XML_ATTRIBUTE_NODE)
        return insertAttribute(reinterpret_cast<xmlAttrPtr>(other.m_node), placement);
    xmlNodePtr copy = xmlDocCopyNode(other.m_node, m_node->doc, 1);
    if (!copy)
        return {};
    // libxml2 merges an inserted text node into an adjacent one and answers the node that holds it.
    xmlNodePtr inserted = nullptr;
    switch (placement) {
    case Placement::LastChild:
        inserted = xmlAddChild(m_node, copy);
        break;
    case Placement::BeforeFirstContent: {
        xmlNodePtr anchor = m_node->children;
        // Leading comments, processing instructions and similar nodes are skipped. For children
        // [comment, <a>], the copy goes between them; with no element or text child, it is
        // appended at the end.
        while (anchor && anchor->type != XML_ELEMENT_NODE && anchor->type != XML_TEXT_NODE)
            anchor = anchor->next;
        inserted = anchor ? xmlAddPrevSibling(anchor, copy) : xmlAddChild(m_node, copy);
        break;
    }
    case Placement::NextSibling:
        inserted = xmlAddNextSibling(m_node, copy);
        break;
    case Placement::PreviousSibling:
        inserted = xmlAddPrevSibling(m_node, copy);
        break;
    }
    if (!inserted) {
        // A refused copy is still unlinked and owned here, so it is freed.
        xmlFreeNode(copy);
        return {};
    }
    return related(inserted);
}

// libxml2's own edits free an attribute of the same name that is already there, even when it is
// the receiver or the argument; attributes are linked here instead.
TWXMLNode TWXMLNode::insertAttribute(xmlAttrPtr attribute, Placement placement) const
{
    const bool asChild = placement == Placement::LastChild || placement == Placement::BeforeFirstContent;
    // For sibling placements the receiver is an attribute (checkInsertion ensured it), and the
    // copy joins its element.
    xmlNodePtr element = asChild ? m_node : m_node->parent;
    xmlAttrPtr existing =
        xmlHasNsProp(element, attribute->name, attribute->ns ? attribute->ns->href : nullptr);
    // xmlHasNsProp can also answer a DTD default declaration, hence the type check. An attribute
    // of the same name already present only gets the new value and is answered itself; inserting
    // an element's own attribute changes nothing.
    if (existing && existing->type == XML_ATTRIBUTE_NODE) {
        if (existing != attribute) {
            // inLine 1 answers the value as text, with entity references expanded.
            xmlChar *value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
            xmlSetNsProp(element, existing->ns, existing->name, value ? value : BAD_CAST "");
            xmlFree(value);
        }
        return related(reinterpret_cast<xmlNodePtr>(existing));
    }
    xmlAttrPtr copy = xmlCopyProp(element, attribute);
    if (!copy)
        return {};
    // Example: for properties [a, b], NextSibling of a gives after = a and the order a, copy, b.
    // PreviousSibling of a gives after = null, and the copy becomes the first attribute.
    xmlAttrPtr after = nullptr; // the attribute the copy follows; null puts it first
    switch (placement) {
    case Placement::LastChild:
        for (after = element->properties; after && after->next;)
            after = after->next;
        break;
    case Placement::BeforeFirstContent:
        break;
    case Placement::NextSibling:
        after = reinterpret_cast<xmlAttrPtr>(m_node);
        break;
    case Placement::PreviousSibling:
        after = reinterpret_cast<xmlAttrPtr>(m_node)->prev;
        break;
    }
    // The links are set on both sides, so the list stays doubly linked in both directions.
    copy->parent = element;
    copy->prev = after;
    copy->next = after ? after->next : element->properties;
    if (after)
        after->next = copy;
    else
        element->properties = copy;
    if (copy->next)
        copy->next->prev = copy;
    return related(reinterpret_cast<xmlNodePtr>(copy));
}

TWXMLNode TWXMLNode::appendWithNode(const TWXMLNode &child) const
{
    return insertCopy(child, Placement::LastChild);
}

TWXMLNode TWXMLNode::prependWithNode(const TWXMLNode &child) const
{
    return insertCopy(child, Placement::BeforeFirstContent);
}

TWXMLNode TWXMLNode::addChildWithNode(const TWXMLNode &child) const
{
    return appendWithNode(child);
}

TWXMLNode TWXMLNode::addNextSiblingWithNode(const TWXMLNode &sibling) const
{
    return insertCopy(sibling, Placement::NextSibling);
}

TWXMLNode TWXMLNode::addPreviousSiblingWithNode(const TWXMLNode &sibling) const
{
    return insertCopy(sibling, Placement::PreviousSibling);
}

TWXMLNode TWXMLNode::insertXML(const QString &xml,
                               TWXMLNode (TWXMLNode::*insert)(const TWXMLNode &) const) const
{
    // The string is parsed as UTF-8 with the default options, and a failed parse answers an empty
    // handle. The parsed document is freed when this returns, because the inserted node is a copy
    // owned by the receiver's tree.
    std::unique_ptr<TWXMLDocument> parsed = TWXMLDocument::initWithXMLString(xml);
    if (!parsed)
        return {};
    return (this->*insert)(*parsed);
}

TWXMLNode TWXMLNode::appendWithXMLString(const QString &xml) const
{
    return insertXML(xml, &TWXMLNode::appendWithNode);
}

TWXMLNode TWXMLNode::prependWithXMLString(const QString &xml) const
{
    return insertXML(xml, &TWXMLNode::prependWithNode);
}

TWXMLNode TWXMLNode::addChildWithXMLString(const QString &xml) const
{
    return insertXML(xml, &TWXMLNode::addChildWithNode);
}

TWXMLNode TWXMLNode::addNextSiblingWithXMLString(const QString &xml) const
{
    return insertXML(xml, &TWXMLNode::addNextSiblingWithNode);
}

TWXMLNode TWXMLNode::addPreviousSiblingWithXMLString(const QString &xml) const
{
    return insertXML(xml, &TWXMLNode::addPreviousSiblingWithNode);
}

// The document object reads its root element for as long as it lives, so no handle may free it.
void TWXMLNode::checkEmptying() const
{
    if (!m_node)
        raise(kNodeException, "Cannot empty a nil node");
    // The document object reads its root for as long as it lives. The root itself may be emptied,
    // but not the document node or any other ancestor that holds it.
    if (m_owner && m_owner->root() != m_node && twxml::isSelfOrAncestor(m_node, m_owner->root()))
        raise(kNodeException, "Cannot empty the node that holds a document's root");
}

void TWXMLNode::checkRemoval() const
{
    if (!m_node)
        raise(kNodeException, "Cannot remove a nil node");
    if (m_node->type == XML_NAMESPACE_DECL)
        raise(kNodeException, "Cannot remove a namespace");
    // The document node is the tree itself; it goes with its last handle.
    if (twxml::isDocumentNode(m_node))
        raise(kNodeException, "Cannot remove a document node");
    // Removing the root or any node above it would free what the owner still points at.
    if (m_owner && twxml::isSelfOrAncestor(m_node, m_owner->root()))
        raise(kNodeException, "Cannot remove a document's root");
}

void TWXMLNode::empty() const
{
    checkEmptying();
    // checkEmptying lets namespace declarations through, but they have no child list to clear.
    if (m_node->type == XML_NAMESPACE_DECL)
        return;
    // Each child is unlinked before it is freed, so the child list stays consistent throughout the
    // loop.
    while (xmlNodePtr child = m_node->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}

void TWXMLNode::remove()
{
    checkRemoval();
    // If the node is the owner's detached top, the owner forgets it, so the node is not freed
    // twice.
    if (m_owner)
        m_owner->forget(m_node);
    xmlUnlinkNode(m_node);
    xmlFreeNode(m_node);
    // Only this handle is cleared; its other copies still hold the freed address.
    m_node = nullptr;
}

// ---- queries

TWXMLNodeSet TWXMLNode::queryWithXPath(const QString &xpath) const
{
    // The reset comes before the null check, so a null expression leaves no stale error behind.
    xmlResetLastError();
    if (xpath.isNull())
        return {};
    const twxml::XPathObject result = twxml::XPathEvaluator(m_node).evaluate(utf8(xpath));
    QList<TWXMLNode> nodes;
    // Numbers, strings and booleans are not node sets, and give an empty set.
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
        const xmlNodeSetPtr set = result->nodesetval;
        for (int i = 0; i < set->nodeNr; ++i) {
            // Namespace nodes in a result are copies that die with the result object, so no handle
            // may point at them.
            if (set->nodeTab[i] && set->nodeTab[i]->type != XML_NAMESPACE_DECL)
                nodes << related(set->nodeTab[i]);
        }
    }
    return TWXMLNodeSet(nodes);
}

TWXMLNodeSet TWXMLNode::queryWithCSS(const QString &selector) const
{
    // Created on first use, then reused for every later CSS query through this handle.
    if (!m_cssConverter)
        m_cssConverter = std::make_shared<TWCSSSelectorConverter>();
    platform::Error error;
    const std::optional<TWCSSSelector> parsed = m_cssConverter->selectorFromCSS(selector, &error);
    // A selector that cannot be converted throws rather than answering an empty set.
    if (!parsed) {
        const QString description =
            error.isNull() ? QStringLiteral("unknown error") : error.localizedDescription();
        throw platform::Exception(kCSSConversionException,
                                  QStringLiteral("Cannot convert CSS into XPath: %1").arg(description));
    }
    // libxml2 checks each node a descendant step finds against all found before, which is
    // quadratic on pages where such chains match many nodes; the walk answers the same nodes in
    // the same order in one pass.
    if (parsed->descendsBetweenCompounds()) {
        xmlResetLastError();
        if (!twxml::canBeQueried(m_node))
            return {};
        // When the matcher answers nothing (nullopt), the query falls back to the converted XPath.
        if (const std::optional<std::vector<xmlNodePtr>> found =
                TWCSSSelectorMatcher::select(m_node, *parsed)) {
            QList<TWXMLNode> nodes;
            nodes.reserve(qsizetype(found->size()));
            for (xmlNodePtr node : *found)
                nodes << related(node);
            return TWXMLNodeSet(nodes);
        }
    }
    return queryWithXPath(parsed->xpath);
}

bool TWXMLNode::isXPathExpression(const QString &expression)
{
    // Only "./", "/" (and so "//") and "../" mark XPath. "//div" goes to XPath, while "div > p",
    // and also "descendant::p", go to CSS.
    return expression.startsWith(QLatin1String("./")) || expression.startsWith(QLatin1Char('/')) ||
           expression.startsWith(QLatin1String("../"));
}

TWXMLNodeSet TWXMLNode::query(const QString &expression) const
{
    return isXPathExpression(expression) ? queryWithXPath(expression) : queryWithCSS(expression);
}
