// A clip's whole road: another program copies a page into the real X clipboard, the watcher makes a
// clip of it in the session of the page's address, the session page shows it in the web engine, and
// the send queue delivers the page's content as one note to the fake service, after which nothing of
// the session is left.
#include "ClipboardTestSupport.h"
#include "DeliveryTestSupport.h"

#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/PreviewViewController.h"
#include "Controllers/TWAppWindow.h"
#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Views/PreviewContentView.h"
#include "Views/PreviewView.h"
#include "Views/TWAnimation.h"
#include "Views/TWCollectionView.h"
#include "controls/TWTagField.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

using namespace deliverytest;

namespace {

const QString kHtmlType = QStringLiteral("text/html");
// The source address as Firefox names it: the address, a line break, the title; in UTF-16.
const QString kSourceType = QStringLiteral("text/x-moz-url-priv");

// The delivery fixture with the clipboard watcher over the same store: the real X clipboard, a
// creator on a queue of its own, a sound player that records.
class ClipboardToNote : public DeliveryTest
{
public:
    void SetUp() override
    {
        if (!cliptest::hasXDisplay())
            GTEST_SKIP() << "needs an X display";
        DeliveryTest::SetUp();
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(m_imageCopies);
        m_queue = std::make_shared<platform::OperationQueue>();
        m_creator = std::make_unique<ClipCreator>(m_queue, m_layer, nullptr);
        m_pasteboard = std::make_unique<TWPasteboard>();
        m_gripnel =
            std::make_unique<TWGripnel>(m_pasteboard.get(), *m_creator, nullptr, m_settings.settings(),
                                        std::make_shared<apptest::RecordingPlayer>());
    }
    void TearDown() override
    {
        if (!m_gripnel)
            return;
        waitForClips();
        m_gripnel.reset();
        m_pasteboard.reset();
        m_creator.reset();
        m_queue.reset();
        DeliveryTest::TearDown();
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(QString());
    }

    bool waitForClips()
    {
        return testsupport::waitFor([&] {
            return m_queue->operationCount() == 0 &&
                   CreateWebClipTempFileOperation::sharedQueue().operationCount() == 0;
        });
    }

    // Another program copies `formats`; the watcher's check clips the change. Answers the session of
    // the new clip.
    TWClipSession::Ptr copyAndClip(const QList<QPair<QString, QByteArray>> &formats)
    {
        const TWClipSession::List before = TWClipSession::all();
        const quint64 changes = m_pasteboard->changeCount();
        cliptest::ClipboardOwner owner(m_dir.path(), formats);
        // A change alone is not the copy: the previous owner going away may be reported only now,
        // before the new one owns the clipboard. Wait until the clipboard offers the copy itself.
        EXPECT_TRUE(testsupport::waitFor([&] {
            const QMimeData *offered = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
            return m_pasteboard->changeCount() != changes && offered &&
                   offered->formats().contains(formats.first().first) &&
                   offered->data(formats.first().first) == formats.first().second &&
                   cliptest::layerHoldsCopyOf(*m_pasteboard, formats.first().first);
        }));
        EXPECT_TRUE(m_gripnel->checkPasteboard());
        EXPECT_TRUE(waitForClips());
        for (const TWClipSession::Ptr &session : TWClipSession::all()) {
            if (std::none_of(before.begin(), before.end(),
                             [&](const TWClipSession::Ptr &old) { return old->key() == session->key(); }))
                return session;
        }
        return nullptr;
    }

    static quint64 sessionsAtAddress(const QString &address)
    {
        return TWClipSession::countWithIndex(VeskDatabaseInitializer::urlIndexName(),
                                             VeskDatabaseQuery::queryWithFormat("WHERE url = ?", address));
    }

    // Shows the session page in the web engine, sends the note body the page gives, and checks the note the
    // service receives and that the session, its clips and their files are gone.
    void sendAndCheck(TWClipSession::Ptr session, const QString &clipText, const ExpectedNote &expected)
    {
        const TWClip::List clips = layer().itemsWithSession(*session);
        ASSERT_EQ(clips.size(), 1);
        // The page as the preview screen shows it, and the note body it gives for sending.
        PreviewContentView view;
        view.resize(360, 560);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &PreviewContentView::pageLoaded);
        view.setSession(session, clips);
        ASSERT_TRUE(testsupport::waitFor([&] { return !loaded.isEmpty(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(loaded.last().at(0).toBool());
        std::optional<std::optional<QString>> body;
        view.content([&](std::optional<QString> html) { body = std::move(html); });
        ASSERT_TRUE(testsupport::waitFor([&] { return body.has_value(); }));
        ASSERT_TRUE(body->has_value());
        const QString page = **body;
        EXPECT_TRUE(page.contains(clipText)) << page.toStdString();

        apptest::NotificationRecorder completed(CreateNoteOperationDidCompletedNotification);
        apptest::NotificationRecorder failed(CreateNoteOperationDidFailedNotification);
        const size_t sentBefore = sentNotes().size();
        layer().updateSession(*session, TWClipSessionStateSending);
        manager(false, true).createNoteWithSession(session, page);
        ASSERT_TRUE(
            testsupport::waitFor([&] { return completed.names().size() == 1; }, std::chrono::seconds(20)))
            << failed.names().size() << " failed";
        EXPECT_TRUE(failed.names().isEmpty());

        const std::vector<edam::Note> notes = sentNotes();
        ASSERT_EQ(notes.size(), sentBefore + 1);
        const QString content = QString::fromStdString(notes.back().content);
        EXPECT_TRUE(content.contains(clipText)) << content.toStdString();
        expectNote(notes.back(), expected);

        ASSERT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; }));
        expectDeleted(*session, clips);
        EXPECT_EQ(sessionsAtAddress(session->url()), 0u);
        EXPECT_TRUE(QDir(m_imageCopies).entryList(QDir::Files).isEmpty());
    }

    // Another program copies the page `html` showing at `address`, with `selection` selected in it, as a
    // browser does; answers the session of the new clip.
    TWClipSession::Ptr copyPage(const QByteArray &html, const QString &address, const QString &selection)
    {
        return copyAndClip(
            {{kHtmlType, html}, {kSourceType, utf16(address + QLatin1Char('\n') + selection)}});
    }

    // A page the browser opened from a file `pageName` in the folder `folderName`: `body`, then a
    // picture read from the file `pictureName` (holding `png`) beside it.
    struct SavedPage
    {
        QString address;
        QByteArray html;
    };
    SavedPage savedPageWithPicture(const QString &folderName, const QString &pageName,
                                   const QString &pictureName, const QByteArray &png, const QString &body)
    {
        const QString folder = m_dir.path(folderName);
        QDir().mkpath(folder);
        const QString picturePath = QDir(folder).filePath(pictureName);
        QFile file(picturePath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();
        return {QUrl::fromLocalFile(QDir(folder).filePath(pageName)).toString(QUrl::FullyEncoded),
                QStringLiteral("<html><body>%1<img src=\"%2\"/></body></html>")
                    .arg(body, QUrl::fromLocalFile(picturePath).toString(QUrl::FullyEncoded))
                    .toUtf8()};
    }

    static QByteArray utf16(const QString &text)
    {
        QByteArray bytes;
        for (QChar c : text)
            bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        return bytes;
    }

    const QString m_imageCopies = m_dir.path(QStringLiteral("WebClipImages"));
    std::shared_ptr<platform::OperationQueue> m_queue;
    std::unique_ptr<ClipCreator> m_creator;
    std::unique_ptr<TWPasteboard> m_pasteboard;
    std::unique_ptr<TWGripnel> m_gripnel;
};

// A picture of one colour, as PNG bytes.
QByteArray filledPng(int width, int height, Qt::GlobalColor color)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    return cliptest::encoded(picture, "PNG");
}

} // namespace

// A page from the web has no images of its own (nothing is fetched for it), so the image that becomes
// a resource comes from a second page, one the browser opened from a file, whose address is a file
// address and whose images are read from disk.
TEST_F(ClipboardToNote, ACopiedPageTravelsFromTheClipboardToTheServiceAsOneNote)
{
    const QStringList tags{QStringLiteral("reading"), QStringLiteral("coffee")};
    m_settings->setDefaultTagsName(tags);
    const std::vector<std::string> tagNames{"reading", "coffee"};

    // A page from the web.
    const QString address = QStringLiteral("https://news.example.com/coffee");
    const QByteArray webPage = "<html><body><h2>Coffee of the week</h2><p>The best coffee in town.</p>"
                               "<img src=\"/img/cup.png\"/></body></html>";
    const qint64 firstSent = QDateTime::currentSecsSinceEpoch();
    const TWClipSession::Ptr webSession = copyPage(webPage, address, QStringLiteral("Coffee"));
    ASSERT_NE(webSession, nullptr);
    EXPECT_EQ(webSession->url(), address);
    EXPECT_EQ(sessionsAtAddress(address), 1u);
    EXPECT_EQ(webSession->tags(), tags);
    EXPECT_EQ(layer().itemsWithSession(*webSession).first()->kind(), TWClipKindWeb);
    sendAndCheck(webSession, QStringLiteral("The best coffee in town."),
                 {"Coffee of the week", address.toStdString(), tagNames, {}, firstSent});
    // Its image stays where the page had it: nothing is fetched for a page from the web.
    ASSERT_EQ(sentNotes().size(), 1u);
    EXPECT_TRUE(QString::fromStdString(sentNotes().front().content)
                    .contains(QStringLiteral("<img src=\"https://news.example.com/img/cup.png\"")));
    EXPECT_EQ(m_settings->numberOfSentClip(), 1u);

    // A page from disk showing a picture next to it.
    const QByteArray png = filledPng(48, 32, Qt::darkCyan);
    const SavedPage saved = savedPageWithPicture(
        QStringLiteral("saved page"), QStringLiteral("notes.html"), QStringLiteral("cup picture.png"), png,
        QStringLiteral("<h1>Tea at home</h1><p>Brewed for four minutes.</p>"));
    const QString pageAddress = saved.address;
    const qint64 secondSent = QDateTime::currentSecsSinceEpoch();
    const TWClipSession::Ptr localSession = copyPage(saved.html, pageAddress, QStringLiteral("Tea"));
    ASSERT_NE(localSession, nullptr);
    EXPECT_EQ(localSession->url(), pageAddress);
    EXPECT_EQ(sessionsAtAddress(pageAddress), 1u);
    EXPECT_EQ(localSession->tags(), tags);
    // The session page shows the picture from its copy.
    EXPECT_EQ(QDir(m_imageCopies).entryList(QDir::Files).size(), 1);
    sendAndCheck(localSession, QStringLiteral("Brewed for four minutes."),
                 {"Tea at home", pageAddress.toStdString(), tagNames, {png}, secondSent});
    EXPECT_EQ(m_settings->numberOfSentClip(), 2u);
}

// The road a user takes through the window: a page with a picture and an image copied in other
// programs both show on the collection screen; the page's session opens in the preview, gets a tag
// and is sent; the service receives the note with the picture, and the session leaves the screen.
TEST_F(ClipboardToNote, TheWindowShowsTheCopiesAndSendsTheSessionOpenedInThePreview)
{
    TWAnimation::setEnabled(false);
    // Launched signed in: the collection screen alone, still empty.
    manager(false, true);
    auto *collection = new ClipCollectionViewController(m_database, m_manager, m_settings.settings());
    TWAppWindow window(collection, m_manager, /*useTray=*/false);
    window.makeKeyAndVisible();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    EXPECT_EQ(TWModalPresentation::topPresentedWidget(window.rootNavigationController()), nullptr);
    TWCollectionView *list = collection->collectionView();
    EXPECT_EQ(collection->numberOfSections(), 0);

    // The copies show up on the screen as they are clipped.
    const QByteArray png = filledPng(40, 30, Qt::darkMagenta);
    const SavedPage saved = savedPageWithPicture(
        QStringLiteral("window page"), QStringLiteral("garden.html"), QStringLiteral("plant.png"), png,
        QStringLiteral("<h1>Garden notes</h1><p>Water twice a week.</p>"));
    const QString pageAddress = saved.address;
    const TWClipSession::Ptr pageSession = copyPage(saved.html, pageAddress, QStringLiteral("Garden"));
    ASSERT_NE(pageSession, nullptr);
    ASSERT_NE(copyAndClip({{QStringLiteral("image/png"), filledPng(64, 48, Qt::darkGreen)}}), nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] {
        list->layoutIfNeeded();
        return list->visibleCells().size() == 2;
    }));

    // The page's session, wherever the day's order put it.
    std::optional<platform::IndexPath> pageIndex;
    for (int row = 0; row < collection->numberOfItemsInSection(0); ++row) {
        const auto path = platform::IndexPath::forRow(row, 0);
        const auto session = std::dynamic_pointer_cast<TWClipSession>(collection->objectAtIndexPath(path));
        if (session && session->key() == pageSession->key())
            pageIndex = path;
    }
    ASSERT_TRUE(pageIndex);
    collection->didSelectItemAtIndexPath(*list, *pageIndex);
    auto *preview =
        qobject_cast<PreviewViewController *>(window.rootNavigationController()->topViewController());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isLoaded(); }, std::chrono::seconds(60)));
    preview->previewView()->tagField()->addTag(QStringLiteral("garden"));

    apptest::NotificationRecorder completed(CreateNoteOperationDidCompletedNotification);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->sendButton()->isEnabled(); }));
    const qint64 sent = QDateTime::currentSecsSinceEpoch();
    preview->sendButton()->click();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return completed.names().size() == 1; }, std::chrono::seconds(30)));
    const std::vector<edam::Note> notes = sentNotes();
    ASSERT_EQ(notes.size(), 1u);
    // The page's picture travels as the note's one resource, byte for byte.
    expectNote(notes.back(), {"Garden notes", pageAddress.toStdString(), {"garden"}, {png}, sent});
    EXPECT_TRUE(QString::fromStdString(notes.back().content).contains(QStringLiteral("Water twice a week.")));

    // Back on the collection screen, only the image's session is left.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return window.rootNavigationController()->topViewController() == collection; }));
    ASSERT_TRUE(testsupport::waitFor([&] {
        list->layoutIfNeeded();
        return collection->numberOfItemsInSection(0) == 1;
    }));
    EXPECT_EQ(TWClipSession::find(pageSession->key()), nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; }));
    TWAnimation::setEnabled(true);
}
