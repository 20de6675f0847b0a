/*
 * Runs the single-node operations on each member in turn. Both construction and query results go
 * through appendNew, which keeps the first handle of each node, so the set never holds a node
 * twice. Insertions check every member before any member is edited, then give each member its own
 * copy. Emptying and removal handle the deepest member first, so no member is reached after an
 * ancestor has freed it.
 */
#include "webcontent/TWXMLNodeSet.h"

#include "webcontent/TWXMLDocument.h"
#include "webcontent/TWXMLNode.h"

#include <QSet>

#include <algorithm>

namespace {

// Depth counts the node itself: a document node is 1 and its root element 2. Null and namespace
// nodes give 0, so they sort last.
int depthOf(const xmlNode *node)
{
    // A namespace declaration has no parent field; it hangs under no node we could free first.
    if (!node || node->type == XML_NAMESPACE_DECL)
        return 0;
    int depth = 0;
    for (; node; node = node->parent)
        ++depth;
    return depth;
}

// The members' positions, deepest node first. Removing or emptying a node frees only nodes below
// it, so in this order no member is handled after one of its ancestors has freed it.
QList<qsizetype> deepestFirst(const QList<TWXMLNode> &nodes)
{
    QList<qsizetype> order(nodes.size());
    QList<int> depths(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        order[i] = i;
        depths[i] = depthOf(nodes.at(i).node());
    }
    // Members of equal depth keep their set order; for example, depths [2, 4, 3] give the order
    // [1, 2, 0].
    std::stable_sort(order.begin(), order.end(),
                     [&depths](qsizetype a, qsizetype b) { return depths[a] > depths[b]; });
    return order;
}

// Appends the handles whose node is not yet in `seen`, keeping the first handle of each node.
void appendNew(QList<TWXMLNode> &into, QSet<xmlNodePtr> &seen, const QList<TWXMLNode> &from)
{
    for (const TWXMLNode &node : from) {
        // Null handles all share the key nullptr, so only the first null handle is kept.
        if (!seen.contains(node.node())) {
            seen.insert(node.node());
            into << node;
        }
    }
}

} // namespace

TWXMLNodeSet::TWXMLNodeSet(const QList<TWXMLNode> &nodes)
{
    QSet<xmlNodePtr> seen;
    appendNew(m_nodes, seen, nodes);
}

TWXMLNode TWXMLNodeSet::firstObject() const
{
    return m_nodes.isEmpty() ? TWXMLNode() : m_nodes.first();
}

TWXMLNode TWXMLNodeSet::objectAtIndexedSubscript(qsizetype index) const
{
    // For a set of 3, index 3 throws "index 3 beyond bounds [0 .. 2]"; an empty set reports bounds
    // [0 .. -1].
    if (index < 0 || index >= m_nodes.size()) {
        throw platform::Exception(
            QStringLiteral("NSRangeException"),
            QStringLiteral("index %1 beyond bounds [0 .. %2]").arg(index).arg(m_nodes.size() - 1));
    }
    return m_nodes.at(index);
}

void TWXMLNodeSet::enumerateNodesUsingBlock(
    const std::function<void(const TWXMLNode &node, qsizetype index, bool &stop)> &block) const
{
    bool stop = false;
    // The flag is tested before each call, so the call that sets stop is the last one.
    for (qsizetype i = 0; i < m_nodes.size() && !stop; ++i)
        block(m_nodes.at(i), i, stop);
}

size_t qHash(const TWXMLNodeSet &set, size_t seed)
{
    // The hash follows member order, as operator== does, so equal sets hash equally.
    return qHashRange(set.nodes().cbegin(), set.nodes().cend(), seed);
}

// ---- tree edits

TWXMLNodeSet TWXMLNodeSet::editEach(Placement placement, const TWXMLNode &argument) const
{
    // A member that cannot take the edit throws here, before any tree has changed.
    for (const TWXMLNode &member : m_nodes)
        member.checkInsertion(argument, placement);
    QList<TWXMLNode> inserted;
    for (const TWXMLNode &member : m_nodes) {
        TWXMLNode copy = member.insertCopy(argument, placement);
        // Null results are left out, so the answer can hold fewer handles than there are members.
        if (!copy.isNull())
            inserted << copy;
    }
    return TWXMLNodeSet(inserted);
}

std::optional<TWXMLNodeSet> TWXMLNodeSet::editEachWithXML(Placement placement, const QString &xml) const
{
    // The text is parsed once for all members. The parsed document lives only until this call
    // returns, while each member receives a deep copy.
    std::unique_ptr<TWXMLDocument> parsed = TWXMLDocument::initWithXMLString(xml);
    if (!parsed)
        return std::nullopt;
    return editEach(placement, *parsed);
}

TWXMLNodeSet TWXMLNodeSet::appendWithNode(const TWXMLNode &child) const
{
    return editEach(Placement::LastChild, child);
}

TWXMLNodeSet TWXMLNodeSet::prependWithNode(const TWXMLNode &child) const
{
    return editEach(Placement::BeforeFirstContent, child);
}

TWXMLNodeSet TWXMLNodeSet::addChildWithNode(const TWXMLNode &child) const
{
    return editEach(Placement::LastChild, child);
}

TWXMLNodeSet TWXMLNodeSet::addNextSiblingWithNode(const TWXMLNode &sibling) const
{
    return editEach(Placement::NextSibling, sibling);
}

TWXMLNodeSet TWXMLNodeSet::addPreviousSiblingWithNode(const TWXMLNode &sibling) const
{
    return editEach(Placement::PreviousSibling, sibling);
}

std::optional<TWXMLNodeSet> TWXMLNodeSet::appendWithXMLString(const QString &xml) const
{
    // Unlike the four calls below, an unparsable text reaches the caller as std::nullopt instead
    // of an empty set.
    return editEachWithXML(Placement::LastChild, xml);
}

TWXMLNodeSet TWXMLNodeSet::prependWithXMLString(const QString &xml) const
{
    return editEachWithXML(Placement::BeforeFirstContent, xml).value_or(TWXMLNodeSet());
}

TWXMLNodeSet TWXMLNodeSet::addChildWithXMLString(const QString &xml) const
{
    return editEachWithXML(Placement::LastChild, xml).value_or(TWXMLNodeSet());
}

TWXMLNodeSet TWXMLNodeSet::addNextSiblingWithXMLString(const QString &xml) const
{
    return editEachWithXML(Placement::NextSibling, xml).value_or(TWXMLNodeSet());
}

TWXMLNodeSet TWXMLNodeSet::addPreviousSiblingWithXMLString(const QString &xml) const
{
    return editEachWithXML(Placement::PreviousSibling, xml).value_or(TWXMLNodeSet());
}

void TWXMLNodeSet::empty() const
{
    for (const TWXMLNode &member : m_nodes)
        member.checkEmptying();
    // Every member was checked above, so no member fails after others have been emptied.
    for (qsizetype i : deepestFirst(m_nodes))
        m_nodes.at(i).empty();
}

void TWXMLNodeSet::remove()
{
    for (const TWXMLNode &member : m_nodes)
        member.checkRemoval();
    for (qsizetype i : deepestFirst(m_nodes))
        m_nodes[i].remove();
}

// ---- queries

TWXMLNodeSet TWXMLNodeSet::queryEach(TWXMLNodeSet (TWXMLNode::*query)(const QString &) const,
                                     const QString &text) const
{
    QList<TWXMLNode> found;
    QSet<xmlNodePtr> seen;
    for (const TWXMLNode &member : m_nodes)
        appendNew(found, seen, (member.*query)(text).nodes());
    // Assigning m_nodes directly bypasses the constructor, since appendNew has already removed
    // duplicates.
    TWXMLNodeSet result;
    result.m_nodes = std::move(found);
    return result;
}

TWXMLNodeSet TWXMLNodeSet::queryWithXPath(const QString &xpath) const
{
    return queryEach(&TWXMLNode::queryWithXPath, xpath);
}

TWXMLNodeSet TWXMLNodeSet::queryWithCSS(const QString &selector) const
{
    return queryEach(&TWXMLNode::queryWithCSS, selector);
}

TWXMLNodeSet TWXMLNodeSet::query(const QString &expression) const
{
    // Every member uses the same prefix test, so "./a" is evaluated as XPath and "a" as CSS for
    // all members.
    return TWXMLNode::isXPathExpression(expression) ? queryWithXPath(expression) : queryWithCSS(expression);
}
