/*
 * Tests that HTML and XML documents turn strings, files and fetched addresses into libxml2 trees
 * that are queried through XPath, with failures reported as platform::Error. A fragment keeps its
 * top-level elements as siblings whose parent is the document node, while a full document is
 * wrapped in html and body. Hundreds of unclosed elements leave the tree shallow without losing
 * text. Parse errors carry libxml2's code, domain, line and message in userInfo. Fetching by
 * address runs on a thread of its own against a local test server, and nodes from a query outlive
 * the document object that produced them.
 */
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWXMLDocument.h"
#include "webcontent/TWXMLNodeSet.h"

#include "WebContentDocumentsSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <QFile>

#include "platform/HttpRequest.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

// Joins the tag names of first and each sibling after it with single spaces, stopping at the null
// node. For the fragment "<p>a</p><p>b</p>" it gives "p p".
QString tags(const TWXMLNode &first)
{
    QStringList list;
    for (TWXMLNode node = first; !node.isNull(); node = node.nextSibling())
        list << node.tag();
    return list.join(u' ');
}

TEST(HTMLDocument, FragmentSiblingsStaySiblings)
{
    // Each case gives a fragment, the tags expected at its top level, and the xml of the first
    // top-level node alone, not of its siblings.
    const struct
    {
        const char *fragment;
        const char *topLevel;
        const char *firstXml;
    } cases[] = {
        {"<p>a</p><p>b</p>", "p p", "<p>a</p>"},
        {"<div><p>a</p></div><ul><li>x</li></ul>", "div ul", "<div><p>a</p></div>"},
        {"<title>t</title><p>a</p>", "title p", "<title>t</title>"},
        {"<html><body><h1>h</h1><p>a</p></body></html>", "h1 p", "<h1>h</h1>"},
    };
    // In the last case the page's own html and body do not appear among the top-level siblings:
    // the walk starts at h1.
    for (const auto &c : cases) {
        const auto fragment = TWHTMLDocument::initWithHTMLFragmentString(QString::fromUtf8(c.fragment));
        ASSERT_TRUE(fragment) << c.fragment;
        EXPECT_EQ(tags(*fragment), QString::fromUtf8(c.topLevel)) << c.fragment;
        EXPECT_EQ(fragment->xml(), QString::fromUtf8(c.firstXml)) << c.fragment;
        // The fragment's top-level nodes hang directly off the document, so no wrapper element
        // sits between them. The document pointer is compared as a node pointer.
        EXPECT_EQ(fragment->parent().node(), reinterpret_cast<xmlNodePtr>(fragment->doc())) << c.fragment;
    }

    const auto fragment = TWHTMLDocument::initWithHTMLFragmentString(QStringLiteral("<p>a</p><p>b</p>"));
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->nextSibling().text(), QStringLiteral("b"));
    EXPECT_TRUE(fragment->nextSibling().nextSibling().isNull());
    // Both paragraphs answer a query from the top of the fragment.
    EXPECT_EQ(fragment->queryWithXPath(QStringLiteral("//p")).count(), 2);

    // The same text parsed as a whole document gains html and body around the paragraphs, and the
    // document object is its own root.
    const auto document = TWHTMLDocument::initWithHTMLString(QStringLiteral("<p>a</p><p>b</p>"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->tag(), QStringLiteral("html"));
    EXPECT_EQ(document->xml(), QStringLiteral("<html><body><p>a</p><p>b</p></body></html>"));
    EXPECT_EQ(&document->root(), document.get());
}

// Old pages leave hundreds of elements open before their article; libxml2's tree builder gave up
// past 256 levels and the rest of the page was lost. Deeper elements lose their tags, not their text.
TEST(HTMLDocument, DeepUnclosedElementsKeepTheTextAfterThem)
{
    // Past 1,024 open elements (and past twice that) the rest of the page is read on its own.
    const std::pair<int, const char *> cases[] = {
        {700, "<div>"},  {700, "<font size=2>"},  {700, "<span class=\"x\">"},
        {1500, "<div>"}, {1500, "<font size=2>"}, {3000, "<span class=\"x\">"}};
    // The small counts stay under the 1,024 bound named above; 1500 passes it once and 3000 passes
    // twice that.
    for (const auto &[count, open] : cases) {
        SCOPED_TRACE(open);
        SCOPED_TRACE(count);
        const QString html =
            QString::fromLatin1(open).repeated(count) + QStringLiteral("<p>deep text</p><p>and more</p>");
        const std::unique_ptr<TWHTMLDocument> document = TWHTMLDocument::initWithHTMLString(html);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->readableText().simplified(), QStringLiteral("deep text and more"));
        const TWXMLNodeSet texts = document->queryWithXPath(QStringLiteral("//text()[contains(., 'more')]"));
        ASSERT_EQ(texts.count(), 1);
        int depth = 0;
        // Counts the text node and every ancestor up to the top, the document node included.
        for (xmlNode *node = texts.firstObject().node(); node; node = node->parent)
            ++depth;
        EXPECT_LE(depth, 252) << "the tree stays below libxml2's depth";
    }
}

// Parsing "<a>" recovers a document but leaves an error behind on this thread, so a later failure
// must not pick up that stale error.
TEST(HTMLDocument, EmptyTextFailsWithoutStaleError)
{
    // Leave an error behind on this thread first: a failed parse must not report it as its own.
    EXPECT_TRUE(TWXMLDocument::initWithXMLString(QStringLiteral("<a>")));
    EXPECT_FALSE(TWXMLNode::lastError().isNull());

    // The error starts out non-null, so the check below shows that a parse of empty text clears it
    // instead of leaving it as it was.
    platform::Error error(QStringLiteral("untouched"), 1);
    EXPECT_FALSE(TWHTMLDocument::initWithHTMLString(QStringLiteral(""), &error));
    EXPECT_TRUE(error.isNull());
    // A fragment holding only a comment has no element at its top, so no fragment is returned.
    EXPECT_FALSE(TWHTMLDocument::initWithHTMLFragmentString(QStringLiteral("<!-- only a comment -->")));
    EXPECT_FALSE(TWHTMLDocument::initWithHTMLData(QByteArray(), QString()));
}

TEST(XMLDocument, ParseErrorsBecomeErrors)
{
    platform::Error error;
    EXPECT_FALSE(TWXMLDocument::initWithXMLString(QStringLiteral("<?xml version=\"1.0\"?>\n<!-- c -->"), &error));
    EXPECT_EQ(error.domain, QStringLiteral("TWHTMLQueryError"));
    EXPECT_EQ(error.code, 4); // the document is empty
    EXPECT_EQ(error.userInfo.value(QStringLiteral("code")), QStringLiteral("4"));
    EXPECT_EQ(error.userInfo.value(QStringLiteral("domain")), QStringLiteral("1"));
    EXPECT_EQ(error.userInfo.value(QStringLiteral("line")), QStringLiteral("2"));
    EXPECT_TRUE(error.userInfo.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("Start tag expected")));
    EXPECT_EQ(error.userInfo.value(QStringLiteral("file")), QStringLiteral(""));
    EXPECT_TRUE(error.userInfo.contains(QStringLiteral("column")));
    // Exactly the six keys checked above: code, domain, line, message, file and column.
    EXPECT_EQ(error.userInfo.size(), 6);

    // Empty data is refused before any parse, with code 0 and only a reason in userInfo.
    EXPECT_FALSE(TWXMLDocument::initWithXMLData(QByteArray(), QStringLiteral("utf8"), &error));
    EXPECT_EQ(error, platform::Error(QStringLiteral("TWHTMLQueryError"), 0,
                                     {{QStringLiteral("reason"), QStringLiteral("data cannot be nil")}}));

    // Recovery keeps what it can of text that is not well-formed.
    const auto recovered = TWXMLDocument::initWithXMLString(QStringLiteral("<a><b></a>"));
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->xml(), QStringLiteral("<a><b/></a>"));
    EXPECT_EQ(TWXMLNode::lastError().domain, QStringLiteral("TWHTMLQueryError"));
}

TEST(XMLDocument, BlankTextIsDropped)
{
    // The whitespace between elements is dropped from the output, while the single space inside b
    // stays.
    const auto document = TWXMLDocument::initWithXMLString(QStringLiteral("<a>\n  <b> </b>\n</a>"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->xml(), QStringLiteral("<a><b> </b></a>"));
}

TEST(Documents, FilesAndEncodings)
{
    testsupport::TempDir dir;
    QFile latin1(dir.path(QStringLiteral("page.html")));
    ASSERT_TRUE(latin1.open(QIODevice::WriteOnly));
    // The paragraph is written as one Latin-1 byte for the accented letter, so the text reads
    // right only if the meta charset (or the named encoding) is honoured.
    latin1.write("<html><head><meta charset=\"iso-8859-1\"></head><body><p>caf\xE9</p></body></html>");
    latin1.close();
    QFile xml(dir.path(QStringLiteral("doc.xml")));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write("<r><e>x</e></r>");
    xml.close();

    // Without an encoding the page's own declaration decides; a named one overrides it.
    const auto detected = TWHTMLDocument::initWithHTMLFilePath(latin1.fileName(), QString());
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->queryWithXPath(QStringLiteral("//p")).firstObject().text(), QStringLiteral("caf\u00e9"));
    const auto named = TWHTMLDocument::initWithHTMLFilePath(latin1.fileName(), QStringLiteral("latin1"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->queryWithXPath(QStringLiteral("//p")).firstObject().text(), QStringLiteral("caf\u00e9"));

    const auto parsed = TWXMLDocument::initWithXMLFilePath(xml.fileName(), QStringLiteral("utf8"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tag(), QStringLiteral("r"));

    platform::Error error;
    // A file that cannot be read fails with the same reason as empty data.
    EXPECT_FALSE(TWXMLDocument::initWithXMLFilePath(dir.path(QStringLiteral("missing.xml")), QString(), &error));
    EXPECT_EQ(error.userInfo.value(QStringLiteral("reason")), QStringLiteral("data cannot be nil"));
    EXPECT_FALSE(TWHTMLDocument::initWithHTMLFilePath(dir.path(QStringLiteral("missing.html")), QString()));
    EXPECT_FALSE(TWXMLDocument::initWithXMLResource(QStringLiteral("no-such-resource"), QStringLiteral("xml"), QString()));
}

// A document read from an address, on a thread of its own as the call waits for the network.
struct FetchedDocument
{
    // Filled on the worker thread; exactly one of document and error is expected to be meaningful.
    std::unique_ptr<TWXMLDocument> document;
    platform::Error error;
};

// Starts a thread for initWithURL and joins it at once, so the caller blocks until the fetch ends.
// Capturing by reference works because join returns before fetched and url go out of scope.
FetchedDocument fetchedDocument(const QUrl &url, const TWXMLDocument::URLLimits &limits = {})
{
    FetchedDocument fetched;
    std::thread([&] {
        fetched.document = TWXMLDocument::initWithURL(url, QString(), &fetched.error, limits);
    }).join();
    return fetched;
}

TEST(XMLDocument, ReadFromAnAddressOnlyOverHttpWithinLimits)
{
    using platform::HttpError;
    testsupport::TempDir dir;
    QFile local(dir.path(QStringLiteral("local.xml")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("<secret>local</secret>");
    local.close();
    // Encoded as bytes so the /to-file handler can send it as a redirect target.
    const QByteArray localUrl = QUrl::fromLocalFile(local.fileName()).toEncoded();
    // The /slow.xml handler sends its head and "<r>", then waits on this gate, so that answer
    // never finishes until release.open() below.
    testsupport::Gate release;
    testsupport::TestHttpServer server(
        [&](testsupport::TestHttpServer::Exchange &exchange) {
            const QByteArray target = exchange.request().target;
            if (target == "/doc.xml")
                exchange.respond(200, "application/xml",
                                 "<?xml version='1.0' encoding='iso-8859-1'?><r><e>caf\xE9</e></r>");
            else if (target == "/to-file")
                exchange.redirect(localUrl);
            else if (target == "/large.xml")
                exchange.respond(200, "application/xml", "<r>" + QByteArray(8192, 'x') + "</r>");
            else if (target == "/slow.xml" && exchange.sendHead(200, "application/xml") &&
                     exchange.send("<r>"))
                release.wait();
            else
                exchange.respond(404, "application/xml", "<missing/>");
        },
        testsupport::TestHttpServer::Serving::Concurrently);

    // The document's own declaration names its encoding.
    const FetchedDocument served = fetchedDocument(server.url(QStringLiteral("/doc.xml")));
    ASSERT_TRUE(served.document) << served.error.localizedDescription().toStdString();
    EXPECT_EQ(served.document->queryWithXPath(QStringLiteral("//e")).firstObject().text(),
              QStringLiteral("caf\u00e9"));

    // Only the answer that never ends meets the short time limit: a loaded machine may take that
    // long over the others.
    TWXMLDocument::URLLimits tight;
    // 4096 bytes is below the /large.xml body of 8192 bytes plus its tags, so that case fails with
    // BodyTooLarge.
    tight.maxBytes = 4096;
    TWXMLDocument::URLLimits quick = tight;
    // Only the /slow.xml case uses this 500 ms total limit; the others keep tight, which sets no
    // time limit of its own here.
    quick.totalTimeout = std::chrono::milliseconds(500);
    const struct
    {
        const char *what;
        QUrl url;
        HttpError code;
    } refused[] = {
        {"a file address", QUrl::fromLocalFile(local.fileName()), HttpError::UnsupportedScheme},
        {"another scheme", QUrl(QStringLiteral("ftp://127.0.0.1/doc.xml")), HttpError::UnsupportedScheme},
        {"a redirect to a file", server.url(QStringLiteral("/to-file")), HttpError::UnsupportedScheme},
        {"a document beyond the size limit", server.url(QStringLiteral("/large.xml")),
         HttpError::BodyTooLarge},
        {"an answer slower than the time limit", server.url(QStringLiteral("/slow.xml")),
         HttpError::TimedOut},
        {"an error status with a document", server.url(QStringLiteral("/missing.xml")), HttpError::BadStatus},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        // The loop picks quick only where TimedOut is expected.
        const FetchedDocument fetched = fetchedDocument(c.url, c.code == HttpError::TimedOut ? quick : tight);
        EXPECT_FALSE(fetched.document);
        EXPECT_EQ(fetched.error.domain, platform::kHttpClientErrorDomain);
        EXPECT_EQ(fetched.error.code, qint64(c.code));
    }
    // Lets the waiting /slow.xml handler go before the server goes out of scope.
    release.open();
}

TEST(Documents, NodesKeepTheirTreeAlive)
{
    auto document = TWHTMLDocument::initWithHTMLString(QStringLiteral("<div><p>kept</p></div>"));
    ASSERT_TRUE(document);
    // The document object frees its tree, while a node from a query does not free it.
    EXPECT_TRUE(document->shouldFreeNode());
    const TWXMLNode paragraph = document->queryWithXPath(QStringLiteral("//p")).firstObject();
    EXPECT_FALSE(paragraph.shouldFreeNode());
    // Destroys the document object while paragraph still refers into its tree; reading text,
    // walking to the parent and appending must all still work.
    document.reset();
    // The tree lives as long as a handle into it does (AddressSanitizer would catch a freed one).
    EXPECT_EQ(paragraph.text(), QStringLiteral("kept"));
    EXPECT_EQ(paragraph.parent().tag(), QStringLiteral("div"));
    EXPECT_EQ(paragraph.appendWithXMLString(QStringLiteral("<i>more</i>")).text(), QStringLiteral("more"));
}

} // namespace
