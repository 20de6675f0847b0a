/*
 * Tests TWCSSSelectorConverter both on the XPath text it produces and on what queryWithCSS selects
 * from HTML and XML documents, reading each selection as the list of its elements' n attributes. A
 * table of supported selectors checks the XPath, the empty error and the selection together.
 * Descendant and child chains, fixed and random, must select exactly what their hand-written slash
 * form selects, from several context nodes and from a node set. The remaining tests cover quoting,
 * selectors the converter refuses with an error, and the exception queryWithCSS throws when
 * conversion fails.
 */
#include "webcontent/TWCSSSelectorConverter.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWXMLDocument.h"

#include "WebContentDocumentsSupport.h"

#include <QSet>

#include <gtest/gtest.h>

#include <random>

namespace {

// Each element of the page's body carries a name attribute, so a selection reads as a list of names.
const char kPage[] = R"(<html><body>
  <div n="d1" id="main" class="box wide">
    <p n="p1" class="note">one</p>
    <section n="s1"><p n="p2" lang="en">two</p></section>
    <a n="a1" href="x" title="it's">link</a>
  </div>
  <div n="d2" class="boxed"><p n="p3" lang="fr" class=" note  ">three</p></div>
</body></html>)";

// Joins the nodes' n attributes with single spaces, using the tag where a node has none (such as
// body), so one string comparison checks both membership and order.
QString names(const TWXMLNodeSet &set)
{
    QStringList list;
    for (const TWXMLNode &node : set)
        list << (node.attribute(QStringLiteral("n")).isNull() ? node.tag()
                                                              : node.attribute(QStringLiteral("n")));
    return list.join(u' ');
}

// One table row: the CSS input, the exact XPath expected, and the n names selected from kPage, in
// document order.
struct SelectorCase
{
    const char *selector;
    const char *xpath;
    const char *selects;
};

TEST(CSSSelectorConverter, SupportedSelectors)
{
    // Results come back in document order, not selector order: "p, a" gives p1 p2 a1 p3, and "  a
    // ,#main>p  " gives p1 a1.
    const SelectorCase cases[] = {
        {"p", ".//p", "p1 p2 p3"},
        {"*", ".//*", "body d1 p1 s1 p2 a1 d2 p3"},
        {"#main", ".//*[@id='main']", "d1"},
        {".note", ".//*[contains(concat(' ', normalize-space(@class), ' '), ' note ')]", "p1 p3"},
        {".box", ".//*[contains(concat(' ', normalize-space(@class), ' '), ' box ')]", "d1"},
        {"div.box.wide",
         ".//div[contains(concat(' ', normalize-space(@class), ' '), ' box ')]"
         "[contains(concat(' ', normalize-space(@class), ' '), ' wide ')]",
         "d1"},
        {"[lang]", ".//*[@lang]", "p2 p3"},
        {"p[lang=fr]", ".//p[@lang='fr']", "p3"},
        {"p[ lang = \"en\" ]", ".//p[@lang='en']", "p2"},
        {"a[title=\"it's\"]", ".//a[@title=\"it's\"]", "a1"},
        {"div p", ".//div//p", "p1 p2 p3"},
        {"div > p", ".//div/p", "p1 p3"},
        {"div>p", ".//div/p", "p1 p3"},
        {"#main section p", "(.//*[@id='main']//section)//p", "p2"},
        {"p, a", ".//p | .//a", "p1 p2 a1 p3"},
        {"  a ,#main>p  ", ".//a | .//*[@id='main']/p", "p1 a1"},
    };
    const auto document = TWHTMLDocument::initWithHTMLString(QString::fromUtf8(kPage));
    ASSERT_TRUE(document);
    const TWCSSSelectorConverter converter;
    for (const SelectorCase &c : cases) {
        platform::Error error;
        const QString xpath = converter.xpathFromCSS(QString::fromUtf8(c.selector), &error);
        EXPECT_EQ(xpath, QString::fromUtf8(c.xpath)) << c.selector;
        // A successful conversion must leave the error null as well as return the expected XPath.
        EXPECT_TRUE(error.isNull()) << c.selector;
        EXPECT_EQ(names(document->queryWithCSS(QString::fromUtf8(c.selector))), QString::fromUtf8(c.selects))
            << c.selector;
    }
}

// Nested chains of divs, ps and spans, so that each selector below matches many ways over.
QString cssNestedChainsPage()
{
    // Three chains of six nested divs, named d1 to d18, with classes alternating even and odd by
    // depth; each innermost div holds p0..p2 with a span and a sibling q0..q2.
    QString page = QStringLiteral("<html><body>");
    int n = 0;
    for (int chain = 0; chain < 3; ++chain) {
        for (int depth = 0; depth < 6; ++depth)
            page += QStringLiteral("<div n=\"d%1\" class=\"%2\">").arg(++n).arg(depth % 2 ? "odd" : "even");
        page += QStringLiteral("<p n=\"p%1\"><span n=\"s%1\">x</span></p><p n=\"q%1\">y</p>").arg(chain);
        page += QStringLiteral("</div>").repeated(6);
    }
    // The last p sits outside every div, so "div p" must leave it and its span out.
    page += QStringLiteral("<p n=\"top\"><span n=\"st\">z</span></p></body></html>");
    return page;
}

// Names in and out of namespaces, an entity reference whose text holds elements, and a DTD.
const char kCSSNamespacedXML[] = R"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY e "<div n='ed'><p n='ep'/></div>">]>
<r xmlns:x="urn:x" n="r">
  <x:div n="xd"><div n="d1"><p n="p1"/><x:p n="xp1"/></div></x:div>
  <div n="d2" xmlns="urn:y"><div n="d3"><p n="p2"/></div></div>
  <div n="d4" class="odd">&e;<div n="d5"><p n="p3"/><span n="s1"><p n="p4"/></span></div></div>
</r>)";

// Descendant combinators on nested elements: the query selects what the same selector written with
// "//" steps selects, in the same order, from the document, from elements inside it and from a node
// set, on fixed and random pages.
TEST(CSSSelectorConverter, DescendantCombinatorsSelectWhatTheSlashFormSelects)
{
    std::vector<csstest::SlashCase> cases = {
        {"div p", ".//div//p"},
        {"div div div p", ".//div//div//div//p"},
        {"div div div div div div span", ".//div//div//div//div//div//div//span"},
        {"body div span", ".//body//div//span"},
        {"div.odd p span", ".//div[contains(concat(' ', normalize-space(@class), ' '), ' odd ')]//p//span"},
        {"div > div p", ".//div/div//p"},
        {"div div > p > span", ".//div//div/p/span"},
        {"div > p span, div div p", ".//div/p//span | .//div//div//p"},
        {"* span", ".//*//span"},
        {"div span, p, div div", ".//div//span | .//p | .//div//div"},
        {"r div p", ".//r//div//p"},
        {"* > * p", ".//*/*//p"},
    };
    // Only these hand-written cases have to select something; the random chains appended below may
    // select nothing.
    const qsizetype fixedCases = qsizetype(cases.size());
    // A fixed seed makes the random pages and chains the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(56);
    // Thirty random chains of two to four compounds each.
    for (int i = 0; i < 30; ++i)
        cases.push_back(csstest::randomChain(random, 2 + int(random() % 3)));

    // One nested-chains page, five random pages of 40, 80, 120, 160 and 200 elements nested up to
    // depth 8, and the namespaced XML document.
    std::vector<std::unique_ptr<TWXMLDocument>> documents;
    documents.push_back(TWHTMLDocument::initWithHTMLString(cssNestedChainsPage()));
    for (int i = 0; i < 5; ++i)
        documents.push_back(TWHTMLDocument::initWithHTMLString(csstest::randomHTML(random, 40 + 40 * i, 8)));
    documents.push_back(TWXMLDocument::initWithXMLString(QString::fromUtf8(kCSSNamespacedXML)));

    QSet<qsizetype> selecting; // the cases that select something on some page
    for (size_t d = 0; d < documents.size(); ++d) {
        ASSERT_TRUE(documents[d]) << d;
        // Matching by local-name also finds the x:div and the div in the default namespace urn:y.
        const TWXMLNodeSet divs = documents[d]->queryWithXPath(QStringLiteral(".//*[local-name()='div']"));
        ASSERT_GT(divs.count(), 2) << d;
        // Queries run from the document node, from what its parent() returns, and from a div
        // halfway through the list.
        const TWXMLNode contexts[] = {*documents[d], documents[d]->parent(), divs[divs.count() / 2]};
        // The last div is listed before the first, so the node-set queries start from two nodes
        // that are not in document order.
        const TWXMLNodeSet someDivs({divs[divs.count() - 1], divs[0]});
        for (qsizetype c = 0; c < qsizetype(cases.size()); ++c) {
            const QString &selector = cases[size_t(c)].selector;
            const QString &slashForm = cases[size_t(c)].slashForm;
            const std::string where = selector.toStdString() + " on page " + std::to_string(d);
            for (const TWXMLNode &context : contexts) {
                const QString byCSS = names(context.queryWithCSS(selector));
                EXPECT_EQ(byCSS, names(context.queryWithXPath(slashForm)))
                    << where << " from " << context.tag().toStdString();
                // Records which cases matched on at least one page from at least one context.
                if (!byCSS.isEmpty())
                    selecting.insert(c);
            }
            EXPECT_EQ(names(someDivs.queryWithCSS(selector)), names(someDivs.queryWithXPath(slashForm)))
                << where;
        }
    }
    // Each fixed case has to match somewhere, otherwise its comparison would only be comparing two
    // empty results.
    for (qsizetype c = 0; c < fixedCases; ++c)
        EXPECT_TRUE(selecting.contains(c)) << cases[size_t(c)].selector.toStdString();
    // With 12 fixed and 30 random cases, more than 21 of the 42 must select something.
    EXPECT_GT(selecting.size(), qsizetype(cases.size()) / 2);
}

TEST(CSSSelectorConverter, QuotedValuesKeepTheOtherQuote)
{
    // A value quoted with one kind of quote keeps the other kind inside it, and the XPath literal
    // uses the same outer quote.
    EXPECT_EQ(TWCSSSelectorConverter().xpathFromCSS(QStringLiteral("[t='a\"b']")),
              QStringLiteral(".//*[@t='a\"b']"));
    EXPECT_EQ(TWCSSSelectorConverter().xpathFromCSS(QStringLiteral("[t=\"a'b\"]")),
              QStringLiteral(".//*[@t=\"a'b\"]"));
}

TEST(CSSSelectorConverter, UnsupportedSelectorsAreRefused)
{
    // Covers empty input, pseudo-classes and pseudo-elements, the sibling combinators, attribute
    // operators other than =, namespace prefixes, dangling combinators and commas, and broken ids,
    // classes and attribute brackets.
    const char *refused[] = {"",     "  ",        "a:hover", "p + p", "p ~ p", "[a~=b]",  "[a^=b]",
                             "ns|p", "p::before", "> p",     "p >",   "p,",    ",p",      "#",
                             ".",    "[",         "[a",      "[a=]",  "[a='b", "[a=\\b]", "p.1x"};
    for (const char *selector : refused) {
        platform::Error error;
        EXPECT_TRUE(TWCSSSelectorConverter().xpathFromCSS(QString::fromUtf8(selector), &error).isNull())
            << selector;
        // Every refusal has to report the converter's own error domain and a non-empty
        // description.
        EXPECT_EQ(error.domain, TWCSSSelectorConverter::kErrorDomain) << selector;
        EXPECT_FALSE(error.localizedDescription().isEmpty()) << selector;
    }
    platform::Error error;
    TWCSSSelectorConverter().xpathFromCSS(QStringLiteral("a:hover"), &error);
    // The position counts from zero: ':' is at index 1 of "a:hover".
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("Unsupported CSS selector: unexpected ':' at position 1 in \"a:hover\""));
}

TEST(CSSSelectorConverter, NamesXPathCannotReadAreRefused)
{
    // Each once produced XPath that did not compile, and the query quietly answered nothing.
    const QString refused[] = {
        QStringLiteral("div\u00d7"), QStringLiteral("-x"),
        QStringLiteral("p -x"),      QStringLiteral("[a\u00d7=1]"),
        QStringLiteral("[-a]"),      QStringLiteral("p\u2028"),
        QStringLiteral("p.a\uFFFE"), QStringLiteral("p") + QChar(0xD800),
        QStringLiteral("#a\u0001"),
    };
    const auto document = TWHTMLDocument::initWithHTMLString(QString::fromUtf8(kPage));
    ASSERT_TRUE(document);
    // Each of these selectors must be refused by the converter, and queryWithCSS must then throw
    // instead of returning an empty selection.
    for (const QString &selector : refused) {
        platform::Error error;
        EXPECT_TRUE(TWCSSSelectorConverter().xpathFromCSS(selector, &error).isNull())
            << selector.toStdString();
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Unsupported CSS selector: ")));
        EXPECT_THROW(document->queryWithCSS(selector), platform::Exception) << selector.toStdString();
    }
    // In a class or an id, which become XPath strings, such characters are only text.
    EXPECT_EQ(TWCSSSelectorConverter().xpathFromCSS(QStringLiteral("#a\u00d7")),
              QStringLiteral(".//*[@id='a\u00d7']"));
}

TEST(CSSSelectorConverter, UnconvertibleQueryThrows)
{
    const auto document = TWHTMLDocument::initWithHTMLString(QString::fromUtf8(kPage));
    ASSERT_TRUE(document);
    // The exception's reason is the converter's description with "Cannot convert CSS into XPath: "
    // in front of it.
    expectException([&] { document->queryWithCSS(QStringLiteral("p:first-child")); },
                    QStringLiteral("TWXMLQueryCSSConversionException"),
                    QStringLiteral("Cannot convert CSS into XPath: Unsupported CSS selector: unexpected ':' "
                                   "at position 1 in \"p:first-child\""));
}

} // namespace
