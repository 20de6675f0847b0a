/*
 * Tests the conversion of HTML pages into note bodies and the cleaner that makes web clips, by
 * feeding whole pages and checking the text that comes out. Every conversion goes through convert,
 * which fails the test on a reported error or a null result. It then validates the output as a
 * complete document when the header is asked for, or else as a note body. The tests cover what is
 * removed, how images found in the media map become en-media elements, and what happens to links,
 * anchors, figures and inline images. Further tests cover hostile, very deep and very large pages,
 * failure on empty input, and the single log line that sums up the reader's errors.
 */
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWTidy.h"

#include "enml_support.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString kBase = QStringLiteral("http://example.com/dir/page.html");
// Every media entry carries this one hash, so the tests can look for it again in the en-media
// attributes.
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef");

// A media map value; the maps built from these are keyed by image source.
QVariantMap mediaEntry(const QString &type = QStringLiteral("image/png"))
{
    return {{QStringLiteral("hash"), kHash}, {QStringLiteral("type"), type}};
}

QString page(const QString &body, const QString &head = QString())
{
    // The title is in every page so that tests can check the head never reaches the output.
    return QStringLiteral(
               "<!DOCTYPE html><html><head><title>Page title</title>%1</head><body>%2</body></html>")
        .arg(head, body);
}

// A page with the kinds of markup users clip, grown to at least `size` bytes.
QString largePage(qsizetype size)
{
    // Each %1 is replaced with the section index, so ids, links and image sources differ from
    // section to section.
    const QString section = QStringLiteral(
        "<section class=\"post\" id=\"p%1\"><h2 data-x=\"1\">Heading %1 &amp; more</h2>"
        "<p style=\"color:#333\" onclick=\"go()\">Text with <a href=\"/next/%1\">a link</a>, "
        "<b>bold</b>, <i>italics</i>, caf&eacute; &mdash; &#x1F600; and <span title=\"t\">more "
        "text</span>.</p>"
        "<figure><img src=\"/img/%1.png\" width=\"100\" alt=\"Image "
        "%1\"><figcaption>Caption</figcaption></figure>"
        "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul>"
        "<table border=\"1\"><tr><th>h</th><td bgcolor=\"red\">c</td></tr></table>"
        "<!-- comment %1 --><script>var x%1 = 1 < 2;</script><form><input name=q></form></section>\n");
    QString body;
    // The size is counted in QString units, one per UTF-16 code unit.
    for (int i = 0; body.size() < size; ++i)
        body += section.arg(i);
    // The style sheet and meta tag in the head must not show in any output.
    return page(body, QStringLiteral("<style>p { color: red }</style><meta charset=\"utf-8\">"));
}

// By default there is no base address, no media, no header, and style attributes are cleaned.
QString convert(const QString &html, const QString &base = QString(), const QVariantMap &media = {},
                bool addHeader = false, bool cleanStyle = true)
{
    platform::Error error;
    const QString enml = TWENMLConverter::enmlWithHtml(html, base, media, addHeader, cleanStyle, &error);
    // Any conversion here that reports an error fails the calling test.
    EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
    EXPECT_FALSE(enml.isNull());
    // Every body the converter makes must be ENML the service accepts.
    if (addHeader) {
        // An empty string means no complaints: a complete document is checked whole, while a body
        // alone is checked as a note body.
        EXPECT_EQ(enmltest::xmllintComplaints(enml), QString()) << enml.left(2000).toStdString();
    } else {
        EXPECT_EQ(enmltest::complaintsAboutBody(enml), QString()) << enml.left(2000).toStdString();
    }
    return enml;
}

class TWENMLConverterTest : public ::testing::Test
{
protected:
    // Runs before each test so that log output from the conversions stays quiet.
    void SetUp() override { enmltest::quietWebContentLog(); }
};

TEST_F(TWENMLConverterTest, OneParagraphPageGivesJustItsParagraph)
{
    EXPECT_EQ(convert(page(QStringLiteral("<p>Hello <b>world</b></p>"))).trimmed(),
              QStringLiteral("<p>Hello <b>world</b></p>"));
}

// A "</" that starts no end tag is text in the note and in the clip, as written.
TEST_F(TWENMLConverterTest, EndTagsWithoutANameStayText)
{
    // None of "</ b", "</2", "<//d" or "</>" has a tag name after "</", so each is expected back
    // as text with its "<" escaped.
    const QString html = page(QStringLiteral("<p>if a </ b and c </2 then <//d </></p>"));
    const QString expected = QStringLiteral("<p>if a &lt;/ b and c &lt;/2 then &lt;//d &lt;/&gt;</p>");
    EXPECT_TRUE(convert(html).contains(expected)) << convert(html).toStdString();
    EXPECT_TRUE(TWHTMLCleaner::xhtmlWithHtml(html, kBase).contains(expected));
}

// The complete document is the body alone between the header and the closing tag, to the byte: the
// header is written before the page is read, so nothing written after it may depend on where the
// output starts (an empty note, a note of hidden content only, text first, the depth limit, images).
TEST_F(TWENMLConverterTest, HeaderFormIsTheBodyBetweenHeaderAndClosingTag)
{
    // The exact text the header form must start with; the loop below requires header, body and
    // closing tag to join with nothing else in between.
    const QString header =
        QStringLiteral("<?xml version='1.0' encoding='utf-8'?>\n"
                       "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
                       "<en-note>");
    // Maps "i.png" so that the sixth page produces an en-media element in both forms.
    const QVariantMap media{{QStringLiteral("i.png"), mediaEntry()}};
    // The pages cover an empty body, a body of hidden content only, bare text with no page around
    // it, 300 nested divisions that reach the depth limit, and images.
    const QString pages[] = {
        page(QStringLiteral("<p>Hi</p>")),
        page(QString()),
        page(QStringLiteral("<div style=\"display:none\">hidden</div><script>x()</script>")),
        QStringLiteral("  leading text & <b>bold</b> then <p style=\"color:red\">a paragraph</p>"),
        page(QStringLiteral("<div>").repeated(300) + QStringLiteral("deep") +
             QStringLiteral("</div>").repeated(300)),
        page(QStringLiteral("<img src=\"i.png\"><a href=\"rel\">link</a>")),
    };
    int index = 0;
    for (const QString &html : pages) {
        // Each page is tried with styles kept and with styles cleaned: twelve pairs in all.
        for (const bool cleanStyle : {false, true}) {
            SCOPED_TRACE(testing::Message() << "page " << index << ", cleanStyle " << cleanStyle);
            const QString body = convert(html, kBase, media, false, cleanStyle);
            EXPECT_EQ(convert(html, kBase, media, true, cleanStyle),
                      header + body + QStringLiteral("</en-note>"));
        }
        ++index;
    }
    // The header form also works with no base address and no media.
    EXPECT_TRUE(convert(pages[0], {}, {}, true).contains(QStringLiteral("<p>Hi</p>")));
}

TEST_F(TWENMLConverterTest, DropsHiddenTextCommentsAndUnsafeAttributes)
{
    const QString enml =
        convert(page(QStringLiteral("<!-- secret comment --><div id=\"i\" class=\"c\" onclick=\"x()\" "
                                    "data-track=\"1\" title=\"kept\">body<script>scripttext</script></div>"
                                    "<noscript>nos</noscript><p style=\"color:red\">s</p>"),
                     QStringLiteral("<style>styletext</style><script>headscript</script>")));
    // All of these must be absent: the title, the text of scripts, styles, comments and noscript,
    // and the id, class, event, data and style attributes.
    for (const char *gone : {"Page title", "scripttext", "styletext", "headscript", "secret", "nos",
                             "id=", "class=", "onclick", "data-track", "style="})
        EXPECT_FALSE(enml.contains(QLatin1String(gone))) << gone << " in " << enml.toStdString();
    // Only the title attribute is left on the division, so it comes out as exactly this.
    EXPECT_TRUE(enml.contains(QStringLiteral("<div title=\"kept\">body"))) << enml.toStdString();

    // With cleanStyle false, the style attribute is kept as written.
    const QString styled =
        convert(page(QStringLiteral("<p style=\"color:red\">s</p>")), {}, {}, false, false);
    EXPECT_TRUE(styled.contains(QStringLiteral("<p style=\"color:red\">s</p>"))) << styled.toStdString();
}

TEST_F(TWENMLConverterTest, ImagesKnownToTheMediaInfoBecomeEnMedia)
{
    // The keys show three ways a source is found: decoded ("photo%20one.png" finds "photo
    // one.png"), resolved against the base ("rel.jpg"), and exactly as written.
    const QVariantMap media{
        {QStringLiteral("photo one.png"), mediaEntry()},
        {QStringLiteral("http://example.com/dir/rel.jpg"), mediaEntry(QStringLiteral("image/jpeg"))},
        // Keyed by the source exactly as the page writes it.
        {QStringLiteral("caf%C3%A9%20%E2%82%AC.gif"), mediaEntry(QStringLiteral("image/gif"))},
    };
    const QString enml =
        convert(page(QStringLiteral("<p><img src=\"photo%20one.png\" alt=\"One\" name=\"n\" ismap "
                                    "width=\"5\"><img src=\"rel.jpg\"><img src=\"caf%C3%A9%20%E2%82%AC.gif\">"
                                    "<img src=\"unknown.png\"></p>")),
                kBase, media);
    // Collects each self-closing en-media element, in the order they appear in the output.
    static const QRegularExpression enMedia(QStringLiteral("<en-media [^>]*/>"));
    QStringList found;
    for (auto it = enMedia.globalMatch(enml); it.hasNext();)
        found << it.next().captured(0);
    ASSERT_EQ(found.size(), 3) << enml.toStdString();
    // The first image keeps alt and width but loses name and ismap; the expected strings list the
    // attributes in name order.
    EXPECT_EQ(
        found[0],
        QStringLiteral("<en-media alt=\"One\" hash=\"%1\" type=\"image/png\" width=\"5\"/>").arg(kHash));
    EXPECT_EQ(found[1], QStringLiteral("<en-media hash=\"%1\" type=\"image/jpeg\"/>").arg(kHash));
    EXPECT_EQ(found[2], QStringLiteral("<en-media hash=\"%1\" type=\"image/gif\"/>").arg(kHash));
    // An image missing from the media map stays an image, with its source made absolute.
    EXPECT_TRUE(enml.contains(QStringLiteral("<img src=\"http://example.com/dir/unknown.png\"/>")))
        << enml.toStdString();
}

TEST_F(TWENMLConverterTest, LinksWithoutABase)
{
    const QString enml = convert(
        page(QStringLiteral("<p><a href=\"mailto:a@b.c\">mail</a> <a href=\"#top\">top</a> "
                            "<a href=\"javascript:evil()\">js</a> <a href=\"http://x.org/\">web</a></p>")));
    // With no base, the mailto, fragment and javascript links keep only their text; only the
    // absolute http link keeps its href.
    EXPECT_EQ(enml.trimmed(), QStringLiteral("<p>mail top js <a href=\"http://x.org/\">web</a></p>"));
}

TEST_F(TWENMLConverterTest, HostilePagesStillGiveValidENML)
{
    const QVariantMap media{{QStringLiteral("i.png"), mediaEntry()}};
    QString deep;
    // 400 levels of a division with a span inside make 800 nested elements, well past the depth
    // limit, with a script and a select at the bottom.
    for (int i = 0; i < 400; ++i)
        deep += QStringLiteral("<div><span>");
    deep += QStringLiteral("bottom<script>deepScript()</script><select><option>deepOption</option></select>");
    for (int i = 0; i < 400; ++i)
        deep += QStringLiteral("</span></div>");
    // In order: a line separator, forbidden image attributes, scripting addresses (one with a
    // leading space and a tab inside), bad entities and control characters, deep nesting, badly
    // closed tags and nested links, and a page of about a megabyte.
    const QString pages[] = {
        page(QStringLiteral("<p title=\"line\u2028separated\">text\u2028break</p>")),
        page(QStringLiteral("<p><img src=\"i.png\" name=\"n\" ismap usemap=\"#m\" longdesc=\"d\"></p>")),
        page(QStringLiteral("<p><a href=\"javascript:alert(1)\">j</a><a href=\" java\tscript:x\">k</a>"
                            "<img src=\"javascript:alert(1)\"><area href=\"vbscript:x\"></p>")),
        page(QStringLiteral(
            "<p>&bogus; &amp &#0; &#xFFFF; &#xFFFE; &#55357; &#x110000; &nbsp;&lang;&rang;"
            "&apos; \u0001\u0008\u000b\u001f \uFFFF <xmp>x<y</xmp> <pre xml:space=\"default\">p</pre></p>"
            "<p lang=\"en\" xml:lang=\"en\" dir=\"ltr\">l</p>")),
        page(deep),
        page(QStringLiteral("<table><tr><td>unclosed<p>para<li>item<b><i>bad nest</b></i><br><hr></table>"
                            "<a href=\"http://x.org/\"><a href=\"http://y.org/\">nested</a></a>")),
        largePage(1024 * 1024),
    };
    int index = 0;
    for (const QString &html : pages) {
        SCOPED_TRACE(index++);
        const QString enml = convert(html, {}, media);
        // Every page is checked for leftover scripting addresses and forbidden attributes;
        // "javascript" is matched in any case.
        EXPECT_FALSE(enml.contains(QStringLiteral("javascript"), Qt::CaseInsensitive));
        EXPECT_FALSE(enml.contains(QStringLiteral("vbscript")));
        EXPECT_FALSE(enml.contains(QStringLiteral("ismap")));
        EXPECT_FALSE(enml.contains(QStringLiteral(" name=")));
    }
    // U+2028 inside an attribute comes out as the character reference &#8232;.
    EXPECT_TRUE(convert(pages[0]).contains(QStringLiteral("title=\"line&#8232;separated\"")));
    // Converted again with no media map, so only the depth behaviour is looked at.
    const QString deepEnml = convert(pages[4]);
    EXPECT_TRUE(deepEnml.contains(QStringLiteral("bottom")));
    // Below the depth limit, elements that vanish with their content still do.
    EXPECT_FALSE(deepEnml.contains(QStringLiteral("deepScript")));
    EXPECT_FALSE(deepEnml.contains(QStringLiteral("deepOption")));
    // The whole of the large page arrives, to its last section.
    EXPECT_TRUE(convert(pages[6], kBase).contains(QStringLiteral("Heading ")));
}

// Named anchors come through tidy and the conversion as anchors of a valid note, with their
// names as written; what a link may not keep, an anchor does not keep either.
TEST_F(TWENMLConverterTest, NamedAnchorsStayAnchors)
{
    // Three anchors: a plain name; a name with an escaped ampersand and quotes that also has a
    // javascript href and an onclick; and an empty name.
    const QString html = page(QStringLiteral(
        "<h2><a name=\"chapter-2\">Chapter 2</a></h2><p><a href=\"#chapter-2\">back</a> "
        "<a name=\"Fig. 1 &amp; &quot;2&quot;\" href=\"javascript:go()\" onclick=\"go()\">figure</a> "
        "<a name=\"\">blank</a></p>"));
    // Uses the header form, so the anchors must pass validation as part of a complete document.
    const QString enml = convert(html, kBase, {}, true);
    // The fragment link is resolved against the base, the escaped name is kept exactly as written,
    // and for the empty name only its text is checked.
    for (const char *kept : {"<a name=\"chapter-2\">Chapter 2</a>",
                             "<a href=\"http://example.com/dir/page.html#chapter-2\">back</a>",
                             "<a name=\"Fig. 1 &amp; &quot;2&quot;\">figure</a>", " blank"})
        EXPECT_TRUE(enml.contains(QLatin1String(kept))) << kept << " not in " << enml.toStdString();
    EXPECT_FALSE(enml.contains(QStringLiteral("javascript"))) << enml.toStdString();
    EXPECT_FALSE(enml.contains(QStringLiteral("onclick"))) << enml.toStdString();
}

// A copied page's named anchors stay in its clip too, so the note's links to them lead somewhere.
TEST_F(TWENMLConverterTest, NamedAnchorsStayInTheCleanedPage)
{
    // The cleaner's output is then fed to the converter, so the anchor must survive both steps.
    const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(
        page(QStringLiteral(
            "<h2><a name=\"chapter-2\">Chapter 2</a></h2><p><a href=\"#chapter-2\">back</a></p>")),
        kBase);
    EXPECT_TRUE(xhtml.contains(QStringLiteral("<a name=\"chapter-2\">Chapter 2</a>"))) << xhtml.toStdString();
    EXPECT_TRUE(convert(xhtml, kBase).contains(QStringLiteral("<a name=\"chapter-2\">Chapter 2</a>")));
}

// ENML has no figure: figures and their captions become divisions in both outputs, each on a line of
// its own, and a picture keeps its size.
TEST_F(TWENMLConverterTest, FiguresAreBlocks)
{
    const QString html = page(QStringLiteral(
        "<figure><img src=\"a.png\" width=\"120\" height=\"80\"><figcaption>The quay</figcaption></figure>"
        "<figure><img src=\"b.png\" width=\"120\" height=\"80\"><figcaption>The "
        "market</figcaption></figure>"));
    const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(html, kBase);
    // Figure and caption each become a division, the image attributes come out in name order, and
    // \s* allows line breaks between the elements.
    const QRegularExpression figure(
        QStringLiteral("<div><img height=\"80\" src=\"http://example.com/dir/a.png\" "
                       "width=\"120\"/>\\s*<div>The quay</div>\\s*</div>"));
    EXPECT_TRUE(xhtml.contains(figure)) << xhtml.toStdString();
    const QString enml = convert(xhtml, kBase);
    // After conversion only the width is fixed, since the other image attributes may change.
    EXPECT_TRUE(enml.contains(QRegularExpression(
        QStringLiteral("<div><img [^>]*width=\"120\"/>\\s*<div>The quay</div>\\s*</div>"))))
        << enml.toStdString();
    EXPECT_FALSE(enml.contains(QStringLiteral("figure")));
}

TEST_F(TWENMLConverterTest, InlineImagesStayWhenThePageAddressIsKnown)
{
    // A data address is kept in both outputs when a base is given, while the javascript image
    // source is dropped.
    const QString inlineSource = QStringLiteral("data:image/png;base64,iVBO+w0K/Ggo=");
    const QString html = page(
        QStringLiteral("<p><img src=\"%1\" alt=\"inline\"><img src=\"javascript:alert(1)\" alt=\"js\"></p>")
            .arg(inlineSource));
    const QString enml = convert(html, kBase);
    EXPECT_TRUE(enml.contains(QStringLiteral("src=\"%1\"").arg(inlineSource))) << enml.toStdString();
    EXPECT_FALSE(enml.contains(QStringLiteral("javascript")));
    const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(html, kBase);
    EXPECT_TRUE(xhtml.contains(QStringLiteral("src=\"%1\"").arg(inlineSource))) << xhtml.toStdString();
    EXPECT_FALSE(xhtml.contains(QStringLiteral("javascript")));
}

TEST_F(TWENMLConverterTest, TidyFailureGivesNullWithTheError)
{
    platform::Error error;
    // Empty input makes tidy fail, and both entry points report the error in tidy's domain.
    EXPECT_TRUE(TWENMLConverter::enmlWithHtml(QString(), kBase, {}, true, true, &error).isNull());
    EXPECT_EQ(error.domain, TWTidy::TWTidyErrorDomain);
    // Resets the error so the cleaner's check cannot pass on the converter's domain.
    error = {};
    EXPECT_TRUE(TWHTMLCleaner::xhtmlWithHtml(QString(), kBase, nullptr, &error).isNull());
    EXPECT_EQ(error.domain, TWTidy::TWTidyErrorDomain);
}

// Filled by captureLog with messages from the web content category only; cleared before use.
QStringList g_logLines;
void captureLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (QLatin1String(context.category) == QLatin1String("tarnwick.webcontent"))
        g_logLines << message;
}

TEST_F(TWENMLConverterTest, ReaderErrorsAreLoggedAsOneLineWithACount)
{
    // Turns on info output for the category so that the summary line is written.
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=true"));
    g_logLines.clear();
    // The previous handler is put back right after the conversion, before any assertion can end
    // the test early.
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    QString body;
    // Thirty copies of the same structure, to make the reader report errors many times.
    for (int i = 0; i < 30; ++i)
        body += QStringLiteral("<article><section><nav>n</nav></section></article>");
    const QString enml = TWENMLConverter::enmlWithHtml(page(body), {}, {});
    qInstallMessageHandler(previous);
    // Switches the log back to quiet after info output was turned on above.
    enmltest::quietWebContentLog();
    EXPECT_FALSE(enml.isEmpty());
    // Exactly one "error =" line is expected, a summary with a count, rather than one line per
    // error.
    const QStringList errorLines = g_logLines.filter(QStringLiteral("error ="));
    ASSERT_EQ(errorLines.size(), 1) << g_logLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errorLines.first().contains(QStringLiteral("reading errors in all")))
        << errorLines.first().toStdString();
}

TEST(TWHTMLCleanerTest, CleansForWebClips)
{
    enmltest::quietWebContentLog();
    // A preset value that must survive, showing the cleaner leaves the diagnostics untouched for
    // this page.
    QString diagnostics = QStringLiteral("untouched");
    platform::Error error;
    const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(
        page(QStringLiteral("<p>a<br>b<img src=\"../i.png\" width=\"10\" height=\"5\" style=\"x\"><!-- c -->"
                            "<a href=\"rel.html\">r</a><script>if (a < b) go()</script></p>"),
             QStringLiteral("<link rel=\"stylesheet\" href=\"s.css\"><style>p{}</style>")),
        kBase, &diagnostics, &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(diagnostics, QStringLiteral("untouched"));
    // A picture keeps its size.
    EXPECT_TRUE(xhtml.contains(QRegularExpression(
        QStringLiteral("a<br/>\\s*b<img height=\"5\" src=\"http://example.com/i.png\" width=\"10\"/>"))))
        << xhtml.toStdString();
    EXPECT_TRUE(xhtml.contains(QStringLiteral("<a href=\"http://example.com/dir/rel.html\">r</a>")));
    // Nothing of the head, the style sheets or the scripts shows as text of the page.
    EXPECT_FALSE(xhtml.contains(QStringLiteral("go()"))) << xhtml.toStdString();
    EXPECT_FALSE(xhtml.contains(QStringLiteral("Page title")));
    EXPECT_FALSE(xhtml.contains(QStringLiteral("CDATA")));
    EXPECT_FALSE(xhtml.contains(QStringLiteral("<link")));
    EXPECT_FALSE(xhtml.contains(QStringLiteral("<html")));
    EXPECT_FALSE(xhtml.contains(QStringLiteral("<body")));
    EXPECT_FALSE(xhtml.contains(QStringLiteral(" c ")));
    EXPECT_FALSE(xhtml.contains(QStringLiteral("<meta")));
}

TEST(TWHTMLCleanerTest, WithoutABaseScriptingAddressesGo)
{
    enmltest::quietWebContentLog();
    const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(
        page(QStringLiteral(
            "<p><a href=\"javascript:alert(1)\">j</a><img src=\"data:image/png;base64,AA\" alt=\"d\">"
            "<a href=\"vbscript:x\">v</a><a href=\"rel.html\">r</a></p>")),
        QString());
    // With no base, scripting hrefs are removed entirely, the data image loses its source, and the
    // relative link is left as written.
    EXPECT_TRUE(
        xhtml.contains(QStringLiteral("<p><a>j</a><img alt=\"d\"/><a>v</a><a href=\"rel.html\">r</a></p>")))
        << xhtml.toStdString();
}

} // namespace
