// The session page: each clip's content by kind (escaping, links, line breaks, saved HTML, the image
// copies of a local page), the whole page through the compiled-in template, and a clip of a kind
// the page cannot show.
#include "Models/ClipDataObject.h"
#include "Models/ClipSessionDataObject.h"
#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/PreviewViewTemplate.h"
#include "Models/TWWebArchive.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWXMLNodeSet.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace previewtest {

// Builds a bare clip that has no data file and no saved HTML. With the default argument the text
// is a null QString. Most tests start from this helper.
TWClip::Ptr clipOfKind(const QString &kind, const QString &text = {})
{
    auto clip = std::make_shared<TWClip>();
    clip->setKind(kind);
    clip->setText(text);
    return clip;
}

// Each test gets its own temporary directory. Clip data files go to its "Clip" folder and the
// copies of web-clip images go to its "images" folder, and the log is captured so that a test can
// look for a message.
class PreviewTemplateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The capture sink is kept so that AnUnknownKindThrowsAndIsLeftOutOfThePage can check what
        // was logged.
        m_log = platform::Logging::setUpForTesting();
        // Both redirections are set before the test body creates any clip, so every data file and
        // image copy of the test lands inside m_dir.
        TWClip::setDataFileDirectoryForTesting(m_dir.path(QStringLiteral("Clip")));
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(m_dir.path(QStringLiteral("images")));
    }
    void TearDown() override
    {
        // Runs an empty block synchronously on the clips' file queue, so file work that a test
        // queued earlier finishes before the directories are reset and the temporary directory is
        // removed.
        TWClip::fileQueue()->sync([] {});
        // A null string undoes the redirection, so code that runs after this test does not use the
        // directory that is about to be removed.
        TWClip::setDataFileDirectoryForTesting(QString());
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(QString());
    }

    // A web clip from `url` whose archive holds `resources` (none: no data file at all).
    TWClip::Ptr webClip(const QString &url, const QString &html, const QList<TWWebResource> &resources)
    {
        // The clip's HTML is the page as given. Only a non-empty resource list adds an archive.
        TWClip::Ptr clip = clipOfKind(TWClipKindWeb);
        clip->setUrl(url);
        clip->setHtml(html);
        // With no resources, setData is never called. This is how the "no archive" cases in
        // AWebClipKeepsItsXHTMLWithoutAnArchive are made.
        if (!resources.isEmpty()) {
            TWWebArchive archive;
            // The archive's main resource is the same HTML encoded as UTF-8, under the clip's URL,
            // with the type text/html. The remaining two fields are left empty.
            archive.mainResource = TWWebResource{html.toUtf8(), url, QStringLiteral("text/html"), {}, {}};
            archive.subresources = resources;
            // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in
            // functions that return void.
            EXPECT_TRUE(clip->setData(archive.data()));
        }
        return clip;
    }

    // The rendered page parsed back (null when it does not render or parse), after checking that
    // the session's title and highlights came through as the session holds them.
    static std::unique_ptr<TWHTMLDocument>
    renderedPage(const TWClipSession::Ptr &session, const TWClip::List &clips, QString *html = nullptr,
                 PreviewViewTemplate::ClipContent clipContent = PreviewViewTemplate::ClipContent::InAttribute)
    {
        // The error is reported only when rendering returns a null page. Its description is then
        // printed with the failing expectation.
        platform::Error error;
        // Every page in these tests goes through the data object built from the session and the
        // clips. clipContent chooses whether each clip's markup goes into an attribute (the
        // default) or inline.
        const QString page = PreviewViewTemplate::renderWithDataObject(
            *ClipSessionDataObject::dataObjectWithSession(session, clips), &error, clipContent);
        EXPECT_FALSE(page.isNull()) << error.localizedDescription().toStdString();
        if (html)
            *html = page;
        // A null page is not parsed, so the caller sees a null document for both a failed render
        // and a failed parse.
        auto document = page.isNull() ? nullptr : TWHTMLDocument::initWithHTMLString(page);
        if (!document)
            return nullptr;
        // Compares the parsed text of the title, with the escaping already undone, so a title full
        // of markup must come back exactly as the session holds it.
        EXPECT_EQ(document->queryWithXPath(QStringLiteral("//title")).firstObject().text(), session->title());
        // The highlights travel in the body's data-highlight attribute. Reading the attribute back
        // undoes the escaping, so any quote or tag in them must survive unchanged.
        EXPECT_EQ(document->queryWithXPath(QStringLiteral("//body"))
                      .firstObject()
                      .attribute(QStringLiteral("data-highlight")),
                  session->highlight());
        return document;
    }

    // Declared before m_log, so it is destroyed after TearDown has drained the file queue.
    testsupport::TempDir m_dir;
    std::shared_ptr<platform::CaptureSink> m_log;
};

TEST_F(PreviewTemplateTest, ClipContentByKind)
{
    struct Case
    {
        const char *name;
        QString kind;
        QString text;
        QString contentHtml; // null: none saved
        QString expected;
    };
    // Each case gives the expected content() string exactly. For example, "one\ntwo\n\nthree" has
    // four lines (one, two, an empty one, three): one break between "one" and "two", then three
    // breaks around the empty line, before "three".
    const Case cases[] = {
        {"a link's ampersand is escaped once", TWClipKindText,
         QStringLiteral("see https://a.example/q?x=1&y=2 now"), QString(),
         QStringLiteral("<div><div dir=\"auto\">see <a href=\"https://a.example/q?x=1&amp;y=2\">"
                        "https://a.example/q?x=1&amp;y=2</a> now</div></div>")},
        {"markup is escaped, not rendered", TWClipKindText, QStringLiteral("<b>bold</b> & \"quoted\""),
         QString(),
         QStringLiteral(
             "<div><div dir=\"auto\">&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;</div></div>")},
        {"each line is a paragraph with the direction of its text, a break between lines and for an empty "
         "one",
         TWClipKindText, QStringLiteral("one\ntwo\n\nthree"), QString(),
         QStringLiteral("<div><div dir=\"auto\">one</div><br/><div dir=\"auto\">two</div><br/><br/><br/>"
                        "<div dir=\"auto\">three</div></div>")},
        {"a right-to-left line among others", TWClipKindText,
         QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd.\nHello."), QString(),
         QStringLiteral(
             "<div><div dir=\"auto\">&#1513;&#1500;&#1493;&#1501; &#1506;&#1493;&#1500;&#1501;.</div><br/>"
             "<div dir=\"auto\">Hello.</div></div>")},
        {"prose punctuation and brackets stay outside a link", TWClipKindText,
         QStringLiteral("(see http://a.example/x_(y)), or www.b.example."), QString(),
         QStringLiteral(
             "<div><div dir=\"auto\">(see <a href=\"http://a.example/x_(y)\">http://a.example/x_(y)</a>), "
             "or <a href=\"http://www.b.example\">www.b.example</a>.</div></div>")},
        {"an address without scheme links to the web, not to a relative file", TWClipKindText,
         QStringLiteral("WWW.c.example/a?b=1&c=http://d.example"), QString(),
         QStringLiteral(
             "<div><div dir=\"auto\"><a href=\"http://WWW.c.example/a?b=1&amp;c=http://d.example\">"
             "WWW.c.example/a?b=1&amp;c=http://d.example</a>"
             "</div></div>")},
        {"a link ends at markup and at other references", TWClipKindText,
         QStringLiteral("http://a.example/<x> http://b.example/caf\u00e9"), QString(),
         QStringLiteral("<div><div dir=\"auto\"><a href=\"http://a.example/\">http://a.example/</a>&lt;x&gt; "
                        "<a href=\"http://b.example/caf\">http://b.example/caf</a>&eacute;</div></div>")},
        {"a bare scheme is no link", TWClipKindText, QStringLiteral("http:// and www."), QString(),
         QStringLiteral("<div><div dir=\"auto\">http:// and www.</div></div>")},
        {"the placeholder of an address cannot be edited", TWClipKindURL,
         QStringLiteral("http://a.example/p?a&b"), QString(),
         QStringLiteral("<div contenteditable=\"false\"><a href=\"http://a.example/p?a&amp;b\">"
                        "http://a.example/p?a&amp;b</a></div>")},
        {"saved HTML wins over a text", TWClipKindText, QStringLiteral("ignored"),
         QStringLiteral("<p>saved</p>"), QStringLiteral("<p>saved</p>")},
        {"saved HTML wins over a placeholder", TWClipKindURL, QStringLiteral("http://a.example/"),
         QStringLiteral("<p>edited</p>"), QStringLiteral("<p>edited</p>")},
        {"saved HTML wins over an unknown kind", QStringLiteral("video"), QString(),
         QStringLiteral("<p>kept</p>"), QStringLiteral("<p>kept</p>")},
    };
    // SCOPED_TRACE labels any failure inside the loop with the case's name.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TWClip::Ptr clip = clipOfKind(c.kind, c.text);
        // A null contentHtml means no saved HTML. Any non-null value wins over the kind, even the
        // unknown "video", whose content() otherwise throws.
        clip->setContentHtml(c.contentHtml);
        // The comparison is done on std::string so that a failure prints both strings readably.
        EXPECT_EQ(ClipDataObject(clip).content().toStdString(), c.expected.toStdString());
    }
}

TEST_F(PreviewTemplateTest, AnImageShowsItsStoredFile)
{
    TWClip::Ptr clip = clipOfKind(TWClipKindImage);
    // Only the file name is set and no file is written, because content() needs just the data URL.
    clip->setDataFilename(clip->key() + QStringLiteral(".data"));
    // FullyEncoded is the form that the expected img tag must contain, character for character.
    const QString src = clip->dataURL().toString(QUrl::FullyEncoded);
    // The URL must be an absolute local file URL, which here points into the test's "Clip" folder.
    ASSERT_TRUE(src.startsWith(QStringLiteral("file:///")));
    EXPECT_EQ(ClipDataObject(clip).content(), QStringLiteral("<img src=\"%1\" />").arg(src));
}

// A local page's images point at their copies, named by their index among all subresources; other
// sources and everything outside the body are left alone.
TEST_F(PreviewTemplateTest, ALocalPagesImagesPointAtTheirCopies)
{
    // Four images: a relative path, a file URL with an encoded space, a remote URL, and a relative
    // path that no resource matches.
    const QString page = QStringLiteral("<html><head><title>t</title></head><body><p>Local</p>"
                                        "<img src=\"pics/photo.png\" alt=\"a\"/>"
                                        "<img src=\"file:///home/u/pics/other%20one.gif\"/>"
                                        "<img src=\"http://remote.example/r.png\"/>"
                                        "<img src=\"pics/missing.png\"/></body></html>");
    // The copies are named by index among all five subresources, so photo.png is index 2 and
    // "other one.gif" is index 3. The script at index 1 has no type.
    const QList<TWWebResource> resources = {
        {"body{}", QStringLiteral("file:///home/u/style.css"), QStringLiteral("text/css"), {}, {}},
        {"x", QStringLiteral("file:///home/u/script.js"), {}, {}, {}}, // no type: not entered
        {"png", QStringLiteral("file:///home/u/pics/photo.png"), QStringLiteral("image/png"), {}, {}},
        {"gif", QStringLiteral("file:///home/u/pics/other one.gif"), QStringLiteral("image/gif"), {}, {}},
        {"png", QStringLiteral("http://remote.example/r.png"), QStringLiteral("image/png"), {}, {}},
    };
    // The file URL is what makes this a local page.
    const TWClip::Ptr clip = webClip(QStringLiteral("file:///home/u/page.html"), page, resources);
    // The expected paths below are the folder string followed directly by the key, so the folder
    // is returned ending in its separator.
    const QString folder = CreateWebClipTempFileOperation::temporaryDirectory();
    // Masks the group and other bits. No bit may remain set.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                 QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions())
        << "the copies' folder is private";
    // The name is built as the folder, the clip key, "_", the index and an extension taken from
    // the MIME type. For example, index 2 with image/png gives key + "_2.png".
    EXPECT_EQ(CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(
                  2, QStringLiteral("image/png"), *clip),
              folder + clip->key() + QStringLiteral("_2.png"));

    const QString content = ClipDataObject(clip).content();
    const auto parsed = TWHTMLDocument::initWithHTMLString(content);
    ASSERT_TRUE(parsed);
    // The sources are collected in document order, which is the order the images appear in the
    // page.
    QStringList sources;
    for (const TWXMLNode &image : parsed->queryWithXPath(QStringLiteral("//img")))
        sources.append(image.attribute(QStringLiteral("src")));
    // The encoded "other%20one.gif" is matched to the resource URL with a plain space. The remote
    // image keeps its src even though the archive holds it at index 4, and the unmatched relative
    // path keeps its src too.
    EXPECT_EQ(sources, QStringList({folder + clip->key() + QStringLiteral("_2.png"),
                                    folder + clip->key() + QStringLiteral("_3.gif"),
                                    QStringLiteral("http://remote.example/r.png"),
                                    QStringLiteral("pics/missing.png")}));
    // The page's head with its title is dropped, so the content starts at the body's first child.
    EXPECT_FALSE(content.contains(QStringLiteral("<title>"))) << "only the body is kept";
    EXPECT_TRUE(content.startsWith(QStringLiteral("<p>Local</p>")));
}

TEST_F(PreviewTemplateTest, AWebClipKeepsItsXHTMLWithoutAnArchive)
{
    const QString xhtml = QStringLiteral("<p>Page <img src=\"file:///home/u/pics/photo.png\" /></p>");
    // A page without address has its pictures in its archive: they point at their copies.
    const QList<TWWebResource> image = {
        {"png", QStringLiteral("file:///home/u/pics/photo.png"), QStringLiteral("image/png"), {}, {}}};
    // An empty URL, yet the picture in the archive (index 0) is still replaced by its copy's path.
    const TWClip::Ptr local = webClip(QString(), xhtml, image);
    const QString content = ClipDataObject(local).content();
    EXPECT_TRUE(content.contains(QStringLiteral("src=\"%1\"").arg(
        CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(0, QStringLiteral("image/png"),
                                                                            *local))))
        << "no address: " << content.toStdString();
    // No file: URL remains anywhere in the content after the rewrite.
    EXPECT_FALSE(content.contains(QStringLiteral("file:")));
    // A file page whose clip has no data file gives back its XHTML unchanged.
    EXPECT_EQ(ClipDataObject(webClip(QStringLiteral("file:///home/u/p.html"), xhtml, {})).content(), xhtml)
        << "no archive";
    // A clip whose data was set to bytes that do not read as an archive.
    TWClip::Ptr damaged = webClip(QStringLiteral("file:///home/u/p.html"), xhtml, {});
    ASSERT_TRUE(damaged->setData("not a property list"));
    // That unreadable data also falls back to the unchanged XHTML instead of failing.
    EXPECT_EQ(ClipDataObject(damaged).content(), xhtml) << "an archive that does not read";
}

TEST_F(PreviewTemplateTest, AnUnknownKindThrowsAndIsLeftOutOfThePage)
{
    TWClip::Ptr unknown = clipOfKind(QStringLiteral("video"));
    // content() on an unknown kind throws a platform::Exception. ADD_FAILURE is reached only when
    // nothing is thrown.
    try {
        ClipDataObject(unknown).content();
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception &exception) {
        EXPECT_EQ(exception.name(), platform::kInvalidArgumentException);
        EXPECT_EQ(exception.reason(), QStringLiteral("Unexpected Clip kind: video"));
    }

    TWClip::Ptr text = clipOfKind(TWClipKindText, QStringLiteral("still here"));
    platform::Error error;
    // The same unknown clip inside a session does not stop the render. The page still comes back
    // non-null, just without that clip.
    const QString page = PreviewViewTemplate::renderWithDataObject(
        *ClipSessionDataObject::dataObjectWithSession(std::make_shared<TWClipSession>(), {unknown, text}),
        &error);
    ASSERT_FALSE(page.isNull()) << error.localizedDescription().toStdString();
    // The key appears nowhere on the page, so the unknown clip has no element and no attribute.
    EXPECT_FALSE(page.contains(unknown->key()));
    const auto document = TWHTMLDocument::initWithHTMLString(page);
    ASSERT_TRUE(document);
    // The first clip element is the text clip's, which shows that no element was emitted for the
    // unknown clip before it.
    EXPECT_EQ(document->queryWithXPath(QStringLiteral("//div[@data-kind]"))
                  .firstObject()
                  .attribute(QStringLiteral("data-content")),
              QStringLiteral("<div><div dir=\"auto\">still here</div></div>"));
    // Flushes first so that the capture sink already holds the message when it is searched.
    platform::Logging::flush();
    // The logged line names the skipped clip by its key.
    EXPECT_TRUE(
        m_log->contains(QStringLiteral("Unexpected clip content type! <TWClip#%1>").arg(unknown->key())));
}

// The compiled-in template: the session's values escaped into their places, one element per clip
// with its identifier, key and kind in the order given, the highlights in an attribute of the body,
// and the page's own style sheet and script.
TEST_F(PreviewTemplateTest, ThePageHoldsEachClipAndTheSessionsValues)
{
    auto session = std::make_shared<TWClipSession>();
    session->setTitle(QStringLiteral("Notes on <b> & \"things\""));
    // This value tries to close the page's script. renderedPage also checks that it comes back
    // unchanged from the body's attribute.
    const QString highlight =
        QStringLiteral("type:textContent|1$5$1$highlight$\"</script><script>x()</script>");
    session->setHighlight(highlight);
    const TWClip::List clips = {clipOfKind(TWClipKindText, QStringLiteral("first")),
                                clipOfKind(TWClipKindURL, QStringLiteral("http://a.example/")),
                                clipOfKind(TWClipKindText, QStringLiteral("third"))};

    QString page;
    const auto document = renderedPage(session, clips, &page);
    ASSERT_TRUE(document);
    // The check is run on the raw page text, so a title inserted without escaping would show up
    // here even though the parser would have read it as an element.
    EXPECT_FALSE(page.contains(QStringLiteral("<b>"))) << "the title is escaped";
    EXPECT_FALSE(page.contains(QStringLiteral("<script>x()"))) << "the highlights are escaped";
    QStringList ids, keys, kinds;
    // Clip elements are found by their data-kind attribute. Each one carries the key twice: once
    // in its id, prefixed with "item-", and once in data-uuid.
    for (const TWXMLNode &element : document->queryWithXPath(QStringLiteral("//div[@data-kind]"))) {
        ids.append(element.attribute(QStringLiteral("id")));
        keys.append(element.attribute(QStringLiteral("data-uuid")));
        kinds.append(element.attribute(QStringLiteral("data-kind")));
    }
    EXPECT_EQ(ids, QStringList({QStringLiteral("item-") + clips[0]->key(),
                                QStringLiteral("item-") + clips[1]->key(),
                                QStringLiteral("item-") + clips[2]->key()}));
    EXPECT_EQ(keys, QStringList({clips[0]->key(), clips[1]->key(), clips[2]->key()}));
    EXPECT_EQ(kinds, QStringList({TWClipKindText, TWClipKindURL, TWClipKindText}));
    // Each clip's markup travels as the text of an attribute, for the page's script to parse on its own.
    const auto urlContent = TWHTMLDocument::initWithHTMLString(
        document->queryWithXPath(QStringLiteral("//div[@data-kind='%1']").arg(TWClipKindURL))
            .firstObject()
            .attribute(QStringLiteral("data-content")));
    ASSERT_TRUE(urlContent);
    EXPECT_EQ(urlContent->queryWithXPath(QStringLiteral("//div[@contenteditable='false']/a")).count(), 1);
    // The stylesheet and the script come from the program's qrc resources, not from the disk.
    EXPECT_EQ(document->queryWithXPath(QStringLiteral("//link[@rel='stylesheet']"))
                  .firstObject()
                  .attribute(QStringLiteral("href")),
              QStringLiteral("qrc:/preview/preview.css"));
    EXPECT_EQ(
        document->queryWithXPath(QStringLiteral("//script")).firstObject().attribute(QStringLiteral("src")),
        QStringLiteral("qrc:/preview/preview.js"));

    // The empty page the preview starts with: no session, no clips.
    platform::Error error;
    // A default-constructed data object has neither a session nor clips. It still renders, with no
    // clip element at all.
    const QString empty = PreviewViewTemplate::renderWithDataObject(ClipSessionDataObject(), &error);
    ASSERT_FALSE(empty.isNull());
    EXPECT_FALSE(empty.contains(QStringLiteral("data-kind")));
}

// Clip texts, a title and highlights written to break out of their places: each stays text where
// it was put (no element, attribute, script or link of its own), and template tags inside values
// are not expanded.
TEST_F(PreviewTemplateTest, HostileValuesStayTextWhereTheyArePut)
{
    auto session = std::make_shared<TWClipSession>();
    // The title tries to close the title element and also holds a template tag, which must stay as
    // text.
    session->setTitle(QStringLiteral("</title><script>alert(1)</script>{{highlight}}"));
    const QString highlight = QStringLiteral("{\"a\":\"</body>\\\"'<script>\",\"b\":\"{{session.title}}\"}");
    session->setHighlight(highlight);
    // The texts try, in turn: leaving an attribute, closing the clip divs and opening a fake
    // container, a javascript: link, attributes appended to a link, template tags, and entities
    // typed as text.
    const QStringList texts = {
        QStringLiteral("\"><script>alert(1)</script>"),
        QStringLiteral("</div></div><div id=\"clips\">x"),
        QStringLiteral("javascript:alert(1) http://a.example/\"onmouseover=\"alert(1)"),
        QStringLiteral("http://a.example/?q=<script>x</script> http://b.example/'onclick='y'"),
        QStringLiteral("{{session.title}} {{{highlight}}} {{>partial}} {{#clips}}z{{/clips}}"),
        QStringLiteral("tom &amp; jerry at http://a.example/?a=1&amp;b=2&lt;"),
    };
    TWClip::List clips;
    for (const QString &text : texts)
        clips.append(clipOfKind(TWClipKindText, text));
    // A URL placeholder whose address tries to add an onload attribute to its link.
    clips.append(clipOfKind(TWClipKindURL, QStringLiteral("http://a.example/\" onload=\"x()")));

    // The preview's page carries each clip's content as the text of an attribute, the note's inline;
    // either way the hostile values stay text, inside their own clip.
    using ClipContent = PreviewViewTemplate::ClipContent;
    const struct
    {
        ClipContent clipContent;
        const char *name;
    } forms[] = {{ClipContent::InAttribute, "content in the attribute"},
                 {ClipContent::Inline, "content inline"}};
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        const auto document = renderedPage(session, clips, nullptr, form.clipContent);
        ASSERT_TRUE(document);
        // Only the page's own script survives, out of all the script tags planted in the values.
        EXPECT_EQ(document->queryWithXPath(QStringLiteral("//script")).count(), 1) << "only the page's own";
        EXPECT_EQ(
            document->queryWithXPath(QStringLiteral("//*[@onmouseover or @onclick or @onload]")).count(), 0);
        // The fake container planted by the second text must not become an element, so the
        // template's own container is the only one.
        EXPECT_EQ(document->queryWithXPath(QStringLiteral("//div[@id='clips']")).count(), 1);
        EXPECT_EQ(document->queryWithXPath(QStringLiteral("//div[@data-kind]")).count(), clips.size());
        for (const TWClip::Ptr &clip : clips) {
            const TWXMLNode element =
                document->queryWithXPath(QStringLiteral("//div[@data-uuid='%1']").arg(clip->key()))
                    .firstObject();
            ASSERT_FALSE(element.isNull());
            // The clip's content as the page's script or the note sees it: the attribute's text
            // parsed on its own (the element itself holding nothing), or the element's own markup.
            std::unique_ptr<TWHTMLDocument> attributeContent;
            // By default the content is the element itself, which is the inline form.
            TWXMLNode content = element;
            if (form.clipContent == ClipContent::InAttribute) {
                // In the attribute form the element must have no children. Its content is the body
                // of the attribute parsed on its own.
                EXPECT_TRUE(element.children().isEmpty());
                attributeContent =
                    TWHTMLDocument::initWithHTMLString(element.attribute(QStringLiteral("data-content")));
                ASSERT_TRUE(attributeContent);
                content = attributeContent->queryWithXPath(QStringLiteral("//body")).firstObject();
                ASSERT_FALSE(content.isNull());
            } else {
                EXPECT_FALSE(element.attributeNames().contains(QStringLiteral("data-content")));
            }
            // Because text() undoes the escaping once, the clip typed with "&amp;" must read back
            // as "&amp;". This shows that the text was escaped exactly once.
            EXPECT_EQ(content.text(), clip->text()) << "the text as typed, nothing more";
            // ".//" searches descendants only, so the clip element itself is not counted. For the
            // URL clip, the one counted div is its non-editable wrapper.
            EXPECT_EQ(content.queryWithXPath(QStringLiteral(".//div[not(@dir='auto')]")).count(), 1)
                << "the content's own wrapper only, around its paragraphs";
            for (const TWXMLNode &link : content.queryWithXPath(QStringLiteral(".//a"))) {
                const QString href = link.attribute(QStringLiteral("href"));
                EXPECT_TRUE(href.startsWith(QStringLiteral("http://"))) << href.toStdString();
                EXPECT_EQ(link.text(), href) << "a link shows its own address";
                EXPECT_EQ(link.attributeNames(), QStringList{QStringLiteral("href")});
            }
        }
    }
}

TEST_F(PreviewTemplateTest, TemplatesComeFromTheProgramsResources)
{
    EXPECT_TRUE(PreviewViewTemplate::sharedTemplate());
    // Two calls must return the same object.
    EXPECT_EQ(PreviewViewTemplate::sharedTemplate(), PreviewViewTemplate::sharedTemplate()) << "made once";
    // A resource name that does not exist gives a null template rather than an empty one.
    EXPECT_FALSE(PreviewViewTemplate::templateWithResource(QStringLiteral("missing.html")));

    // The template's values reach a template of one's own, the clip's stored properties among them.
    const PreviewViewTemplate own(QStringLiteral(
        "{{session.title}}|{{session.clipCount}}|{{#clips}}[{{kind}}:{{clip.text}}]{{/clips}}"));
    auto session = std::make_shared<TWClipSession>();
    session->setTitle(QStringLiteral("T&T"));
    session->setClipCount(2);
    const QString page = own.render(*ClipSessionDataObject::dataObjectWithSession(
        session,
        {clipOfKind(TWClipKindText, QStringLiteral("a<b")), clipOfKind(TWClipKindURL, QStringLiteral("u"))}));
    EXPECT_EQ(page, QStringLiteral("T&amp;T|2|[text:a&lt;b][url:u]"));
}

TEST(WebArchive, ReadsBackWhatItWritesAndRefusesWhatIsNoArchive)
{
    TWWebArchive archive;
    // The fields are data, url, mimeType and textEncodingName, followed by one more field that is
    // left empty.
    archive.mainResource = TWWebResource{"<p>x</p>", QStringLiteral("file:///p.html"),
                                         QStringLiteral("text/html"), QStringLiteral("UTF-8"), QString()};
    archive.subresources = {
        {QByteArray("\x89PNG", 4), QStringLiteral("file:///a.png"), QStringLiteral("image/png"), {}, {}}};
    TWWebArchive frame;
    frame.mainResource =
        TWWebResource{"<p>f</p>", QStringLiteral("file:///f.html"), QStringLiteral("text/html"), {}, {}};
    // A nested archive also has to come back through data() and fromData().
    archive.subframeArchives = {frame};

    // fromData returns an empty optional when the bytes do not read. mainResource is optional as
    // well, so both are checked before use.
    const std::optional<TWWebArchive> read = TWWebArchive::fromData(archive.data());
    ASSERT_TRUE(read && read->mainResource);
    EXPECT_EQ(read->mainResource->data, QByteArray("<p>x</p>"));
    EXPECT_EQ(read->mainResource->textEncodingName, QStringLiteral("UTF-8"));
    ASSERT_EQ(read->subresources.size(), 1);
    EXPECT_EQ(read->subresources[0].data, QByteArray("\x89PNG", 4));
    EXPECT_EQ(read->subresources[0].mimeType, QStringLiteral("image/png"));
    ASSERT_EQ(read->subframeArchives.size(), 1);
    EXPECT_EQ(read->subframeArchives[0].mainResource->url, QStringLiteral("file:///f.html"));

    // Neither empty bytes nor arbitrary bytes produce an archive.
    EXPECT_FALSE(TWWebArchive::fromData(QByteArray()));
    EXPECT_FALSE(TWWebArchive::fromData("plain bytes"));
}

} // namespace previewtest
