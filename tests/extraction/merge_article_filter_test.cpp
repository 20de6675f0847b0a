#include "ExtractionSupport.h"

#include "webcontent/Extraction/TWMergeArticleFilter.h"

#include <gtest/gtest.h>

#include <libxml/globals.h>

#include <unordered_set>

using namespace extractiontest;

namespace {

// A page with candidates set by hand: (XPath, score) pairs, the first being the best.
TWExtractionDocumentPtr pageWithCandidates(const QString &body, const QList<QPair<QString, float>> &scores)
{
    const auto document = documentOfBody(body);
    TWArticleCandidates candidates;
    for (const auto &[xpath, score] : scores) {
        const TWXMLNode element = find(document->root(), xpath);
        EXPECT_FALSE(element.isNull()) << qPrintable(xpath);
        const TWArticleCandidatePtr candidate = TWArticleCandidate::candidateWithElement(element, score);
        candidates.insert(element.uniqueKey(), candidate);
        if (!document->bestCandidate())
            document->setBestCandidate(candidate);
    }
    document->setCandidates(candidates);
    return document;
}

// The ids of the article's top-level elements after the container's body, with their tags.
QStringList takenOf(const TWExtractionDocument &document)
{
    QStringList taken;
    for (const TWXMLNode &node : document.article().children()) {
        if (node.tag() != QLatin1String("body"))
            taken << node.tag() + QLatin1Char('#') + node.attribute(QStringLiteral("id"));
    }
    return taken;
}

TEST(MergeArticleFilter, TakesTheBestAndSiblingsAboveTheThreshold)
{
    const QString siblings = QStringLiteral("<div id=\"best\"><p>best</p></div><div id=\"s20\">x</div><div "
                                            "id=\"s19\">y</div><span id=\"plain\">z</span>");
    struct Case
    {
        float best;
        QStringList taken;
    };
    // The threshold is 0.2 x best, but never below 10.
    const Case cases[] = {
        {100, {QStringLiteral("div#best"), QStringLiteral("div#s20")}},
        {50, {QStringLiteral("div#best"), QStringLiteral("div#s20"), QStringLiteral("div#s19")}},
    };
    for (const Case &c : cases) {
        const auto document = pageWithCandidates(siblings, {{QStringLiteral("//*[@id='best']"), c.best},
                                                            {QStringLiteral("//*[@id='s20']"), 20},
                                                            {QStringLiteral("//*[@id='s19']"), 19}});
        EXPECT_TRUE(TWMergeArticleFilter().process(*document, nullptr));
        EXPECT_EQ(takenOf(*document), c.taken) << c.best;
    }

    // Siblings that are neither candidates nor paragraphs stay out.
    const auto alone = pageWithCandidates(siblings, {{QStringLiteral("//*[@id='best']"), 8}});
    TWMergeArticleFilter().process(*alone, nullptr);
    EXPECT_EQ(takenOf(*alone), QStringList{QStringLiteral("div#best")});

    const auto low = pageWithCandidates(siblings, {{QStringLiteral("//*[@id='best']"), 30},
                                                   {QStringLiteral("//*[@id='s20']"), 10},
                                                   {QStringLiteral("//*[@id='s19']"), 9.9f}});
    TWMergeArticleFilter().process(*low, nullptr);
    EXPECT_EQ(takenOf(*low), (QStringList{QStringLiteral("div#best"), QStringLiteral("div#s20")}));
}

TEST(MergeArticleFilter, SiblingParagraphsJoinByLengthLinksAndSentences)
{
    const QString hundred = QString(70, QLatin1Char('t'));
    const QString thirty = QString(30, QLatin1Char('l'));
    const QString twenty = QString(20, QLatin1Char('l'));
    const QString body =
        QStringLiteral("<div id=\"best\"><p>best</p></div>"
                       "<p id=\"dense\">%1<a href=\"x\">%2</a></p>"   // 100 units, density 0.3
                       "<p id=\"light\">%1%3<a href=\"x\">%4</a></p>" // 100 units, density 0.2
                       "<p id=\"sentence\">A short line of sixty characters that ends in a stop.</p>"
                       "<p id=\"comma\">Short, but with a comma</p>"
                       "<p id=\"bare\">A short line without a single separator in it at all</p>"
                       "<p id=\"linked\">Short. <a href=\"x\">linked</a></p>"
                       "<ul id=\"list\"><li>one</li></ul><div id=\"kept\">two</div>")
            .arg(hundred, thirty, QString(10, QLatin1Char('u')), twenty);
    const auto document = pageWithCandidates(body, {{QStringLiteral("//*[@id='best']"), 50},
                                                    {QStringLiteral("//*[@id='list']"), 30},
                                                    {QStringLiteral("//*[@id='kept']"), 30}});
    TWMergeArticleFilter().process(*document, nullptr);
    // A taken ul is copied as p; a taken div keeps its name.
    EXPECT_EQ(takenOf(*document), (QStringList{QStringLiteral("div#best"), QStringLiteral("p#light"),
                                               QStringLiteral("p#sentence"), QStringLiteral("p#comma"),
                                               QStringLiteral("p#list"), QStringLiteral("div#kept")}));
}

TEST(MergeArticleFilter, ArticleIsANewDocumentWithTheTakenElementsAfterItsBody)
{
    const auto document = pageWithCandidates(QStringLiteral("<section id=\"best\"><p>text</p></section>"),
                                             {{QStringLiteral("//*[@id='best']"), 40}});
    TWMergeArticleFilter().process(*document, nullptr);
    EXPECT_EQ(document->article().xml(),
              QStringLiteral("<html><body><div/></body><p id=\"best\"><p>text</p></p></html>"));
    EXPECT_NE(document->article().node()->doc, document->root().node()->doc);
}

// The taken elements leave the page for the article: an article as large as the page would otherwise
// hold the page's tree twice. The page's other elements stay where they were, and the candidates of
// the taken ones still find them.
TEST(MergeArticleFilter, TakenElementsMoveFromThePageIntoTheArticle)
{
    const auto document = pageWithCandidates(
        QStringLiteral("<div id=\"best\"><p>best</p></div><div id=\"s20\">x</div>"
                       "<div id=\"rest\">y</div>"),
        {{QStringLiteral("//*[@id='best']"), 100}, {QStringLiteral("//*[@id='s20']"), 20}});
    xmlDocPtr page = document->root().node()->doc;
    const qsizetype pageElements = elementsIn(page); // html, head, body, three divs, a p
    const TWXMLNode best = find(document->root(), QStringLiteral("//*[@id='best']"));
    ASSERT_FALSE(best.isNull());

    ASSERT_TRUE(TWMergeArticleFilter().process(*document, nullptr));
    ASSERT_FALSE(document->article().isNull());
    xmlDocPtr article = document->article().node()->doc;
    ASSERT_NE(article, page);
    EXPECT_EQ(elementsIn(page), pageElements - 3); // the best with its p, and s20
    EXPECT_EQ(elementsIn(article), 3 + 3);         // html, body, div, and the three taken
    EXPECT_EQ(best.node()->doc, article);          // the same node, not a copy of it
    EXPECT_TRUE(find(document->root(), QStringLiteral("//*[@id='best']")).isNull());
    EXPECT_FALSE(find(document->root(), QStringLiteral("//*[@id='rest']")).isNull());
    const TWArticleCandidatePtr candidate = document->candidates()->value(best.uniqueKey());
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->contentScore(), 100);
    EXPECT_EQ(candidate->element().node()->doc, article);
}

// The nodes libxml2 frees on this thread while it lives, so that a test can tell a node was freed
// without reading it.
class FreedNodes
{
public:
    FreedNodes()
    {
        s_freed = &m_freed;
        m_previous = xmlDeregisterNodeDefault(&FreedNodes::record);
    }
    ~FreedNodes()
    {
        xmlDeregisterNodeDefault(m_previous);
        s_freed = nullptr;
    }
    FreedNodes(const FreedNodes &) = delete;
    FreedNodes &operator=(const FreedNodes &) = delete;

    bool contains(const void *node) const { return m_freed.count(node) > 0; }

private:
    static void record(xmlNodePtr node)
    {
        if (s_freed)
            s_freed->insert(node);
    }
    static inline thread_local std::unordered_set<const void *> *s_freed = nullptr;
    std::unordered_set<const void *> m_freed;
    xmlDeregisterNodeFunc m_previous = nullptr;
};

// A taken element's handles in the working document (its candidate, and the root when the whole
// page is taken) keep the article's tree alive, as they kept the page's: the article can be let go
// and they still read their elements.
TEST(MergeArticleFilter, HandlesOfTakenElementsKeepTheArticleAlive)
{
    {
        const auto document = pageWithCandidates(
            QStringLiteral("<div id=\"best\"><p id=\"inner\">best</p></div><div id=\"rest\">y</div>"),
            {{QStringLiteral("//*[@id='best']"), 100}, {QStringLiteral("//*[@id='inner']"), 50}});
        ASSERT_TRUE(TWMergeArticleFilter().process(*document, nullptr));
        const xmlNode *article = reinterpret_cast<const xmlNode *>(document->article().node()->doc);
        FreedNodes freed;
        document->setArticle(TWXMLNode());
        ASSERT_FALSE(freed.contains(article));
        QStringList ids;
        for (const TWArticleCandidatePtr &candidate : *document->candidates())
            ids << candidate->element().attribute(QStringLiteral("id"));
        ids.sort();
        EXPECT_EQ(ids, (QStringList{QStringLiteral("best"), QStringLiteral("inner")}));
    }
    {
        // The html element itself is the best: the whole page moves, root with it.
        const auto document = TWExtractionDocument::initFromHTMLString(
            QStringLiteral("<html id=\"top\"><body><p>One, two, three.</p></body></html>"));
        {
            const TWXMLNode html = document->root();
            const auto candidate = TWArticleCandidate::candidateWithElement(html, 50);
            document->setCandidates(TWArticleCandidates{{html.uniqueKey(), candidate}});
            document->setBestCandidate(candidate);
        }
        ASSERT_TRUE(TWMergeArticleFilter().process(*document, nullptr));
        const xmlNode *article = reinterpret_cast<const xmlNode *>(document->article().node()->doc);
        FreedNodes freed;
        document->setArticle(TWXMLNode());
        document->setCandidates(TWArticleCandidates());
        document->setBestCandidate(nullptr);
        ASSERT_FALSE(freed.contains(article));
        EXPECT_EQ(document->root().attribute(QStringLiteral("id")), QStringLiteral("top"));
        EXPECT_EQ(document->root().readableText(), QStringLiteral("One, two, three."));
    }
}

TEST(MergeArticleFilter, ABestCandidateWithoutParentIsTheArticleItself)
{
    const auto document = TWExtractionDocument::initWithElement(TWXMLNode());
    const TWXMLNode detached = parseBody(QStringLiteral("<p>alone</p>"))->copy();
    document->setBestCandidate(TWArticleCandidate::candidateWithElement(detached, 5));
    platform::Error error;
    EXPECT_FALSE(TWMergeArticleFilter().process(*document, &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(document->article(), detached);
}

// A paragraph of about 300 characters with three commas: scores 7 in the paragraph scoring.
QString longParagraph(int n)
{
    return QStringLiteral(
               "<p>Paragraph %1 of the story goes on about the harbour, the boats that come in at dawn, "
               "the nets laid out to dry along the quay and the people who mend them while the gulls "
               "circle overhead and the tide turns slowly in the bay, until the evening light falls "
               "over the water and the town.</p>")
        .arg(n);
}

// Article containers whose class names look like page furniture: the copies in the merged article
// are judged with their elements' scores, so the article keeps its text.
TEST(MergeArticleFilter, MergedCopiesAreSanitizedWithTheScoresOfTheirElements)
{
    QString paragraphs;
    for (int i = 1; i <= 8; ++i)
        paragraphs += longParagraph(i);
    const struct
    {
        const char *what;
        QString body;
    } pages[] = {
        // The best candidate itself (class weight -25, score well above 25).
        {"widget container", QStringLiteral("<div class=\"elementor-widget-container\">%1</div>"
                                            "<div class=\"other\">x</div>")
                                 .arg(paragraphs)},
        // The best candidate holds a block with a negative class that the paragraphs score.
        {"comments area inside the entry",
         QStringLiteral("<div class=\"entry\"><div class=\"comments-area\">%1</div></div><div>x</div>")
             .arg(paragraphs)},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.what);
        const Extracted extracted = extract(QStringLiteral("<html><body>%1</body></html>").arg(page.body));
        ASSERT_TRUE(extracted.error.isNull());
        for (int i = 1; i <= 8; ++i)
            EXPECT_TRUE(extracted.articleText.contains(QStringLiteral("Paragraph %1 of the story").arg(i)))
                << qPrintable(extracted.articleXml);
    }
}

} // namespace
