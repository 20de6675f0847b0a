// A walk over a libxml2 subtree that visits every element after its descendants (post-order),
// without recursion, so that figures of a subtree can be summed bottom-up in one pass and a visit may
// remove the element it is at.
//
// The extraction's scores depend on figures of whole subtrees (text length, link text, tag counts).
// Reading them per element, as text() or an XPath query from each element would, costs the subtree's
// size every time and so grows with size times depth; summing them here costs one pass.
#pragma once

#include <libxml/tree.h>

#include <type_traits>
#include <vector>

namespace twextraction {

// Walks the subtree under `top` (any kind of node: an element, a document node). For each non-element
// node N it calls leaf(N, acc) with the accumulator of N's parent; for each element E, once all of
// E's children are done, exit(E, accOfE, accOfParent), where accOfParent is null for `top`. `exit`
// must fold accOfE into accOfParent itself (that is what lets it drop an element it removes); it may
// unlink and free E, never anything else. Answers top's accumulator.
template <class Acc, class Leaf, class Exit> Acc foldSubtree(xmlNodePtr top, Leaf &&leaf, Exit &&exit)
{
    struct Frame
    {
        xmlNodePtr node;
        Acc acc;
    };
    std::vector<Frame> stack;
    stack.push_back({top, Acc()});
    xmlNodePtr child =
        top->type == XML_ATTRIBUTE_NODE || top->type == XML_NAMESPACE_DECL ? nullptr : top->children;
    for (;;) {
        while (child) {
            if (child->type == XML_ELEMENT_NODE) {
                stack.push_back({child, Acc()});
                child = child->children;
                continue;
            }
            leaf(child, stack.back().acc);
            child = child->next;
        }
        Frame done = std::move(stack.back());
        stack.pop_back();
        const bool isTop = stack.empty();
        // Taken before the visit, which may free the node.
        xmlNodePtr next = isTop ? nullptr : done.node->next;
        if (done.node->type == XML_ELEMENT_NODE)
            exit(done.node, done.acc, isTop ? nullptr : &stack.back().acc);
        if (isTop)
            return std::move(done.acc);
        child = next;
    }
}

} // namespace twextraction

namespace twextraction {

// Calls f(element) for every element under `top` (and `top` itself when it is one) in document order,
// without recursion. `f` must not change the tree; when it answers a boolean, false ends the walk.
template <class F> void forEachElement(xmlNodePtr top, F &&f)
{
    if (!top)
        return;
    xmlNodePtr node = top;
    for (;;) {
        if (node->type == XML_ELEMENT_NODE) {
            if constexpr (std::is_same_v<std::invoke_result_t<F &, xmlNodePtr>, bool>) {
                if (!f(node))
                    return;
            } else {
                f(node);
            }
        }
        xmlNodePtr child = node->type == XML_ELEMENT_NODE || node == top ? node->children : nullptr;
        if (child) {
            node = child;
            continue;
        }
        while (node != top && !node->next)
            node = node->parent;
        if (node == top)
            return;
        node = node->next;
    }
}

// The document node of the node's tree; null for a node that belongs to no document (a copy), which
// absolute queries do not search.
inline xmlNodePtr documentTop(const xmlNode *node)
{
    return node && node->doc ? reinterpret_cast<xmlNodePtr>(node->doc) : nullptr;
}

// Whether `node` is `of` or one of its ancestors.
inline bool isSelfOrAncestor(const xmlNode *node, const xmlNode *of)
{
    for (const xmlNode *n = of; n; n = n->parent) {
        if (n == node)
            return true;
    }
    return false;
}

} // namespace twextraction
