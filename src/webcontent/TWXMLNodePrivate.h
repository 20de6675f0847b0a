// Internals shared by the node, node set and document classes.
#pragma once

#include <QString>

#include <libxml/tree.h>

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

} // namespace twxml
