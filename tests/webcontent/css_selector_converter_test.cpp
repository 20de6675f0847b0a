#include "webcontent/TWCSSSelectorConverter.h"
#include "webcontent/TWHTMLDocument.h"

#include "WebContentDocumentsSupport.h"

#include <gtest/gtest.h>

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

QString names(const TWXMLNodeSet &set)
{
    QStringList list;
    for (const TWXMLNode &node : set)
        list << (node.attribute(QStringLiteral("n")).isNull() ? node.tag()
                                                              : node.attribute(QStringLiteral("n")));
    return list.join(u' ');
}

struct SelectorCase
{
    const char *selector;
    const char *xpath;
    const char *selects;
};

TEST(CSSSelectorConverter, SupportedSelectors)
{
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
        EXPECT_TRUE(error.isNull()) << c.selector;
        EXPECT_EQ(names(document->queryWithCSS(QString::fromUtf8(c.selector))), QString::fromUtf8(c.selects))
            << c.selector;
    }
}

// Descendant combinators on nested elements: the query selects what the same selector written with
// "//" steps selects, in the same order. Every element here is a div, a p or a span, nested in
// chains, so each selector matches many ways over.
TEST(CSSSelectorConverter, DescendantCombinatorsSelectWhatTheSlashFormSelects)
{
    QString page = QStringLiteral("<html><body>");
    int n = 0;
    for (int chain = 0; chain < 3; ++chain) {
        for (int depth = 0; depth < 6; ++depth)
            page += QStringLiteral("<div n=\"d%1\" class=\"%2\">").arg(++n).arg(depth % 2 ? "odd" : "even");
        page += QStringLiteral("<p n=\"p%1\"><span n=\"s%1\">x</span></p><p n=\"q%1\">y</p>").arg(chain);
        page += QStringLiteral("</div>").repeated(6);
    }
    page += QStringLiteral("<p n=\"top\"><span n=\"st\">z</span></p></body></html>");
    const auto document = TWHTMLDocument::initWithHTMLString(page);
    ASSERT_TRUE(document);

    const struct
    {
        const char *selector;
        const char *slashForm;
    } cases[] = {
        {"div p", ".//div//p"},
        {"div div div p", ".//div//div//div//p"},
        {"div div div div div div span", ".//div//div//div//div//div//div//span"},
        {"body div span", ".//body//div//span"},
        {"div.odd p span", ".//div[contains(concat(' ', normalize-space(@class), ' '), ' odd ')]//p//span"},
        {"div > div p", ".//div/div//p"},
        {"div div > p > span", ".//div//div/p/span"},
        {"div > p span, div div p", ".//div/p//span | .//div//div//p"},
        {"* span", ".//*//span"},
    };
    for (const auto &c : cases) {
        const QString byCSS = names(document->queryWithCSS(QString::fromUtf8(c.selector)));
        EXPECT_FALSE(byCSS.isEmpty()) << c.selector;
        EXPECT_EQ(byCSS, names(document->queryWithXPath(QString::fromUtf8(c.slashForm)))) << c.selector;
    }
}

TEST(CSSSelectorConverter, QuotedValuesKeepTheOtherQuote)
{
    EXPECT_EQ(TWCSSSelectorConverter().xpathFromCSS(QStringLiteral("[t='a\"b']")),
              QStringLiteral(".//*[@t='a\"b']"));
    EXPECT_EQ(TWCSSSelectorConverter().xpathFromCSS(QStringLiteral("[t=\"a'b\"]")),
              QStringLiteral(".//*[@t=\"a'b\"]"));
}

TEST(CSSSelectorConverter, UnsupportedSelectorsAreRefused)
{
    const char *refused[] = {"",     "  ",        "a:hover", "p + p", "p ~ p", "[a~=b]",  "[a^=b]",
                             "ns|p", "p::before", "> p",     "p >",   "p,",    ",p",      "#",
                             ".",    "[",         "[a",      "[a=]",  "[a='b", "[a=\\b]", "p.1x"};
    for (const char *selector : refused) {
        platform::Error error;
        EXPECT_TRUE(TWCSSSelectorConverter().xpathFromCSS(QString::fromUtf8(selector), &error).isNull())
            << selector;
        EXPECT_EQ(error.domain, TWCSSSelectorConverter::kErrorDomain) << selector;
        EXPECT_FALSE(error.localizedDescription().isEmpty()) << selector;
    }
    platform::Error error;
    TWCSSSelectorConverter().xpathFromCSS(QStringLiteral("a:hover"), &error);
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
    expectException([&] { document->queryWithCSS(QStringLiteral("p:first-child")); },
                    QStringLiteral("TWXMLQueryCSSConversionException"),
                    QStringLiteral("Cannot convert CSS into XPath: Unsupported CSS selector: unexpected ':' "
                                   "at position 1 in \"p:first-child\""));
}

} // namespace
