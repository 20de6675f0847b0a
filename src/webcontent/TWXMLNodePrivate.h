// Internals shared by the node, node set and document classes.
#pragma once

#include <QString>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>

namespace twxml {

// Owns one libxml2 tree: a parsed document, or a node (with descendants) that belongs to no document.
// Every handle into the tree holds it, so the tree is freed with the last of them.
class TreeOwner
{
public:
    explicit TreeOwner(xmlDocPtr doc) : m_doc(doc), m_root(xmlDocGetRootElement(doc)) {}
    explicit TreeOwner(xmlNodePtr detached) : m_detached(detached) {}
    ~TreeOwner();
    TreeOwner(const TreeOwner &) = delete;
    TreeOwner &operator=(const TreeOwner &) = delete;

    xmlDocPtr doc() const { return m_doc; }
    // The element the document object holds as its node for its whole life; null for a detached tree.
    xmlNodePtr root() const { return m_root; }
    bool ownsTop(xmlNodePtr node) const;
    // Called before the top node of a detached tree is freed through a handle.
    void forget(xmlNodePtr node);

private:
    xmlDocPtr m_doc = nullptr;
    xmlNodePtr m_root = nullptr;
    xmlNodePtr m_detached = nullptr;
};

// libxml2 must be initialised once, before threads use it.
void ensureLibxmlInitialised();

inline QString fromXmlChar(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// Whether `ancestor` is `node` or lies above it.
inline bool isSelfOrAncestor(const xmlNode *ancestor, const xmlNode *node)
{
    for (; node; node = node->parent) {
        if (node == ancestor)
            return true;
    }
    return false;
}

inline bool isDocumentNode(const xmlNode *node)
{
    return node && (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE);
}

struct XPathObjectDeleter
{
    void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;

// Whether queries can start from the node: one that lies in a document and is no namespace.
inline bool canBeQueried(const xmlNode *node)
{
    return node && node->type != XML_NAMESPACE_DECL && node->doc;
}

// Evaluates XPath expressions with libxml2 from one context node, sharing one context (whose making
// costs more than a small query).
class XPathEvaluator
{
public:
    explicit XPathEvaluator(xmlNodePtr node);
    ~XPathEvaluator();
    XPathEvaluator(const XPathEvaluator &) = delete;
    XPathEvaluator &operator=(const XPathEvaluator &) = delete;

    // Null when the evaluation failed or the node cannot be queried.
    XPathObject evaluate(const QByteArray &xpath) const;

private:
    xmlNodePtr m_node = nullptr;
    xmlXPathContextPtr m_context = nullptr;
};

} // namespace twxml
