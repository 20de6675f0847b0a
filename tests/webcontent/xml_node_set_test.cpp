/*
 * Checks the node set type: a set built from nodes keeps each node once, at the place it first
 * appears, and it compares, hashes and indexes by that order. The fixture parses one small
 * document and fetches its a and b elements by XPath before each fixture test, so those tests
 * share the same starting tree. Other tests check that a query on a set unites each member's
 * results, that edits reach each member, and that removing or emptying a set whose members nest
 * never touches nodes already freed.
 */
#include "webcontent/TWXMLDocument.h"

#include "WebContentDocumentsSupport.h"

#include <gtest/gtest.h>

namespace {

class XMLNodeSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tree has one x under a, and an x and a y under b; the counts and paths below depend
        // on exactly this shape.
        document = TWXMLDocument::initWithXMLString(QStringLiteral("<r><a><x/></a><b><x/><y/></b></r>"));
        ASSERT_TRUE(document);
        a = document->queryWithXPath(QStringLiteral("//a")).firstObject();
        b = document->queryWithXPath(QStringLiteral("//b")).firstObject();
    }

    std::unique_ptr<TWXMLDocument> document;
    TWXMLNode a;
    TWXMLNode b;
};

TEST_F(XMLNodeSetTest, EachNodeOnce)
{
    // firstChild gives a second handle to the same element as a, so the set must drop duplicates
    // by the wrapped node and not by handle object; the ASSERT_NE confirms the two handles are
    // distinct objects.
    const TWXMLNode aAgain = document->firstChild();
    ASSERT_NE(&aAgain, &a);
    // Three inputs with one duplicate: the expected count is 2, and a stays at its first place.
    const TWXMLNodeSet set({a, b, aAgain});
    EXPECT_EQ(set.count(), 2);
    EXPECT_EQ(set.allObjects(), QList<TWXMLNode>({a, b}));
    EXPECT_EQ(set.firstObject(), a);
    EXPECT_EQ(set, TWXMLNodeSet({a, b}));
    // Equality depends on order, so {b, a} holds the same nodes but compares unequal.
    EXPECT_NE(set, TWXMLNodeSet({b, a}));
    EXPECT_EQ(qHash(set), qHash(TWXMLNodeSet({a, b})));
    // An empty set equals one built from an empty list, and its firstObject is a null node rather
    // than a throw.
    EXPECT_EQ(TWXMLNodeSet::emptyNodeSet(), TWXMLNodeSet(QList<TWXMLNode>()));
    EXPECT_TRUE(TWXMLNodeSet::emptyNodeSet().firstObject().isNull());
    EXPECT_TRUE(TWXMLNodeSet::emptyNodeSet().allObjects().isEmpty());

    EXPECT_EQ(set[1], b);
    // Index 2 on a two-member set throws a range exception whose message gives the valid bounds 0
    // .. 1.
    expectException([&] { set[2]; }, QStringLiteral("NSRangeException"), QStringLiteral("index 2 beyond bounds [0 .. 1]"));

    QStringList visited;
    set.enumerateNodesUsingBlock([&](const TWXMLNode &node, qsizetype index, bool &stop) {
        visited << QStringLiteral("%1:%2").arg(index).arg(node.tag());
        // Setting stop during the first call ends the enumeration, so only index 0 with tag a is
        // recorded.
        stop = true;
    });
    EXPECT_EQ(visited, QStringList({"0:a"}));
    // The block may change the nodes it is handed.
    set.enumerateNodesUsingBlock([](const TWXMLNode &node, qsizetype, bool &) {
        node.setAttribute(QStringLiteral("seen"), QStringLiteral("1"));
    });
    // Both members got the attribute, so the document-wide query finds exactly 2.
    EXPECT_EQ(document->queryWithXPath(QStringLiteral("//*[@seen]")).count(), 2);
}

TEST_F(XMLNodeSetTest, QueriesUniteMemberResults)
{
    // The document handle joins the set as a third member, with r as its context node.
    const TWXMLNodeSet set({b, a, *document});
    // Member order first, each node at its first place: b's x and y, then a's x.
    const TWXMLNodeSet found = set.queryWithXPath(QStringLiteral("./*/x | ./x | ./y"));
    QStringList paths;
    for (const TWXMLNode &node : found)
        paths << node.parent().tag() + u'/' + node.tag();
    EXPECT_EQ(paths, QStringList({"b/x", "b/y", "a/x"}));
    // The CSS selector x matches x descendants of each member; the duplicate from r collapses,
    // leaving the two x elements.
    EXPECT_EQ(set.queryWithCSS(QStringLiteral("x")).count(), 2);
    // A plain name goes through the CSS converter and .// goes through XPath; both routes find the
    // single y.
    EXPECT_EQ(set.query(QStringLiteral("y")).count(), 1);
    EXPECT_EQ(set.query(QStringLiteral(".//y")).count(), 1);
    // The sibling combinator is unsupported, and the converter's message names the character and
    // its position.
    expectException([&] { set.query(QStringLiteral("x ~ y")); }, QStringLiteral("TWXMLQueryCSSConversionException"),
                    QStringLiteral("Cannot convert CSS into XPath: Unsupported CSS selector: unexpected '~' at "
                                   "position 2 in \"x ~ y\""));
}

TEST_F(XMLNodeSetTest, EditsApplyToEveryMember)
{
    const TWXMLNodeSet set({a, b});
    // appendWithXMLString on a set returns an optional, and value() here relies on the text
    // parsing.
    const TWXMLNodeSet appended = set.appendWithXMLString(QStringLiteral("<n/>")).value();
    ASSERT_EQ(appended.count(), 2);
    EXPECT_NE(appended[0], appended[1]); // each member gets its own copy
    EXPECT_EQ(appended[0].parent(), a);
    EXPECT_EQ(appended[1].parent(), b);
    // The n appended to a is copied to the front of each member, before x in a and before x in b.
    set.prependWithNode(appended[0]);
    set.addNextSiblingWithXMLString(QStringLiteral("<after/>"));
    set.addPreviousSiblingWithXMLString(QStringLiteral("<before/>"));
    set.addChildWithXMLString(QStringLiteral("<c/>"));
    // The expected markup traces every edit: n first and last inside each member, c appended after
    // n, and before and after placed as siblings around a and b.
    EXPECT_EQ(document->xml(), QStringLiteral("<r><before/><a><n/><x/><n/><c/></a><after/><before/><b><n/><x/><y/><n/>"
                                              "<c/></b><after/></r>"));

    // Text that does not parse: nothing for append, an empty set for the other forms.
    EXPECT_FALSE(set.appendWithXMLString(QStringLiteral("<<")).has_value());
    EXPECT_EQ(set.prependWithXMLString(QStringLiteral("<<")).count(), 0);
    EXPECT_EQ(set.addChildWithXMLString(QStringLiteral("<<")).count(), 0);
    EXPECT_EQ(set.addNextSiblingWithXMLString(QStringLiteral("<<")).count(), 0);
    EXPECT_EQ(set.addPreviousSiblingWithXMLString(QStringLiteral("<<")).count(), 0);

    // empty frees every child of each member but keeps the members themselves and their siblings.
    set.empty();
    EXPECT_EQ(document->xml(), QStringLiteral("<r><before/><a/><after/><before/><b/><after/></r>"));
    TWXMLNodeSet removable = document->queryWithXPath(QStringLiteral("//before | //after"));
    // remove needs a non-const set because it also nulls the members' handles, as the next test
    // checks.
    removable.remove();
    EXPECT_EQ(document->xml(), QStringLiteral("<r><a/><b/></r>"));
}

TEST(XMLNodeSet, NestedMembersAreRemovedAndEmptiedSafely)
{
    // A set may hold a node together with its descendants (any "//" query does): handling the
    // ancestor first must not leave the set to touch the freed descendants afterwards.
    for (const bool outerFirst : {true, false}) {
        SCOPED_TRACE(outerFirst ? "outer first" : "inner first");
        // d1 holds d2 (which holds x) and the text t; d3 stands beside d1.
        const char *xml = "<r><d n='1'><d n='2'><x/></d>t</d><d n='3'/></r>";

        const auto removing = TWXMLDocument::initWithXMLString(QString::fromUtf8(xml));
        ASSERT_TRUE(removing);
        const TWXMLNode outer = removing->firstChild();
        const TWXMLNode inner = outer.firstChild();
        // The n attribute of d2 is a third member, nested inside inner.
        const TWXMLNode attribute = removing->queryWithXPath(QStringLiteral("//d[@n='2']/@n")).firstObject();
        // Both orders are run: with outer first, inner and its attribute are freed along with
        // outer before the set reaches them.
        TWXMLNodeSet doomed(outerFirst ? QList<TWXMLNode>{outer, attribute, inner}
                                       : QList<TWXMLNode>{inner, attribute, outer});
        doomed.remove();
        // Only d3 is left.
        EXPECT_EQ(removing->xml(), QStringLiteral("<r><d n=\"3\"/></r>"));
        // Every member handle, including the ones freed as descendants, ends up null.
        for (const TWXMLNode &member : doomed)
            EXPECT_TRUE(member.isNull());

        const auto emptying = TWXMLDocument::initWithXMLString(QString::fromUtf8(xml));
        ASSERT_TRUE(emptying);
        const TWXMLNodeSet all = emptying->queryWithXPath(QStringLiteral("//d"));
        // all lists d1, d2, d3 in document order; the inner-first case swaps d1 and d2.
        const TWXMLNodeSet cleared(outerFirst ? all.allObjects() : QList<TWXMLNode>{all[1], all[0], all[2]});
        cleared.empty();
        // Emptying d1 frees d2 with it, while d3 had no children, so d1 keeps its attribute and
        // both d1 and d3 remain as empty elements.
        EXPECT_EQ(emptying->xml(), QStringLiteral("<r><d n=\"1\"/><d n=\"3\"/></r>"));
    }
}

} // namespace
