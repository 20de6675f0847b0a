// The access layer's clip creation: which session a new clip joins, its digest, position and title,
// the session's default tags, and creates that store nothing: a data file that cannot be written,
// a commit that fails.
#include "DatabaseTestSupport.h"

#include "webcontent/TWDigest.h"

#include <thread>
#include <vector>

namespace {

using databasetest::DatabaseTest;
using ClipCreationTest = DatabaseTest;

// One row of the address table: whether a second web clip, made after a first one with storedUrl,
// lands in the first one's session.
struct WebCase
{
    const char *name;
    QString storedUrl; // a session stored first with a web clip of this address
    QString url;       // the new clip's address
    bool joins;
};

TEST_F(ClipCreationTest, AWebClipJoinsTheSessionOfItsAddressUnlessItHasNone)
{
    const QString page = QStringLiteral("https://example.com/page");
    // Only a real, equal address joins; a local file, an empty and a null address each get a fresh
    // session even when both clips carry the same value.
    const WebCase cases[] = {
        {"same address", page, page, true},
        {"another address", page, QStringLiteral("https://example.com/other"), false},
        {"local file", QStringLiteral("file:///"), QStringLiteral("file:///"), false},
        {"empty address", QStringLiteral(""), QStringLiteral(""), false},
        {"no address", QString(), QString(), false},
    };
    for (const WebCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the sessions each round so a case cannot join a session left by an earlier one.
        TWClipSession::deleteAll();
        const TWClip::Ptr first =
            layer().createWebClip(c.storedUrl, "<p>a</p>", "a", "First", {}, std::nullopt, {});
        ASSERT_TRUE(first);
        const TWClip::Ptr second =
            layer().createWebClip(c.url, "<p>b</p>", "b", "Second", {}, std::nullopt, {});
        ASSERT_TRUE(second);
        EXPECT_EQ(second->sessionId() == first->sessionId(), c.joins);
        const TWClipSession::Ptr session = TWClipSession::find(second->sessionId());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->clipCount(), c.joins ? 2 : 1);
        // A clip's position is its place in the session: 1 for a fresh session, 2 for a joined
        // one.
        EXPECT_EQ(second->position(), session->clipCount()) << "position = the session's new clip count";
        EXPECT_EQ(session->url(), c.url);
        // The session keeps the address as given, so an empty address and a null one stay
        // distinct.
        EXPECT_EQ(session->url().isNull(), c.url.isNull());
        EXPECT_EQ(TWClipSession::count(), c.joins ? 1u : 2u);
        EXPECT_EQ(layer().countItemsWithSession(*session), c.joins ? 2u : 1u);
    }
}

TEST_F(ClipCreationTest, AJoinedSessionTakesATitleOnlyWhenItHasNone)
{
    struct Case
    {
        const char *name;
        QString sessionTitle; // the title the first clip gave the session
        QString clipTitle;
        QString expected;
    } const cases[] = {
        {"kept title", "Kept", "New", "Kept"},        {"empty title", "", "New", "New"},
        {"no title", QString(), "New", "New"},        {"clip without title", "Kept", QString(), "Kept"},
        {"neither", QString(), QString(), QString()},
    };
    // The counter gives each case its own address, so no case joins the session of the one before.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = QStringLiteral("https://example.com/%1").arg(n++);
        // The first clip opens the session and gives it sessionTitle; the second joins it and may
        // only fill a missing title.
        ASSERT_TRUE(layer().createWebClip(url, "<p/>", "", c.sessionTitle, {}, std::nullopt, {}));
        const TWClip::Ptr clip = layer().createWebClip(url, "<p/>", "", c.clipTitle, {}, std::nullopt, {});
        ASSERT_TRUE(clip);
        const TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
        EXPECT_EQ(session->title(), c.expected);
        // An empty title counts as missing, as the "empty title" row shows, yet a null result must
        // stay null rather than become empty.
        EXPECT_EQ(session->title().isNull(), c.expected.isNull());
    }

    // A new session's title follows the note-title rules: at most 255 characters.
    const TWClip::Ptr longTitle =
        layer().createWebClip(QString(), "<p/>", "", QString(300, QLatin1Char('x')), {}, std::nullopt, {});
    // 300 characters go in, and the first 255 are kept.
    EXPECT_EQ(TWClipSession::find(longTitle->sessionId())->title(), QString(255, QLatin1Char('x')));
}

TEST_F(ClipCreationTest, DigestsComeFromTheContentTheClipHolds)
{
    const QString url = QStringLiteral("https://example.com/a");
    const QString html = QStringLiteral("<p>é</p>");
    // With archive bytes the digest is taken over the HTML, not over the bytes or the address.
    const TWClip::Ptr archived = layer().createWebClip(url, html, "é", "T", "thumb", std::nullopt, "archive");
    // Without archive bytes the same web clip's digest is taken over its address instead.
    const TWClip::Ptr byAddress = layer().createWebClip(url, html, "é", "T", {}, std::nullopt, {});
    const TWClip::Ptr image = layer().createImageClip("png-bytes", "thumb", "image/png", std::nullopt);
    const TWClip::Ptr text = layer().createTextClip(QStringLiteral("héllo"), std::nullopt);
    const TWClip::Ptr address = layer().createURLClip(url, std::nullopt);
    ASSERT_TRUE(archived && byAddress && image && text && address);

    EXPECT_EQ(archived->digest(), MD5HexDigest(html));
    EXPECT_EQ(byAddress->digest(), MD5HexDigest(url));
    EXPECT_EQ(image->digest(), MD5HexDigest(QByteArray("png-bytes")));
    // A text clip's digest is over the UTF-8 bytes of its text.
    EXPECT_EQ(text->digest(), MD5HexDigest(QByteArray("h\xc3\xa9llo")));
    EXPECT_EQ(address->digest(), MD5HexDigest(url));
    // 32 hex characters, the 128-bit MD5 written out.
    EXPECT_EQ(text->digest().size(), 32);

    // The look-up through the index finds each, through the layer's own connection.
    auto keyWithDigest = [&](const QString &digest) {
        const TWClip::Ptr clip = layer().clipWithDigest(digest);
        return clip ? clip->key() : QString();
    };
    EXPECT_EQ(keyWithDigest(text->digest()), text->key());
    EXPECT_EQ(keyWithDigest(MD5HexDigest(html)), archived->key());
    // An unknown digest finds no clip, rather than a wrong one.
    EXPECT_FALSE(layer().clipWithDigest(MD5HexDigest(QByteArray("never stored"))));
    // The data files are written, and only for clips with bytes.
    EXPECT_EQ(TWClip::find(archived->key())->data(), QByteArray("archive"));
    EXPECT_EQ(TWClip::find(image->key())->data(), QByteArray("png-bytes"));
    // A web clip stored without archive bytes has no data file name at all.
    EXPECT_TRUE(byAddress->dataFilename().isEmpty());
}

TEST_F(ClipCreationTest, TextAddressAndImageClipsAndTheirSessions)
{
    // Every new session takes these default tags, in this order.
    m_settings->setDefaultTagsName({QStringLiteral("work"), QStringLiteral("later")});
    const std::optional<TWLocation> where =
        TWLocation{52.5, 13.4, 30, 5, 10, QDateTime::currentDateTimeUtc()};

    const TWClip::Ptr text = layer().createTextClip(QStringLiteral("words"), where);
    const TWClipSession::Ptr textSession = TWClipSession::find(text->sessionId());
    EXPECT_EQ(text->kind(), TWClipKindText);
    EXPECT_EQ(text->text(), QStringLiteral("words"));
    // A text clip carries no position, unlike web and image clips.
    EXPECT_FALSE(text->position());
    // The location is read back through a fresh find, so it shows it was stored, not only held by
    // the returned object.
    ASSERT_TRUE(TWClip::find(text->key())->location());
    EXPECT_EQ(TWClip::find(text->key())->location()->latitude, 52.5);
    EXPECT_EQ(textSession->clipCount(), 1);
    EXPECT_EQ(textSession->state(), TWClipSessionStatePreview);
    EXPECT_EQ(textSession->tags(), (QStringList{"work", "later"}));

    const TWClip::Ptr address = layer().createURLClip(QStringLiteral("https://example.com/x"), std::nullopt);
    const TWClipSession::Ptr addressSession = TWClipSession::find(address->sessionId());
    EXPECT_EQ(address->kind(), TWClipKindURL);
    EXPECT_EQ(address->text(), QStringLiteral("https://example.com/x"));
    EXPECT_EQ(address->url(), QStringLiteral("https://example.com/x"));
    // An address clip is a placeholder: the address sits in the clip, while its session has
    // neither address nor title.
    EXPECT_TRUE(addressSession->url().isNull()) << "the placeholder's session has no address";
    EXPECT_TRUE(addressSession->title().isNull());

    // Images of one change share the session handed from one to the next.
    m_settings->setDefaultTagsName({QString()});
    // With the default-tag list set to one null name, this first image's session gets no tags at
    // all.
    const TWClip::Ptr firstImage = layer().createImageClip("one", {}, "image/png", std::nullopt);
    TWClipSession::Ptr imageSession = TWClipSession::find(firstImage->sessionId());
    EXPECT_TRUE(imageSession->tags().isEmpty()) << "no default tags: an empty list";
    EXPECT_EQ(firstImage->position(), 1);
    // Passing the first image's session makes the second join it instead of opening one.
    const TWClip::Ptr secondImage =
        layer().createImageClip("two", {}, "image/jpeg", std::nullopt, imageSession);
    EXPECT_EQ(imageSession->clipCount(), 2) << "the given session object is changed";
    EXPECT_EQ(secondImage->sessionId(), imageSession->key());
    EXPECT_EQ(secondImage->position(), 2);
    EXPECT_EQ(secondImage->imageType(), QStringLiteral("image/jpeg"));
    EXPECT_EQ(TWClipSession::find(imageSession->key())->clipCount(), 2);
    // Three sessions: the text clip's, the address clip's and the one both images share.
    EXPECT_EQ(TWClipSession::count(), 3u);
}

TEST_F(ClipCreationTest, AClipWhoseDataFileCannotBeWrittenLeavesEverythingAsItWas)
{
    const QString url = QStringLiteral("https://example.com/a");
    const TWClip::Ptr stored = layer().createWebClip(url, "<p/>", "", "T", {}, std::nullopt, "archive");
    const TWClip::Ptr image = layer().createImageClip("one", {}, "image/png", std::nullopt);
    TWClipSession::Ptr imageSession = TWClipSession::find(image->sessionId());

    // From here every data file write fails until the folder is set back.
    TWClip::setDataFileDirectoryForTesting(unwritableFolder());
    EXPECT_FALSE(layer().createWebClip(url, "<p/>", "", "T", {}, std::nullopt, "archive"));
    // A web clip without an address still has archive bytes to write, so it fails the same way.
    EXPECT_FALSE(layer().createWebClip(QString(), "<p/>", "", "T", {}, std::nullopt, "archive"));
    EXPECT_FALSE(layer().createImageClip("two", {}, "image/png", std::nullopt));
    EXPECT_FALSE(layer().createImageClip("two", {}, "image/png", std::nullopt, imageSession));
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);

    // Each of the four refused creates logs the same line once.
    EXPECT_EQ(logged(QStringLiteral("unexpected: clip not created")), 4);
    // Only the first two clips remain.
    EXPECT_EQ(TWClip::count(), 2u);
    EXPECT_EQ(TWClipSession::count(), 2u) << "no session was made for a clip that was not stored";
    EXPECT_EQ(TWClipSession::find(stored->sessionId())->clipCount(), 1) << "the joined session is unchanged";
    EXPECT_EQ(TWClipSession::find(imageSession->key())->clipCount(), 1);
    // The Ptr held by the test is not bumped on failure, so a caller can reuse it for the next
    // image.
    EXPECT_EQ(imageSession->clipCount(), 1) << "the caller's session does not count the lost clip";
}

// A create whose COMMIT fails answers null as one that was refused, and the data file it wrote
// before the commit goes again: no row will ever name it.
TEST_F(ClipCreationTest, ACreateWhoseCommitFailsAnswersNullAndLeavesNoDataFile)
{
    const QString url = QStringLiteral("https://example.com/a");
    const TWClip::Ptr stored = layer().createWebClip(url, "<p/>", "", "T", {}, std::nullopt, "archive");
    const TWClip::Ptr image = layer().createImageClip("one", {}, "image/png", std::nullopt);
    TWClipSession::Ptr imageSession = TWClipSession::find(image->sessionId());
    // Two files so far: the web clip's archive and the first image's bytes.
    const QStringList filesBefore = dataFiles();
    ASSERT_EQ(filesBefore.size(), 2);

    // Commits touching the clip collection now fail, for every kind of clip.
    failCommitsTouching(TWClip::staticCollectionName());
    EXPECT_FALSE(layer().createWebClip(url, "<p/>", "", "T", {}, std::nullopt, "archive"));
    // This one writes no data file, yet its failing commit still answers null.
    EXPECT_FALSE(layer().createWebClip(QString(), "<p/>", "", "T", {}, std::nullopt, {}));
    EXPECT_FALSE(layer().createImageClip("two", {}, "image/png", std::nullopt));
    EXPECT_FALSE(layer().createImageClip("two", {}, "image/png", std::nullopt, imageSession));
    // The same picture again writes a file of its own, so its removal leaves the stored one's.
    EXPECT_FALSE(layer().createImageClip("one", {}, "image/png", std::nullopt));
    // Text and address clips have no data file; they show that the commit failure alone makes the
    // create answer null.
    EXPECT_FALSE(layer().createTextClip("text", std::nullopt));
    EXPECT_FALSE(layer().createURLClip("https://example.com/b", std::nullopt));
    letCommitsThrough();

    EXPECT_EQ(logged(QStringLiteral("unexpected: clip not created")), 7);
    // The same file names as before: every file written for a failed create was removed.
    EXPECT_EQ(dataFiles(), filesBefore);
    EXPECT_EQ(TWClip::count(), 2u);
    EXPECT_EQ(TWClipSession::count(), 2u);
    EXPECT_EQ(TWClipSession::find(stored->sessionId())->clipCount(), 1);
    EXPECT_EQ(imageSession->clipCount(), 1) << "the caller's session does not count the lost clip";

    // The store goes on: the same create now commits and keeps its file.
    const TWClip::Ptr later = layer().createImageClip("two", {}, "image/png", std::nullopt, imageSession);
    ASSERT_TRUE(later);
    // Position 2: none of the failed attempts took a place in the session.
    EXPECT_EQ(later->position(), 2);
    EXPECT_TRUE(dataFileExists(*later));
}

TEST_F(ClipCreationTest, ClipsOfOneAddressFromManyThreadsShareOneSession)
{
    // Each create runs in its own read-write transaction, so every clip after the first finds the
    // session the first one made.
    const QString url = QStringLiteral("https://example.com/busy");
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Every thread shares the layer and the address; each create's result goes unchecked here,
        // only the stored outcome is.
        threads.emplace_back([&] {
            for (int j = 0; j < kEach; ++j)
                layer().createWebClip(url, "<p/>", "", "T", {}, std::nullopt, {});
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    ASSERT_EQ(TWClipSession::count(), 1u);
    // The session is found by its address, through the layer, after all threads have joined.
    const TWClipSession::Ptr session = layer().firstClipCollectionWithUrl(url);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->clipCount(), kThreads * kEach);
    QList<qint64> positions;
    for (const TWClip::Ptr &clip : layer().itemsWithSession(*session))
        positions.append(*clip->position());
    QList<qint64> expected;
    for (int i = 1; i <= kThreads * kEach; ++i)
        expected.append(i);
    // Positions run 1 to 20 with no gap or repeat, in the order itemsWithSession lists them, so no
    // two creates took the same place.
    EXPECT_EQ(positions, expected);
}

} // namespace
