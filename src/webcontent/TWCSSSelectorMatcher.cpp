#include "webcontent/TWCSSSelectorMatcher.h"

#include "webcontent/TWXMLNodePrivate.h"

#include <QHash>

#include <cstdint>

// Each compound's own test (name and conditions) is left to libxml2: one evaluation of
// ".//compound" per distinct compound lists the elements that pass it, in document order. The walk
// then visits the subtree once in the same order, and a cursor into each list tells whether the
// visited node passed that compound. For each node it keeps which positions of the chains end there
// ("here") and which end at the node or any of its ancestors below the context ("reach"): a
// compound after a descendant combinator needs the position before it in the parent's reach, one
// after a child combinator in the parent's here. A node is selected when the last position of any
// chain ends at it. Each node costs the same whatever the nesting or the number of matches.

namespace {

bool skippedByDescent(const xmlNode *node)
{
    return node->type == XML_DTD_NODE || node->type == XML_ENTITY_DECL;
}

xmlNodePtr walkedFrom(xmlNodePtr node)
{
    while (node && skippedByDescent(node))
        node = node->next;
    return node;
}

// libxml2's descendant axis does not enter entity references (whose children are the declaration).
xmlNodePtr firstWalkedChild(xmlNodePtr node)
{
    if (node->type == XML_ATTRIBUTE_NODE || !node->children || node->children->type == XML_ENTITY_DECL)
        return nullptr;
    return walkedFrom(node->children);
}

struct ChainPosition
{
    qsizetype compound; // index into the distinct compounds
    TWCSSSelector::Combinator combinator;
    bool first;
    bool last;
};

using ChainBits = std::vector<std::uint64_t>;

bool isChainBitSet(const std::uint64_t *bits, qsizetype i)
{
    return (bits[i / 64] >> (i % 64)) & 1U;
}

void setChainBit(std::uint64_t *bits, qsizetype i)
{
    bits[i / 64] |= std::uint64_t(1) << (i % 64);
}

} // namespace

std::optional<std::vector<xmlNodePtr>> TWCSSSelectorMatcher::select(xmlNodePtr context,
                                                                    const TWCSSSelector &selector)
{
    const twxml::XPathEvaluator evaluator(context);
    QHash<QString, qsizetype> compoundIndex;
    std::vector<twxml::XPathObject> passing;
    std::vector<ChainPosition> positions;
    for (const QList<TWCSSSelector::Compound> &chain : selector.chains) {
        for (qsizetype i = 0; i < chain.size(); ++i) {
            auto known = compoundIndex.constFind(chain[i].step);
            if (known == compoundIndex.cend()) {
                twxml::XPathObject result =
                    evaluator.evaluate((QStringLiteral(".//") + chain[i].step).toUtf8());
                if (!result || result->type != XPATH_NODESET)
                    return std::nullopt;
                known = compoundIndex.insert(chain[i].step, qsizetype(passing.size()));
                passing.push_back(std::move(result));
            }
            positions.push_back({*known, chain[i].combinator, i == 0, i == chain.size() - 1});
        }
    }

    const auto compounds = qsizetype(passing.size());
    std::vector<int> cursor(size_t(compounds), 0);
    std::vector<char> passes(size_t(compounds), 0);
    auto passedBy = [&](qsizetype c, xmlNodePtr node) {
        const xmlNodeSetPtr set = passing[size_t(c)]->nodesetval;
        int &at = cursor[size_t(c)];
        if (!set || at >= set->nodeNr || set->nodeTab[at] != node)
            return false;
        ++at;
        return true;
    };

    // Level d of `state` holds here then reach of path[d]; level 0 is the context, where no
    // position ends.
    const size_t words = (positions.size() + 63) / 64;
    ChainBits state(2 * words, 0);
    std::vector<xmlNodePtr> path{context};
    std::vector<xmlNodePtr> selected;
    xmlNodePtr node = (context->type == XML_ATTRIBUTE_NODE) ? nullptr : firstWalkedChild(context);
    while (!path.empty()) {
        if (!node) {
            const xmlNodePtr finished = path.back();
            path.pop_back();
            if (!path.empty())
                node = walkedFrom(finished->next);
            continue;
        }
        const size_t level = path.size();
        if (state.size() < 2 * words * (level + 1))
            state.resize(2 * words * (level + 1));
        const std::uint64_t *parentHere = state.data() + 2 * words * (level - 1);
        const std::uint64_t *parentReach = parentHere + words;
        std::uint64_t *here = state.data() + 2 * words * level;
        std::uint64_t *reach = here + words;
        std::fill(here, here + words, 0);

        bool passesAny = false;
        if (node->type == XML_ELEMENT_NODE) {
            for (qsizetype c = 0; c < compounds; ++c) {
                passes[size_t(c)] = passedBy(c, node);
                passesAny = passesAny || passes[size_t(c)];
            }
        }
        bool isSelected = false;
        if (passesAny) {
            for (qsizetype p = 0; p < qsizetype(positions.size()); ++p) {
                const ChainPosition &position = positions[size_t(p)];
                if (!passes[size_t(position.compound)])
                    continue;
                const bool joined =
                    position.first ||
                    isChainBitSet(position.combinator == TWCSSSelector::Combinator::Child ? parentHere
                                                                                          : parentReach,
                                  p - 1);
                if (joined) {
                    setChainBit(here, p);
                    isSelected = isSelected || position.last;
                }
            }
        }
        for (size_t w = 0; w < words; ++w)
            reach[w] = parentReach[w] | here[w];
        if (isSelected)
            selected.push_back(node);

        if (xmlNodePtr child = firstWalkedChild(node)) {
            path.push_back(node);
            node = child;
        } else {
            node = walkedFrom(node->next);
        }
    }

    for (qsizetype c = 0; c < compounds; ++c) {
        const xmlNodeSetPtr set = passing[size_t(c)]->nodesetval;
        if (set && cursor[size_t(c)] != set->nodeNr)
            return std::nullopt;
    }
    return selected;
}
