// An ordered set of node handles: each node appears once, at its first place. Tree edits and queries
// apply to every member in order.
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "webcontent/TWXMLNode.h"

class TWXMLNodeSet
{
public:
    TWXMLNodeSet() = default;
    // Keeps the first handle of each node; later handles of the same node are dropped.
    explicit TWXMLNodeSet(const QList<TWXMLNode> &nodes);
    static TWXMLNodeSet nodeSetWithNodes(const QList<TWXMLNode> &nodes) { return TWXMLNodeSet(nodes); }
    static TWXMLNodeSet emptyNodeSet() { return TWXMLNodeSet(); }

    qsizetype count() const { return m_nodes.size(); }
    bool isEmpty() const { return m_nodes.isEmpty(); }
    const QList<TWXMLNode> &nodes() const { return m_nodes; }
    QList<TWXMLNode> allObjects() const { return m_nodes; }
    TWXMLNode firstObject() const; // a null handle when empty
    // Throws "NSRangeException" for an index outside the set.
    TWXMLNode objectAtIndexedSubscript(qsizetype index) const;
    TWXMLNode operator[](qsizetype index) const { return objectAtIndexedSubscript(index); }
    // Calls the block for each member in order until it sets `stop`.
    void enumerateNodesUsingBlock(
        const std::function<void(const TWXMLNode &node, qsizetype index, bool &stop)> &block) const;

    QList<TWXMLNode>::const_iterator begin() const { return m_nodes.cbegin(); }
    QList<TWXMLNode>::const_iterator end() const { return m_nodes.cend(); }

    // Each member gets its own copy; the answer holds the handles of the inserted copies.
    TWXMLNodeSet appendWithNode(const TWXMLNode &child) const;
    TWXMLNodeSet prependWithNode(const TWXMLNode &child) const;
    TWXMLNodeSet addChildWithNode(const TWXMLNode &child) const;
    TWXMLNodeSet addNextSiblingWithNode(const TWXMLNode &sibling) const;
    TWXMLNodeSet addPreviousSiblingWithNode(const TWXMLNode &sibling) const;
    // XML text is parsed once for all members. When it does not parse, appendWithXMLString answers
    // nothing and the other four an empty set.
    std::optional<TWXMLNodeSet> appendWithXMLString(const QString &xml) const;
    TWXMLNodeSet prependWithXMLString(const QString &xml) const;
    TWXMLNodeSet addChildWithXMLString(const QString &xml) const;
    TWXMLNodeSet addNextSiblingWithXMLString(const QString &xml) const;
    TWXMLNodeSet addPreviousSiblingWithXMLString(const QString &xml) const;
    // Every member, deepest first, so a member nested in another is never touched after its
    // ancestor has freed it.
    void empty() const;
    void remove();

    // The union of the members' results: member order, each node once at its first place.
    TWXMLNodeSet queryWithXPath(const QString &xpath) const;
    TWXMLNodeSet queryWithCSS(const QString &selector) const;
    TWXMLNodeSet query(const QString &expression) const;

    friend bool operator==(const TWXMLNodeSet &a, const TWXMLNodeSet &b) { return a.m_nodes == b.m_nodes; }

private:
    using Placement = TWXMLNode::Placement;
    // Every member is checked before any is edited, so an edit that one member cannot take
    // changes nothing.
    TWXMLNodeSet editEach(Placement placement, const TWXMLNode &argument) const;
    std::optional<TWXMLNodeSet> editEachWithXML(Placement placement, const QString &xml) const;
    TWXMLNodeSet queryEach(TWXMLNodeSet (TWXMLNode::*query)(const QString &) const,
                           const QString &text) const;

    QList<TWXMLNode> m_nodes;
};

size_t qHash(const TWXMLNodeSet &set, size_t seed = 0);
