/*
 * Checks the single node handle over libxml2 nodes: how query routes an expression to XPath or to
 * the CSS converter, reading text and markup, element-only traversal, identity, attributes and
 * every kind of structural edit. The helpers xmlDocument and first parse text and take the first
 * XPath match, and most tests then compare the serialized markup. Misuse is checked through
 * expectException with an exception name and reason, and edits that throw are also checked to
 * leave the document unchanged. Several tests guard memory rules: inserts copy their argument, a
 * document's root is never freed, and namespace nodes from XPath are never wrapped.
 */
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWXMLDocument.h"

#include "WebContentDocumentsSupport.h"

#include <gtest/gtest.h>

namespace {

// Attribute setters with a missing name or value throw under the second name below; every other
// misuse, including removing an attribute with no name, throws under this one.
const QString kNodeException = QStringLiteral("TWXMLNodeException");
const QString kAttributeException = QStringLiteral("TWXMLNode Error");

// A parse failure is reported as a test failure that quotes the text, and the null pointer is
// still returned, so callers ASSERT on it before use.
std::unique_ptr<TWXMLDocument> xmlDocument(const char *text)
{
    auto document = TWXMLDocument::initWithXMLString(QString::fromUtf8(text));
    EXPECT_TRUE(document) << text;
    return document;
}

// Returns a null node when nothing matches, since firstObject of an empty set is null.
TWXMLNode first(const TWXMLNode &context, const char *xpath)
{
    return context.queryWithXPath(QString::fromUtf8(xpath)).firstObject();
}

TEST(XMLNode, QueryRoutesByPrefix)
{
    const struct
    {
        const char *expression;
        bool xpath;
    } cases[] = {
        {"//p", true},    {"/r", true},     {"./p", true},       {"../r", true}, {"p", false},
        {".note", false}, {"r > p", false}, {"child::p", false}, {"#x", false},  {".", false},
    };
    // By these cases only a leading '/', './' or '../' marks XPath; '.', '.note', 'p' and an axis
    // such as 'child::p' all go to CSS.
    for (const auto &c : cases)
        EXPECT_EQ(TWXMLNode::isXPathExpression(QString::fromUtf8(c.expression)), c.xpath) << c.expression;

    const auto document = xmlDocument("<r><p id='x'/><s><p/></s></r>");
    const TWXMLNode s = first(*document, "//s");
    EXPECT_EQ(document->query(QStringLiteral("//p")).count(), 2);
    // ../p from s goes up to r and finds the p with id x, not the p inside s.
    EXPECT_EQ(s.query(QStringLiteral("../p")).firstObject().attribute(QStringLiteral("id")),
              QStringLiteral("x"));
    EXPECT_EQ(s.query(QStringLiteral("./p")).count(), 1);
    // Through the CSS converter: descendants of the context node.
    EXPECT_EQ(document->query(QStringLiteral("p")).count(), 2);
    EXPECT_EQ(document->query(QStringLiteral("r > p")).count(), 0); // r is the context node, not below it
    EXPECT_EQ(document->query(QStringLiteral("s > p")).count(), 1);
    // An axis expression starting with a letter is not XPath to query: it goes to the CSS converter.
    expectException(
        [&] { document->query(QStringLiteral("child::p")); },
        QStringLiteral("TWXMLQueryCSSConversionException"),
        QStringLiteral("Cannot convert CSS into XPath: Unsupported CSS selector: unexpected ':' at "
                       "position 5 in \"child::p\""));
    // The converter is made on the first CSS query and kept.
    const auto converter = document->cssConverter();
    ASSERT_TRUE(converter);
    document->query(QStringLiteral("s"));
    EXPECT_EQ(document->cssConverter(), converter);
}

TEST(XMLNode, ReadingAndInnerMarkup)
{
    const auto document = TWHTMLDocument::initWithHTMLString(
        QStringLiteral("<body><p class=\"c\">Tom &amp; Jerry<i>&lt;3</i><!--n--></p></body>"));
    ASSERT_TRUE(document);
    const TWXMLNode p = first(*document, "//p");
    EXPECT_EQ(p.tag(), QStringLiteral("p"));
    // text joins all descendant text with entities decoded and leaves out the comment.
    EXPECT_EQ(p.text(), QStringLiteral("Tom & Jerry<3"));
    // Text children are written as their text, not re-escaped; other children as markup.
    EXPECT_EQ(p.innerXml(), QStringLiteral("Tom & Jerry<i>&lt;3</i><!--n-->"));
    EXPECT_EQ(p.innerHtml(), QStringLiteral("Tom & Jerry<i>&lt;3</i><!--n-->"));
    // xml and html serialize the node itself, so its text is escaped again and its attribute is
    // written out.
    EXPECT_EQ(p.xml(), QStringLiteral("<p class=\"c\">Tom &amp; Jerry<i>&lt;3</i><!--n--></p>"));
    EXPECT_EQ(p.html(), QStringLiteral("<p class=\"c\">Tom &amp; Jerry<i>&lt;3</i><!--n--></p>"));

    // appendWithXMLString returns the inserted node, here an element with no children, whose text
    // and inner markup are empty but not null.
    const TWXMLNode emptyElement = p.appendWithXMLString(QStringLiteral("<b/>"));
    EXPECT_EQ(emptyElement.text(), QStringLiteral(""));
    EXPECT_EQ(emptyElement.innerXml(), QStringLiteral(""));

    // A default handle wraps no node: every reader returns a null string and queries return an
    // empty set.
    const TWXMLNode none;
    EXPECT_TRUE(none.tag().isNull());
    EXPECT_TRUE(none.text().isNull());
    EXPECT_TRUE(none.xml().isNull());
    EXPECT_TRUE(none.innerXml().isNull());
    EXPECT_TRUE(none.uniqueKey().isNull());
    EXPECT_TRUE(none.attribute(QStringLiteral("a")).isNull());
    EXPECT_EQ(none.queryWithXPath(QStringLiteral("//p")).count(), 0);
}

TEST(XMLNode, ReadableTextKeepsBlocksApart)
{
    const struct
    {
        const char *body;
        const char *text;
    } cases[] = {
        {"<h1>A walk by the river</h1><p>The path follows the water.</p>",
         "A walk by the river\nThe path follows the water."},
        {"<div><h2>From the walk</h2><p>The <b>stepping stones</b> are slippery.</p></div>",
         "From the walk\nThe stepping stones are slippery."},
        {"<ul><li>boots</li><li>a map</li></ul>after", "boots\na map\nafter"},
        {"first line<br>second line", "first line\nsecond line"},
        {"<table><tr><td>one</td><td>two</td></tr><tr><th>three</th></tr></table>", "one two\nthree"},
        {"\n  <p>\n    Indented\n    source  text\n  </p>\n  <p>next</p>\n", "Indented source text\nnext"},
        {"<p>in <i>one</i> <b>line</b></p>", "in one line"},
        {"<pre>keeps\n  its   lines</pre><p>then</p>", "keeps\n  its   lines\nthen"},
        {"<p></p><div><p></p></div>", ""},
        {"<p>seen<script>var unseen = 1;</script></p><style>p { color: red }</style><template>no</template>",
         "seen"},
        {"<p>a<!-- note -->b &amp; 10&#160;km</p>", "ab & 10 km"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const auto document = TWHTMLDocument::initWithHTMLString(
            QStringLiteral("<html><body>%1</body></html>").arg(QString::fromUtf8(c.body)));
        ASSERT_TRUE(document);
        // readableText puts a newline between blocks such as headings, paragraphs, list items,
        // table rows and br, a space between table cells, collapses source whitespace outside pre,
        // decodes entities, and drops script, style, template and comments.
        EXPECT_EQ(first(*document, "//body").readableText(), QString::fromUtf8(c.text));
    }
    // A null handle gives a null string, unlike a body of empty paragraphs, which gives an empty
    // one.
    EXPECT_TRUE(TWXMLNode().readableText().isNull());
}

TEST(XMLNode, SettingTagAndText)
{
    const auto document = xmlDocument("<r><p>old<i>x</i></p></r>");
    TWXMLNode p = first(*document, "//p");
    // setTag renames p in place; its old children stay until setText replaces them all with one
    // text node.
    p.setTag(QStringLiteral("div"));
    // Text is stored as written: markup characters are not read as references or tags.
    p.setText(QStringLiteral("Tom & Jerry <x> &amp;"));
    EXPECT_EQ(p.text(), QStringLiteral("Tom & Jerry <x> &amp;"));
    // Serializing escapes &, < and >, so the written &amp; comes out as &amp;amp;.
    EXPECT_EQ(document->xml(), QStringLiteral("<r><div>Tom &amp; Jerry &lt;x&gt; &amp;amp;</div></r>"));
    // After setText the element's only child is a text node, wrapped here straight from the
    // libxml2 pointer; setting that node's text changes what the element reads.
    const TWXMLNode text = TWXMLNode::nodeWithXMLNode(p.node()->children);
    text.setText(QStringLiteral("a & b"));
    EXPECT_EQ(p.text(), QStringLiteral("a & b"));
}

TEST(XMLNode, ElementOnlyTraversal)
{
    // The text, comment and tail around a and b must be skipped by each traversal call below.
    const auto document = xmlDocument("<r>lead<a/>mid<!--c--><b><c/></b>tail</r>");
    EXPECT_EQ(document->firstChild().tag(), QStringLiteral("a"));
    const TWXMLNodeSet children = document->children();
    ASSERT_EQ(children.count(), 2);
    EXPECT_EQ(children[0].tag(), QStringLiteral("a"));
    EXPECT_EQ(children[1].tag(), QStringLiteral("b"));
    // nextSibling and previousSibling step over the text and comment between a and b, and return
    // null past the last or first element.
    EXPECT_EQ(children[0].nextSibling(), children[1]);
    EXPECT_EQ(children[1].previousSibling(), children[0]);
    EXPECT_TRUE(children[1].nextSibling().isNull());
    EXPECT_TRUE(children[0].previousSibling().isNull());
    EXPECT_EQ(children[1].firstChild().parent(), children[1]);
    EXPECT_TRUE(children[0].firstChild().isNull());
    // Above the root element is the document node; above that, nothing.
    const TWXMLNode top = document->parent();
    // The root element's parent is the libxml2 document node, the same address as doc() seen as a
    // node.
    EXPECT_EQ(top.node(), reinterpret_cast<xmlNodePtr>(document->doc()));
    EXPECT_TRUE(top.parent().isNull());
    // The document node's firstChild is the root element, equal to the document's own handle.
    EXPECT_EQ(top.firstChild(), *document);
    EXPECT_TRUE(top.attributeNames().isEmpty());
    EXPECT_EQ(TWXMLNode().children().count(), 0);
}

TEST(XMLNode, UniqueKeyIsTheFullAddress)
{
    const auto document = xmlDocument("<r><a/></r>");
    const TWXMLNode a1 = first(*document, "//a");
    const TWXMLNode a2 = document->firstChild();
    EXPECT_EQ(a1.uniqueKey(), a2.uniqueKey());
    // The key is the node pointer written in lower-case hexadecimal, with no prefix or padding.
    EXPECT_EQ(a1.uniqueKey(), QString::number(quintptr(a1.node()), 16));
    // The document handle wraps r, a different node, so its key differs.
    EXPECT_NE(a1.uniqueKey(), document->uniqueKey());
    EXPECT_EQ(a1, a2);
    // Handles compare and hash by the wrapped node, so two handles reached by different paths are
    // equal and hash alike.
    EXPECT_EQ(qHash(a1), qHash(a2));
}

TEST(XMLNode, EditsInsertCopies)
{
    const auto target = xmlDocument("<r><!--c1--><!--c2--></r>");
    auto source = xmlDocument("<s><item n='1'><sub/></item></s>");
    const TWXMLNode item = source->firstChild();

    // Prepending to an element that holds only comments puts the copy after them.
    const TWXMLNode prepended = target->prependWithNode(item);
    EXPECT_EQ(target->xml(), QStringLiteral("<r><!--c1--><!--c2--><item n=\"1\"><sub/></item></r>"));
    EXPECT_NE(prepended.node(), item.node());
    // The copy's doc pointer is the target document, so it lives and dies with the target and not
    // with source.
    EXPECT_EQ(prepended.node()->doc, target->doc());
    EXPECT_EQ(prepended.parent(), *target);
    // The argument stays where it was.
    EXPECT_EQ(source->xml(), QStringLiteral("<s><item n=\"1\"><sub/></item></s>"));

    prepended.addNextSiblingWithXMLString(QStringLiteral("<next/>"));
    prepended.addPreviousSiblingWithXMLString(QStringLiteral("<prev/>"));
    target->appendWithXMLString(QStringLiteral("<last/>"));
    target->addChildWithXMLString(QStringLiteral("<child/>"));
    target->prependWithXMLString(QStringLiteral("<first/>"));
    // prev and next go around item; last and child both append at the end in call order; first
    // goes before prev, since the comments are skipped and prev is then the first element child.
    EXPECT_EQ(target->xml(),
              QStringLiteral("<r><!--c1--><!--c2--><first/><prev/><item n=\"1\"><sub/></item><next/>"
                             "<last/><child/></r>"));

    // Prepending goes before the first text or element child.
    const auto withText = xmlDocument("<r><!--c-->text<e/></r>");
    withText->prependWithXMLString(QStringLiteral("<x/>"));
    EXPECT_EQ(withText->xml(), QStringLiteral("<r><!--c--><x/>text<e/></r>"));

    // The copy belongs to the target: it survives the source document.
    source.reset();
    EXPECT_EQ(first(*target, "//item/sub").parent().attribute(QStringLiteral("n")), QStringLiteral("1"));

    // XML text that does not parse inserts nothing.
    EXPECT_TRUE(target->appendWithXMLString(QStringLiteral("not xml")).isNull());
    EXPECT_TRUE(target->prependWithXMLString(QStringLiteral("")).isNull());
}

TEST(XMLNode, InsertedTextMergesIntoItsNeighbour)
{
    const auto document = xmlDocument("<r>a</r>");
    const TWXMLNode text = TWXMLNode::nodeWithXMLNode(document->node()->children);
    // Inserts copy their argument, so appending r's own text child doubles the text instead of
    // moving it.
    const TWXMLNode inserted = document->appendWithNode(text);
    // libxml2 joins adjacent text; the answer is the node that now holds it.
    EXPECT_EQ(inserted.text(), QStringLiteral("aa"));
    EXPECT_EQ(document->xml(), QStringLiteral("<r>aa</r>"));
}

TEST(XMLNode, EmptyAndRemove)
{
    const auto document = xmlDocument("<r><a>t<b/><!--c--></a><c/></r>");
    const TWXMLNode a = first(*document, "//a");
    // empty frees every child of a, whether text, element or comment, leaving a as an empty
    // element.
    a.empty();
    EXPECT_EQ(document->xml(), QStringLiteral("<r><a/><c/></r>"));
    TWXMLNode c = first(*document, "//c");
    c.remove();
    // remove nulls the handle it was called on.
    EXPECT_TRUE(c.isNull());
    EXPECT_EQ(document->xml(), QStringLiteral("<r><a/></r>"));
    // With the handle null, a second remove throws instead of freeing the node twice.
    expectException([&] { c.remove(); }, kNodeException, QStringLiteral("Cannot remove a nil node"));
}

TEST(XMLNode, MisuseThrowsNamedExceptions)
{
    // The namespace declaration on r is reached at the end of the cases as an nsDef pointer.
    const auto document = xmlDocument("<r xmlns:x='urn:x'><a/></r>");
    const TWXMLNode a = first(*document, "//a");
    TWXMLNode none;
    // A default QString is null; it is passed wherever a case leaves an argument missing.
    const QString null;
    const QString name = QStringLiteral("n");
    const QString value = QStringLiteral("v");
    const struct
    {
        const char *what;
        std::function<void()> call;
        QString name;
        const char *reason;
    } cases[] = {
        // Setting an attribute checks name, then value, then the node.
        {"set: everything missing", [&] { none.setAttribute(null, null); }, kAttributeException,
         "Attribute name cannot be nil"},
        {"set: no name", [&] { a.setAttribute(null, value); }, kAttributeException,
         "Attribute name cannot be nil"},
        {"set: no value, no node", [&] { none.setAttribute(name, null); }, kAttributeException,
         "Attribute value cannot be nil"},
        {"set: no value", [&] { a.setAttribute(name, QStringLiteral("x"), null); }, kAttributeException,
         "Attribute value cannot be nil"},
        {"set: no node", [&] { none.setAttribute(name, value); }, kNodeException,
         "Cannot set attribute of a nil node"},
        {"set by subscript: no value", [&] { a.setObject(null, name); }, kAttributeException,
         "Attribute value cannot be nil"},
        // Removing one checks the node first, then the name.
        {"remove: no node, no name", [&] { none.removeAttribute(null); }, kNodeException,
         "Cannot remove attribute from a nil node"},
        {"remove: no name", [&] { a.removeAttribute(null); }, kNodeException, "Attribute name cannot be nil"},
        {"append to nothing", [&] { none.appendWithNode(a); }, kNodeException, "cannot append to nil node"},
        {"append nothing", [&] { a.appendWithNode(none); }, kNodeException, "child node cannot be nil"},
        {"add child to nothing", [&] { none.addChildWithNode(none); }, kNodeException,
         "cannot append to nil node"},
        {"prepend to nothing", [&] { none.prependWithNode(a); }, kNodeException,
         "cannot prepend to nil node"},
        {"prepend nothing", [&] { a.prependWithNode(none); }, kNodeException, "child node cannot be nil"},
        {"next sibling of nothing", [&] { none.addNextSiblingWithNode(a); }, kNodeException,
         "cannot add sibling to nil node"},
        {"previous sibling of nothing", [&] { none.addPreviousSiblingWithNode(a); }, kNodeException,
         "cannot add sibling to nil node"},
        {"next sibling nothing", [&] { a.addNextSiblingWithNode(none); }, kNodeException,
         "child node cannot be nil"},
        {"previous sibling nothing", [&] { a.addPreviousSiblingWithNode(none); }, kNodeException,
         "child node cannot be nil"},
        {"append XML to nothing", [&] { none.appendWithXMLString(QStringLiteral("<x/>")); }, kNodeException,
         "cannot append to nil node"},
        {"empty nothing", [&] { none.empty(); }, kNodeException, "Cannot empty a nil node"},
        {"remove nothing", [&] { none.remove(); }, kNodeException, "Cannot remove a nil node"},
        {"remove a namespace",
         [&] { TWXMLNode::nodeWithXMLNode(reinterpret_cast<xmlNodePtr>(document->node()->nsDef)).remove(); },
         kNodeException, "Cannot remove a namespace"},
    };
    // Each case must throw the listed exception name and reason; SCOPED_TRACE labels any failure
    // with the case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectException(c.call, c.name, QString::fromUtf8(c.reason));
    }
    // No failing call changed the document, including r's namespace declaration.
    EXPECT_EQ(document->xml(), QStringLiteral("<r xmlns:x=\"urn:x\"><a/></r>"));
}

// An attribute's handle: libxml2's XPath answers attribute nodes.
TWXMLNode attributeNode(const TWXMLNode &context, const char *xpath)
{
    // Fails the test unless the match is an attribute node, but returns it either way.
    const TWXMLNode node = first(context, xpath);
    EXPECT_TRUE(!node.isNull() && node.node()->type == XML_ATTRIBUTE_NODE) << xpath;
    return node;
}

TEST(XMLNode, EditsThatMakeNoSenseThrowAndChangeNothing)
{
    const auto document = xmlDocument("<r><e a='1' b='2'>text<!--c--></e><f/></r>");
    const TWXMLNode e = first(*document, "//e");
    const TWXMLNode f = first(*document, "//f");
    const TWXMLNode a = attributeNode(*document, "//e/@a");
    const TWXMLNode text = first(*document, "//e/text()");
    const TWXMLNode comment = first(*document, "//e/comment()");
    const TWXMLNode documentNode = document->parent();
    // copy gives a detached element with no parent, used by the sibling case that needs one.
    const TWXMLNode detached = f.copy();
    // Each failing edit is compared against this markup to show the document did not change.
    const QString before = document->xml();
    const struct
    {
        const char *what;
        std::function<void()> edit;
        const char *reason;
    } cases[] = {
        {"an element before an attribute", [&] { a.addPreviousSiblingWithNode(f); },
         "Only attributes go among attributes"},
        {"XML text after an attribute", [&] { a.addNextSiblingWithXMLString(QStringLiteral("<i>s</i>")); },
         "Only attributes go among attributes"},
        {"an attribute after an element", [&] { f.addNextSiblingWithNode(a); },
         "An attribute cannot go among content"},
        {"into an attribute", [&] { a.appendWithNode(f); }, "Cannot insert into a node of this kind"},
        {"into text", [&] { text.appendWithNode(f); }, "Cannot insert into a node of this kind"},
        {"into a comment", [&] { comment.prependWithNode(text); }, "Cannot insert into a node of this kind"},
        {"a document", [&] { f.appendWithNode(documentNode); }, "Cannot insert a node of this kind"},
        {"beside the document", [&] { documentNode.addNextSiblingWithNode(f); },
         "Cannot add a sibling to a node without parent"},
        {"beside a detached copy", [&] { detached.addPreviousSiblingWithNode(f); },
         "Cannot add a sibling to a node without parent"},
        {"text beside the root", [&] { document->addNextSiblingWithNode(text); },
         "A document holds only elements, comments and processing instructions"},
        {"a node set with one member that cannot take it",
         [&] {
             // f and e could take the text but a cannot; since the document is unchanged after the
             // throw, the set checks every member before inserting anywhere.
             TWXMLNodeSet({f, e, a}).appendWithNode(text);
         },
         "Cannot insert into a node of this kind"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case throws the node exception with its reason and leaves the markup exactly as
        // before.
        expectException(c.edit, kNodeException, QString::fromUtf8(c.reason));
        EXPECT_EQ(document->xml(), before);
    }
    // The detached copy is unchanged too.
    EXPECT_EQ(detached.xml(), QStringLiteral("<f/>"));
}

// The document reads its root element for as long as it lives, so no handle may free it: neither
// removing it (or what holds it) nor emptying the node that holds it.
TEST(XMLNode, EditsNeverFreeTheDocumentsRoot)
{
    // The fragment document's handle wraps the first p, which is also the root the document reads,
    // as the ASSERT_EQ confirms.
    const auto fragment =
        TWHTMLDocument::initWithHTMLFragmentString(QStringLiteral("<p>a<b>x</b></p><p>b</p>"));
    ASSERT_TRUE(fragment);
    const TWXMLNode root = first(*fragment, "//p");
    ASSERT_EQ(root, *fragment);
    const TWXMLNode b = first(*fragment, "//b");
    // The second p is a sibling of the root and not the root itself, so removing it is allowed
    // later.
    const TWXMLNode second = fragment->nextSibling();
    const auto full = xmlDocument("<r><e/></r>");
    const QString before = fragment->html();
    const struct
    {
        const char *what;
        std::function<void()> edit;
        const char *reason;
    } cases[] = {
        {"the root through another handle", [&] { TWXMLNode(root).remove(); },
         "Cannot remove a document's root"},
        {"the root through the document", [&] { fragment->remove(); }, "Cannot remove a document's root"},
        {"the root among other members",
         [&] {
             // The root comes last, yet the whole remove throws before b or second is freed, as
             // the markup check shows.
             TWXMLNodeSet({b, second, root}).remove();
         },
         "Cannot remove a document's root"},
        {"the root of a whole document", [&] { first(*full, "/r").remove(); },
         "Cannot remove a document's root"},
        {"the node that holds the root", [&] { fragment->parent().empty(); },
         "Cannot empty the node that holds a document's root"},
        {"a parent beside its child", [&] { b.addPreviousSiblingWithNode(b.parent()); },
         "Cannot add an ancestor as a sibling"},
        {"the root beside a descendant", [&] { b.addNextSiblingWithNode(*fragment); },
         "Cannot add an ancestor as a sibling"},
        {"an ancestor beside a node set member",
         [&] {
             TWXMLNodeSet({second, b}).addNextSiblingWithNode(root);
         },
         "Cannot add an ancestor as a sibling"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectException(c.edit, kNodeException, QString::fromUtf8(c.reason));
        // A freed root would be read here.
        EXPECT_EQ(fragment->html(), before);
        // full's root r must also survive its own case.
        EXPECT_EQ(full->xml(), QStringLiteral("<r><e/></r>"));
    }
    // What is not the root still goes, and a copy of a node beside itself is no ancestor.
    b.addNextSiblingWithNode(b);
    EXPECT_EQ(root.html(), QStringLiteral("<p>a<b>x</b><b>x</b></p>"));
    // Removing second is allowed; fragment's html serializes only the root p, so it does not show.
    TWXMLNode(second).remove();
    // Emptying r is allowed because r only holds e; r itself, the root, stays.
    first(*full, "//e").parent().empty();
    EXPECT_EQ(fragment->html(), QStringLiteral("<p>a<b>x</b><b>x</b></p>"));
    EXPECT_EQ(full->xml(), QStringLiteral("<r/>"));
}

TEST(XMLNode, AttributeEditsKeepEveryHandleValid)
{
    const auto document = xmlDocument("<r><e a='1' b='2'/><f a='9' c='3'/></r>");
    const TWXMLNode e = first(*document, "//e");
    const TWXMLNode a = attributeNode(*document, "//e/@a");
    const TWXMLNode b = attributeNode(*document, "//e/@b");
    const TWXMLNode fa = attributeNode(*document, "//f/@a");
    const TWXMLNode fc = attributeNode(*document, "//f/@c");

    // An attribute beside itself, or appended to its own element, is already there.
    EXPECT_EQ(a.addNextSiblingWithNode(a), a);
    EXPECT_EQ(e.appendWithNode(a), a);
    EXPECT_EQ(a.text(), QStringLiteral("1"));
    // One of the same name from elsewhere gives its value to the one that is there.
    EXPECT_EQ(b.addPreviousSiblingWithNode(fa), a);
    EXPECT_EQ(a.text(), QStringLiteral("9"));
    EXPECT_EQ(fa.text(), QStringLiteral("9"));
    // A new one goes where it was put.
    const TWXMLNode c = a.addNextSiblingWithNode(fc);
    EXPECT_EQ(c.parent(), e);
    EXPECT_EQ(e.attributeNames(), QStringList({"a", "c", "b"}));
    // An element child is added first, so the attribute prepend below must still go among the
    // attributes and not before x.
    e.prependWithXMLString(QStringLiteral("<x/>"));
    const auto other = xmlDocument("<o z='0' y='8'/>");
    e.prependWithNode(attributeNode(*other, "//@y"));
    e.appendWithNode(attributeNode(*other, "//@z"));
    // Prepending an attribute puts it first among the attributes, and appending puts it last.
    EXPECT_EQ(e.attributeNames(), QStringList({"y", "a", "c", "b", "z"}));
    EXPECT_EQ(document->xml(), QStringLiteral("<r><e y=\"8\" a=\"9\" c=\"3\" b=\"2\" z=\"0\"><x/></e>"
                                              "<f a=\"9\" c=\"3\"/></r>"));
    // All five are real attribute nodes that XPath reaches from a fresh handle.
    EXPECT_EQ(first(*document, "//e").queryWithXPath(QStringLiteral("@*")).count(), 5);
}

TEST(XMLNode, Attributes)
{
    const auto document = xmlDocument("<r xmlns:x='urn:x'><e b='1' x:a='2' c='3'/></r>");
    const TWXMLNode e = document->firstChild();
    // attributeNames gives local names without prefix, in document order.
    EXPECT_EQ(e.attributeNames(), QStringList({"b", "a", "c"}));
    EXPECT_EQ(e.attribute(QStringLiteral("b")), QStringLiteral("1"));
    EXPECT_EQ(e.objectForKeyedSubscript(QStringLiteral("c")), QStringLiteral("3"));
    // Here the second argument is a namespace URI, while setAttribute's middle argument is a
    // prefix.
    EXPECT_EQ(e.attribute(QStringLiteral("a"), QStringLiteral("urn:x")), QStringLiteral("2"));
    EXPECT_TRUE(e.attribute(QStringLiteral("missing")).isNull());

    e.setAttribute(QStringLiteral("b"), QStringLiteral("<&\">"));
    e.setObject(QStringLiteral("4"), QStringLiteral("d"));
    // A namespace argument is a prefix in scope; an unknown one sets the attribute without namespace.
    e.setAttribute(QStringLiteral("f"), QStringLiteral("x"), QStringLiteral("5"));
    e.setAttribute(QStringLiteral("g"), QStringLiteral("nosuch"), QStringLiteral("6"));
    EXPECT_EQ(e.attribute(QStringLiteral("b")), QStringLiteral("<&\">"));
    EXPECT_EQ(e.attribute(QStringLiteral("f"), QStringLiteral("urn:x")), QStringLiteral("5"));
    // f was resolved from the prefix x and written as x:f; g has no prefix; b's value is escaped
    // on output.
    EXPECT_EQ(e.xml(),
              QStringLiteral("<e b=\"&lt;&amp;&quot;&gt;\" x:a=\"2\" c=\"3\" d=\"4\" x:f=\"5\" g=\"6\"/>"));

    e.removeAttribute(QStringLiteral("c"));
    e.removeAttribute(QStringLiteral("a"), QStringLiteral("urn:x"));
    // Removing an attribute that is not there is silent.
    e.removeAttribute(QStringLiteral("missing"));
    EXPECT_EQ(e.attributeNames(), QStringList({"b", "d", "f", "g"}));
    // A new element parsed from XML text has no attributes.
    EXPECT_TRUE(
        document->firstChild().appendWithXMLString(QStringLiteral("<n/>")).attributeNames().isEmpty());
}

TEST(XMLNode, RemoveNamespaces)
{
    const auto document = xmlDocument(
        "<r xmlns='urn:a' xmlns:x='urn:x'><x:e x:a='1' b='2'><f xmlns:y='urn:y'><y:g/></f></x:e></r>");
    // With urn:a as the default namespace, the unprefixed XPath //e matches nothing.
    EXPECT_EQ(document->queryWithXPath(QStringLiteral("//e")).count(), 0);
    document->removeNamespaces();
    // Prefixes and declarations go from every element and attribute, descendants included, so the
    // plain path then matches.
    EXPECT_EQ(document->xml(), QStringLiteral("<r><e a=\"1\" b=\"2\"><f><g/></f></e></r>"));
    EXPECT_EQ(document->queryWithXPath(QStringLiteral("//e/f/g")).count(), 1);
    TWXMLNode().removeNamespaces(); // nothing to do
}

TEST(XMLNode, XPathQueries)
{
    const auto document = xmlDocument("<r><d><p>1</p></d><p>2</p></r>");
    const TWXMLNode d = first(*document, "//d");
    EXPECT_EQ(d.queryWithXPath(QStringLiteral(".//p")).count(), 1);
    EXPECT_EQ(d.queryWithXPath(QStringLiteral("//p")).count(), 2); // absolute paths cover the document
    EXPECT_EQ(document->queryWithXPath(QStringLiteral("//p/text()")).firstObject().text(),
              QStringLiteral("1"));
    EXPECT_EQ(document->queryWithXPath(QStringLiteral("count(//p)")).count(), 0); // not a node set
    // An empty expression gives an empty set without recording an error.
    EXPECT_EQ(document->queryWithXPath(QString()).count(), 0);
    EXPECT_TRUE(TWXMLNode::lastError().isNull());
    EXPECT_EQ(document->queryWithXPath(QStringLiteral("//[")).count(), 0);
    // lastError holds the failure of the most recent query, with its libxml2 error domain in
    // userInfo as a string.
    EXPECT_EQ(TWXMLNode::lastError().userInfo.value(QStringLiteral("domain")), QStringLiteral("12")); // XPath
    // A later query clears the error of the earlier one.
    document->queryWithXPath(QStringLiteral("//p"));
    EXPECT_TRUE(TWXMLNode::lastError().isNull());
}

TEST(XMLNode, NamespaceNodesAreNotHandedOut)
{
    const auto document = xmlDocument("<r xmlns:x='urn:x'><a/></r>");
    // libxml2 answers namespace nodes as copies that die with the result: they must not be wrapped.
    const TWXMLNodeSet found = document->queryWithXPath(QStringLiteral("//a | //namespace::*"));
    // Only the element comes back; the namespace nodes in the union are dropped from the set.
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found.firstObject().tag(), QStringLiteral("a"));
}

TEST(XMLNode, CopyBelongsToNoDocument)
{
    auto document = TWHTMLDocument::initWithHTMLString(QStringLiteral("<div id='d'><p>a</p><p>b</p></div>"));
    ASSERT_TRUE(document);
    const TWXMLNode div = first(*document, "//div");
    const TWXMLNode copy = div.copy();
    // A copy reports shouldFreeNode as true.
    EXPECT_TRUE(copy.shouldFreeNode());
    EXPECT_NE(copy.node(), div.node());
    // The copy has no document, which the queries below depend on.
    EXPECT_EQ(copy.node()->doc, nullptr);
    EXPECT_EQ(copy.xml(), div.xml());
    EXPECT_EQ(copy.html(), div.html());
    EXPECT_NE(copy, div);
    // Every form of query finds nothing on a copy with no document, while children still walks its
    // two p elements.
    for (const char *expression : {"//p", ".//p", "./p", "p", "#d", "div > p"})
        EXPECT_EQ(copy.query(QString::fromUtf8(expression)).count(), 0) << expression;
    EXPECT_EQ(copy.queryWithXPath(QStringLiteral("//p")).count(), 0);
    EXPECT_EQ(copy.queryWithCSS(QStringLiteral("p")).count(), 0);
    EXPECT_EQ(copy.children().count(), 2);

    // A document copies as its root element.
    const TWXMLNode documentCopy = document->copy();
    EXPECT_EQ(documentCopy.tag(), QStringLiteral("html"));
    document.reset();
    // The copy is still readable after the document it came from is gone.
    EXPECT_EQ(copy.firstChild().text(), QStringLiteral("a"));

    // Removing the top of a copy frees it once.
    TWXMLNode top = copy;
    top.remove();
    EXPECT_TRUE(top.isNull());
}

} // namespace
