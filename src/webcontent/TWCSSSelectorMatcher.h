// Evaluates a converted CSS selector over a node's subtree in one walk, in place of libxml2's
// evaluation of its XPath text, for selectors that join compounds by descent.
#pragma once

#include "webcontent/TWCSSSelectorConverter.h"

#include <libxml/tree.h>

#include <optional>
#include <vector>

class TWCSSSelectorMatcher
{
public:
    // The elements below `context` that the selector's XPath selects, in the order libxml2 gives
    // them (document order, each once). Nothing when libxml2 did not evaluate a compound, or when
    // the tree holds nodes the walk does not reach in libxml2's order; the caller then evaluates
    // the XPath text itself.
    static std::optional<std::vector<xmlNodePtr>> select(xmlNodePtr context, const TWCSSSelector &selector);
};
