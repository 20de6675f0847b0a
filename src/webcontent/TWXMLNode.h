// Object view of one libxml2 node: reading, element-only traversal, tree edits, attributes and
// XPath/CSS queries.
//
// A TWXMLNode is a small handle. Copying the C++ object makes another handle of the same node; the
// `copy()` operation makes a deep copy of the node instead. Every handle that comes from a document
// (or from `copy()`) shares ownership of the tree it points into, so the tree is freed only when the
// last handle into it goes away and no handle can outlive it. A node that is removed or emptied away
// through one handle still leaves other handles of it dangling, as with any tree edit.
//
// Handles are not locked: a tree and all handles into it are used by one thread at a time.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>

#include "platform/Error.h"

class TWCSSSelectorConverter;
class TWXMLNodeSet;

namespace twxml {
class TreeOwner;
}

class TWXMLNode
{
public:
    // Names of the exceptions thrown for misuse.
    static inline const QString kNodeException = QStringLiteral("TWXMLNodeException");
    static inline const QString kAttributeException = QStringLiteral("TWXMLNode Error");
    static inline const QString kCSSConversionException = QStringLiteral("TWXMLQueryCSSConversionException");

    // A handle without node: reads answer nothing, queries an empty set, edits throw.
    TWXMLNode();
    // A handle of a node owned by someone else (the caller keeps the node alive), or, with
    // `shouldFreeNode`, a handle that takes the node over and frees it with its last handle.
    explicit TWXMLNode(xmlNodePtr node, bool shouldFreeNode = false);
    static TWXMLNode nodeWithXMLNode(xmlNodePtr node, bool shouldFreeNode = false);
    virtual ~TWXMLNode();

    TWXMLNode(const TWXMLNode &) = default;
    TWXMLNode &operator=(const TWXMLNode &) = default;

    xmlNodePtr node() const { return m_node; }
    bool isNull() const { return m_node == nullptr; }
    // Whether this handle owns the tree its node sits at the top of (a parsed document, or a copy).
    bool shouldFreeNode() const;

    std::shared_ptr<TWCSSSelectorConverter> cssConverter() const { return m_cssConverter; }
    void setCssConverter(std::shared_ptr<TWCSSSelectorConverter> converter)
    {
        m_cssConverter = std::move(converter);
    }

    // Core.
    QString tag() const; // null when the node has no name
    void setTag(const QString &tag) const;
    QString text() const; // all descendant text; "" when none
    // The text as a reader of the page sees it: block elements (headings, paragraphs, list items,
    // table rows...) and line breaks stand on lines of their own, table cells apart by a space, where
    // `text()` runs "<h1>Title</h1><p>Body" together as "TitleBody". "" when none.
    QString readableText() const;
    void setText(const QString &text) const;
    QString xml() const;
    QString html() const;
    QString innerXml() const; // text children unescaped, other children as XML
    QString innerHtml() const;
    // libxml2's last recorded error on this thread as an error of domain "TWHTMLQueryError"; a null
    // error when libxml2 has none.
    static platform::Error lastError();
    // A libxml2 error as lastError() answers it; a null error for none.
    static platform::Error errorFrom(const xmlError *error);
    void removeNamespaces() const;
    // A deep copy of the node that belongs to no document, owned by the returned handle.
    TWXMLNode copy() const;

    // Attributes.
    QString attribute(const QString &name) const;
    QString attribute(const QString &name, const QString &nameSpace) const;
    void setAttribute(const QString &name, const QString &value) const;
    void setAttribute(const QString &name, const QString &nameSpace, const QString &value) const;
    void removeAttribute(const QString &name) const;
    void removeAttribute(const QString &name, const QString &nameSpace) const;
    QStringList attributeNames() const;
    QString objectForKeyedSubscript(const QString &name) const { return attribute(name); }
    void setObject(const QString &value, const QString &name) const { setAttribute(name, value); }

    // Traversal: element-only, except parent (any kind: the document node above a root element).
    TWXMLNode parent() const;
    TWXMLNode nextSibling() const;
    TWXMLNode previousSibling() const;
    TWXMLNodeSet children() const;
    TWXMLNode firstChild() const;
    // The node's address in hexadecimal: equal for handles of the same node while it lives.
    QString uniqueKey() const;

    // Tree edits insert a deep copy of the argument's node and answer a handle of the inserted copy.
    // An edit that makes no sense for the kinds of node involved (a document, namespace or DTD
    // inserted anywhere; anything inserted into an attribute, text, comment or processing
    // instruction; an attribute among content or content among attributes; a sibling of a node
    // without parent) throws "TWXMLNodeException" and changes nothing. An attribute goes into the
    // element's attribute list; where the element already has one of that name, that one takes the
    // new value and is answered, so no handle of it is left dangling.
    TWXMLNode appendWithNode(const TWXMLNode &child) const;
    TWXMLNode prependWithNode(const TWXMLNode &child) const;
    TWXMLNode addChildWithNode(const TWXMLNode &child) const;
    TWXMLNode addNextSiblingWithNode(const TWXMLNode &sibling) const;
    TWXMLNode addPreviousSiblingWithNode(const TWXMLNode &sibling) const;
    // The same with the root element of XML text; a null handle when the text does not parse.
    TWXMLNode appendWithXMLString(const QString &xml) const;
    TWXMLNode prependWithXMLString(const QString &xml) const;
    TWXMLNode addChildWithXMLString(const QString &xml) const;
    TWXMLNode addNextSiblingWithXMLString(const QString &xml) const;
    TWXMLNode addPreviousSiblingWithXMLString(const QString &xml) const;
    void empty() const;
    // Unlinks and frees the node; this handle is left without node.
    void remove();

    // Queries never fail: whatever cannot be evaluated gives an empty set.
    TWXMLNodeSet queryWithXPath(const QString &xpath) const;
    TWXMLNodeSet queryWithCSS(const QString &selector) const; // throws on an unconvertible selector
    // XPath when the text begins with "./", "/" or "../", CSS otherwise.
    TWXMLNodeSet query(const QString &expression) const;
    static bool isXPathExpression(const QString &expression);

    // Handles are equal when they wrap the same node.
    friend bool operator==(const TWXMLNode &a, const TWXMLNode &b) { return a.m_node == b.m_node; }
    friend size_t qHash(const TWXMLNode &n, size_t seed = 0) { return qHash(quintptr(n.m_node), seed); }

    // A handle of another node in the same tree, sharing its ownership.
    TWXMLNode related(xmlNodePtr node) const;

protected:
    TWXMLNode(xmlNodePtr node, std::shared_ptr<twxml::TreeOwner> owner);

    xmlNodePtr m_node = nullptr;
    std::shared_ptr<twxml::TreeOwner> m_owner;
    mutable std::shared_ptr<TWCSSSelectorConverter> m_cssConverter;

private:
    friend class TWXMLNodeSet;
    enum class Placement
    {
        LastChild,
        BeforeFirstContent,
        NextSibling,
        PreviousSibling
    };
    // Throw when the edit cannot be made; change nothing.
    void checkInsertion(const TWXMLNode &other, Placement placement) const;
    void checkRemoval() const;
    void checkEmptying() const;
    TWXMLNode insertCopy(const TWXMLNode &other, Placement placement) const;
    TWXMLNode insertAttribute(xmlAttrPtr attribute, Placement placement) const;
    TWXMLNode insertXML(const QString &xml, TWXMLNode (TWXMLNode::*insert)(const TWXMLNode &) const) const;
};

#include "webcontent/TWXMLNodeSet.h"
