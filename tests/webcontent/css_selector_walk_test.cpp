#include "webcontent/TWCSSSelectorConverter.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWXMLDocument.h"
#include "webcontent/TWXMLNode.h"

#include "WebContentDocumentsSupport.h"

#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>

namespace {

QString walkNames(const TWXMLNodeSet &set)
{
    QStringList list;
    for (const TWXMLNode &node : set) {
        const QString name = node.attribute(QStringLiteral("n"));
        list << (name.isNull() ? node.tag() + u':' + node.text().left(8) : name);
    }
    return list.join(u' ');
}

struct WalkDocFree
{
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

// A page like csstest::randomHTML in XML, with namespaces, a DTD whose entities hold elements, CDATA and
// processing instructions.
QString walkRandomXML(std::mt19937 &random, int elements, int depth)
{
    return csstest::randomNesting(
        random, elements, depth,
        QStringLiteral(
            "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"<div n='ent'><p n='entp'/></div>\">]>\n"
            "<r xmlns:x=\"urn:x\" n=\"r\">"),
        {"div", "p", "span", "x:div", "x:p", "section"}, {"&e;<![CDATA[<div>]]><?pi x?>"},
        [&] {
            return QStringLiteral("%1%2")
                .arg(random() % 3 == 0 ? QStringLiteral(" class=\"odd\"") : QString())
                .arg(random() % 6 == 0 ? QStringLiteral(" xmlns=\"urn:y\"") : QString());
        },
        QStringLiteral("</r>"));
}

// A group of one to three random chains, sometimes the same chain twice, and the group written with
// plain "//" and "/" steps joined by "|".
csstest::SlashCase walkRandomGroup(std::mt19937 &random)
{
    csstest::SlashCase group;
    csstest::SlashCase chain;
    const int chains = 1 + int(random() % 3);
    for (int c = 0; c < chains; ++c) {
        if (c == 0 || random() % 4 != 0)
            chain = csstest::randomChain(random, 1 + int(random() % 5));
        group.selector += (c == 0 ? QString() : QStringLiteral(", ")) + chain.selector;
        group.slashForm += (c == 0 ? QString() : QStringLiteral(" | ")) + chain.slashForm;
    }
    return group;
}

// Random pages (HTML and XML) and random selectors, queried from the document, from elements, text
// and attribute nodes inside it, and from node sets holding a node and one of its descendants in
// either order: the query answers what the "//" form answers, and what the converted XPath answers.
// Minutes long; run by hand with --gtest_also_run_disabled_tests.
TEST(CSSSelectorWalk, DISABLED_RandomPagesAndSelectorsStress)
{
    const int seconds = qEnvironmentVariableIntValue("TW_CSS_WALK_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("TW_CSS_WALK_SECONDS")
                            : 120;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::mt19937 random(unsigned(qEnvironmentVariableIntValue("TW_CSS_WALK_SEED")));
    const TWCSSSelectorConverter converter;
    long queries = 0;
    long pages = 0;
    long selectors = 0;
    long selectingFromDocument = 0; // the selectors that select something from the document
    while (std::chrono::steady_clock::now() < end) {
        const bool xml = random() % 3 == 0;
        const int elements = 20 + int(random() % 300);
        const int depth = 3 + int(random() % 14);
        const QString page =
            xml ? walkRandomXML(random, elements, depth) : csstest::randomHTML(random, elements, depth);
        std::unique_ptr<TWXMLDocument> document;
        if (xml)
            document = TWXMLDocument::initWithXMLString(page);
        else
            document = TWHTMLDocument::initWithHTMLString(page);
        ASSERT_TRUE(document) << page.toStdString();
        ++pages;
        const TWXMLNodeSet elementsIn = document->queryWithXPath(QStringLiteral("//*"));
        const TWXMLNodeSet texts = document->queryWithXPath(QStringLiteral("//text()"));
        const TWXMLNodeSet attributes = document->queryWithXPath(QStringLiteral("//@n"));
        ASSERT_GT(elementsIn.count(), 0);
        std::vector<TWXMLNode> contexts = {*document};
        for (int i = 0; i < 3; ++i)
            contexts.push_back(elementsIn[qsizetype(random() % elementsIn.count())]);
        if (texts.count() > 0)
            contexts.push_back(texts[qsizetype(random() % texts.count())]);
        if (attributes.count() > 0)
            contexts.push_back(attributes[qsizetype(random() % attributes.count())]);
        const TWXMLNode outer = elementsIn[qsizetype(random() % elementsIn.count())];
        const TWXMLNodeSet inside = outer.queryWithXPath(QStringLiteral(".//*"));
        const TWXMLNode inner = inside.count() > 0 ? inside[qsizetype(random() % inside.count())] : outer;
        const TWXMLNodeSet sets[] = {TWXMLNodeSet({outer, inner}), TWXMLNodeSet({inner, outer})};

        for (int s = 0; s < 20; ++s) {
            const csstest::SlashCase c = walkRandomGroup(random);
            const QString converted = converter.xpathFromCSS(c.selector);
            ASSERT_FALSE(converted.isNull()) << c.selector.toStdString();
            const std::string where = c.selector.toStdString() + " on\n" + page.toStdString();
            ++selectors;
            selectingFromDocument += document->queryWithCSS(c.selector).count() > 0;
            for (const TWXMLNode &context : contexts) {
                const QString byCSS = walkNames(context.queryWithCSS(c.selector));
                ASSERT_EQ(byCSS, walkNames(context.queryWithXPath(c.slashForm)))
                    << where << "\nfrom " << context.tag().toStdString();
                ASSERT_EQ(byCSS, walkNames(context.queryWithXPath(converted))) << where;
                ++queries;
            }
            for (const TWXMLNodeSet &set : sets) {
                ASSERT_EQ(walkNames(set.queryWithCSS(c.selector)), walkNames(set.queryWithXPath(c.slashForm)))
                    << where;
                ++queries;
            }
        }
    }
    std::cout << pages << " pages, " << queries << " queries, " << selectors << " selectors, "
              << selectingFromDocument << " selecting something from the document\n";
    EXPECT_GT(selectingFromDocument, selectors / 4);
}

// A chain far deeper than any parser builds (edits can): the walk keeps its place on the heap, not
// on the stack. The matches sit near the top, where libxml2's "//" steps, which stop 10,000 deep,
// still see them; the walk goes on to the bottom all the same.
TEST(CSSSelectorWalk, HundredThousandDeepChain)
{
    std::unique_ptr<xmlDoc, WalkDocFree> doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "div", nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNodePtr node = root;
    for (int i = 1; i < 100000; ++i) {
        node = xmlNewChild(node, nullptr, BAD_CAST(i == 50 ? "section" : "div"), nullptr);
        if (i == 100)
            xmlNewChild(node, nullptr, BAD_CAST "p", BAD_CAST "top");
    }
    xmlNewChild(node, nullptr, BAD_CAST "p", BAD_CAST "bottom");

    const TWXMLNode context = TWXMLNode::nodeWithXMLNode(root);
    EXPECT_EQ(walkNames(context.queryWithCSS(QStringLiteral("div section div p"))), QStringLiteral("p:top"));
    EXPECT_EQ(walkNames(context.queryWithCSS(QStringLiteral("section div > div span"))), QString());
}

} // namespace
