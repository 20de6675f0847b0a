/*
 * Checks how TWSanitizeFilter removes blocks that look like page furniture, and how its full
 * process reshapes an article. The first test feeds one-block bodies to
 * heuristicallyCleanWithElement and checks both its answer and the tree. cleanByDefinition
 * restates the block rules line by line, so the second test can compare the filter with it on
 * whole pages prepared by cleanup and paragraph scoring. The last test checks the output of
 * process, and of stripeAttributes with img added to the whitelist.
 */
#include "ExtractionSupport.h"

#include "webcontent/Extraction/TWCleanupFilter.h"
#include "webcontent/Extraction/TWDocumentHelper.h"
#include "webcontent/Extraction/TWElementTagCounter.h"
#include "webcontent/Extraction/TWMergeArticleFilter.h"
#include "webcontent/Extraction/TWSanitizeFilter.h"
#include "webcontent/Extraction/TWScoreParagraphFilter.h"

#include <gtest/gtest.h>

using namespace extractiontest;

namespace {

const QString kBlocks = QStringLiteral(".//table | .//ul | .//div");

TEST(SanitizeFilter, BlocksThatLookLikeFurnitureAreRemoved)
{
    // 47 units: one copy clears the 25-unit floor but not the 75 needed beside a single embed; two
    // copies joined by a space make 95.
    const QString sentence = QStringLiteral("A sentence of text that is long enough to count");
    const QString tenItems = [] {
        QString items;
        for (int i = 0; i < 10; ++i)
            items += QStringLiteral("<li>item text</li>"); // 9 units each: 90 in all, no links
        return items;
    }();
    struct Case
    {
        QString body;
        bool stays;
    };
    // Worked cases: a,b,c..j splits into 10 pieces, above 9, so the two images never count; the
    // linked div has 47 link units in 95, about 0.49; the content div has 47 in 143, about 0.33,
    // and stays only because its class weight reaches 25.
    const Case cases[] = {
        {QStringLiteral("<table class=\"sidebar\"><tr><td><p>%1</p><p>%1</p></td></tr></table>")
             .arg(sentence),
         false},
        // Ten pieces at the separators: stays whatever it holds.
        {QStringLiteral("<div><img src=\"a\"><img src=\"b\">a,b,c,d,e,f,g,h,i,j</div>"), true},
        {QStringLiteral("<div><img src=\"a\"><img src=\"b\"><p>%1</p></div>").arg(sentence), false},
        {QStringLiteral("<ul>%1</ul>").arg(tenItems), true},
        {QStringLiteral("<div>%1</div>").arg(tenItems), false},       // more li than p, and no list
        {QStringLiteral("<ul><li>one</li><li>two</li></ul>"), false}, // under 25 units, no image
        {QStringLiteral("<div><input><p>%1</p><p>%1</p></div>").arg(sentence),
         false}, // fewer p than 3 x inputs
        {QStringLiteral("<div>%1 <a href=\"x\">%1</a></div>").arg(sentence), false}, // density above 0.2
        {QStringLiteral("<div class=\"content\">%1 %1 <a href=\"x\">%1</a></div>").arg(sentence),
         true},                                                                  // up to 0.5
        {QStringLiteral("<div><embed src=\"e\">%1</div>").arg(sentence), false}, // one embed, under 75
        {QStringLiteral("<div><embed src=\"e\">%1 %1</div>").arg(sentence), true},
        {QStringLiteral("<div><embed src=\"e\"><embed src=\"f\">%1 %1</div>").arg(sentence), false},
    };
    for (const Case &c : cases) {
        // A fresh document per case; each body is a single block, so removing it leaves the
        // article without children.
        const auto document = articleOfBody(c.body);
        const bool removed =
            TWSanitizeFilter().heuristicallyCleanWithElement(document->article(), {}, kBlocks);
        EXPECT_EQ(removed, !c.stays) << qPrintable(c.body);
        EXPECT_EQ(document->article().firstChild().isNull(), !c.stays) << qPrintable(c.body);
    }

    // A candidate's score can outweigh a furniture class.
    const auto saved = articleOfBody(
        QStringLiteral("<div class=\"sidebar\" id=\"s\"><p>%1</p><p>%1</p></div>").arg(sentence));
    // Both calls use one document, and the order matters: with score 30 the block stays, so the
    // call without candidates still finds it and removes it for its negative class weight;
    // reversed, the first call would already have emptied the article.
    const TWXMLNode block = find(saved->root(), QStringLiteral("//div"));
    TWArticleCandidates candidates;
    candidates.insert(block.uniqueKey(), TWArticleCandidate::candidateWithElement(block, 30));
    EXPECT_FALSE(TWSanitizeFilter().heuristicallyCleanWithElement(saved->article(), candidates, kBlocks));
    EXPECT_TRUE(TWSanitizeFilter().heuristicallyCleanWithElement(saved->article(), {}, kBlocks));
}

// The definition of the block step, literally: the matches from the last one, each judged on its own
// text, XML and link query as they stand at that moment.
void cleanByDefinition(const TWXMLNode &element, const TWArticleCandidates &candidates)
{
    // Matches are collected once, before any removal, and walked from the last, so a block that
    // contains later matches is judged on text and counts that no longer include the ones removed.
    QList<TWXMLNode> matches = element.queryWithXPath(kBlocks).nodes();
    const QStringList names{QStringLiteral("p"), QStringLiteral("img"),   QStringLiteral("li"),
                            QStringLiteral("a"), QStringLiteral("embed"), QStringLiteral("input")};
    for (qsizetype i = matches.size() - 1; i >= 0; --i) {
        TWXMLNode &e = matches[i];
        const float weight = TWDocumentHelper::classWeight(e);
        const TWArticleCandidatePtr candidate = candidates.value(e.uniqueKey());
        // Class weight plus candidate score below zero removes the block before any counting; an
        // element without a candidate adds 0.
        if (weight + (candidate ? candidate->contentScore() : 0) < 0) {
            e.remove();
            continue;
        }
        const QString text = e.text();
        // More than 9 comma pieces keep the block whatever else it holds.
        if (TWDocumentHelper::countComma(text) > 9)
            continue;
        const TWElementTagCounter counter(e, names);
        const qint64 p = qint64(counter.countWithTag(names[0])), img = qint64(counter.countWithTag(names[1])),
                     li = qint64(counter.countWithTag(names[2])),
                     embed = qint64(counter.countWithTag(names[4])),
                     input = qint64(counter.countWithTag(names[5]));
        const qsizetype length = TWDocumentHelper::stringByTrimmingSpaces(text).size();
        QString links;
        for (const TWXMLNode &link : e.queryWithXPath(QStringLiteral(".//a[@href]")))
            links += link.text();
        // Length is of the trimmed text but link text is untrimmed; a block with no text gets
        // density 0 instead of a division by zero.
        const double density = length == 0 ? 0.0 : double(float(links.size()) / float(length));
        // Any one condition removes the block: more than one image with fewer paragraphs than
        // images, more list items than paragraphs outside ul or ol, fewer paragraphs than three
        // per input, under 25 units with no image, link density above 0.2 below weight 25 or above
        // 0.5 from 25 up, one embed with under 75 units, or two or more embeds.
        const bool remove = (img > 1 && p < img) ||
                            (li > p && e.tag() != QLatin1String("ul") && e.tag() != QLatin1String("ol")) ||
                            (p < 3 * input) || (length < 25 && img == 0) || (weight < 25 && density > 0.2) ||
                            (weight >= 25 && density > 0.5) || (embed == 1 && length < 75) || embed >= 2;
        if (remove)
            e.remove();
    }
}

TEST(SanitizeFilter, BlockStepMatchesItsDefinitionOnWholePages)
{
    for (const QString &page : {QStringLiteral("news-article.html"), QStringLiteral("blog-post.html"),
                                QStringLiteral("split-body.html"), QStringLiteral("round-up.html"),
                                QStringLiteral("comment-thread.html"), QStringLiteral("listicle.html"),
                                QStringLiteral("data-table.html"), QStringLiteral("paywall-teaser.html"),
                                QStringLiteral("feature.html")}) {
        SCOPED_TRACE(page.toStdString());
        const QString html = readPage(page);
        // The whole cleaned page as the article, with the scores of its own elements.
        auto prepared = [&] {
            const auto document = TWExtractionDocument::initFromHTMLString(html);
            TWCleanupFilter().process(*document, nullptr);
            TWScoreParagraphFilter().process(*document, nullptr);
            return document;
        };
        // Two separately built copies of the same prepared page, since both the filter and the
        // definition change their own tree.
        const auto walked = prepared();
        const auto defined = prepared();
        const bool removed =
            TWSanitizeFilter().heuristicallyCleanWithElement(walked->root(), *walked->candidates(), kBlocks);
        cleanByDefinition(defined->root(), *defined->candidates());
        // Each page must lose at least one block, so the equal XML below compares real removals,
        // not two untouched copies.
        EXPECT_TRUE(removed);
        EXPECT_EQ(walked->root().xml(), defined->root().xml());
    }
}

TEST(SanitizeFilter, RemovesFurnitureHeadingsAndEmbeddedContentThenRenamesAndStrips)
{
    const auto document = articleOfBody(
        QStringLiteral("<section id=\"s\" class=\"c\" style=\"x\"><h2 id=\"plain\">A plain heading</h2>"
                       "<h2 id=\"furniture\" class=\"comments\">Comments</h2><h3 id=\"linked\">See <a "
                       "href=\"x\">other news</a></h3>"
                       "<p>A paragraph with <em>some emphasis</em> and a picture <img src=\"p.png\" "
                       "width=\"300\"> of it.</p>"
                       "<form id=\"f\"><p>form text</p></form><iframe id=\"i\"></iframe><object "
                       "id=\"o\"></object></section>"));
    document->article().setAttribute(QStringLiteral("class"), QStringLiteral("article"));
    platform::Error error;
    EXPECT_TRUE(TWSanitizeFilter().process(*document, &error));
    EXPECT_TRUE(error.isNull());
    // Expected: the furniture-class heading, the linked heading, the form, the iframe and the
    // object are gone; section becomes div, em and img become spans with the img keeping src and
    // width, and the section's id, class and style and the heading ids are stripped.
    EXPECT_EQ(
        document->article().xml(),
        QStringLiteral("<body class=\"article\"><div><h2>A plain heading</h2><p>A paragraph with <span>some "
                       "emphasis</span> and a picture <span src=\"p.png\" width=\"300\"/> of it.</p></div>"
                       "</body>"));

    // The clip pipeline keeps images; a nested body becomes a span.
    const auto kept =
        articleOfBody(QStringLiteral("<div><p>Text <img src=\"p.png\" class=\"x\"> here</p></div>"));
    QStringList tags = TWSanitizeFilter::defaultWhitelistTags();
    tags << QStringLiteral("img");
    // With img added to the default whitelist the tag survives, but its class is still stripped
    // and only src remains.
    TWSanitizeFilter(tags).stripeAttributes(kept->root());
    EXPECT_EQ(find(kept->root(), QStringLiteral("/html/*")).tag(), QStringLiteral("span"));
    EXPECT_EQ(find(kept->root(), QStringLiteral("//img")).attributeNames(),
              QStringList{QStringLiteral("src")});
}

} // namespace
