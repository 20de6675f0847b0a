// The fixture of the preview screen's tests: the delivery fixture's real store, settings and fake
// note service with a send queue that renders the real session page, and a navigation stack on which
// a preview screen is opened (animations off, alerts recorded, the screen's delegate pops it as the
// collection screen does).
#pragma once

#include "DeliveryTestSupport.h"
#include "PreviewTestSupport.h"
#include "common/Screenshots.h"

#include "Controllers/PreviewViewController.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWNotebookViewController.h"
#include "VeskDatabase/VeskDatabaseFileLayer.h"
#include "Views/TWAnimation.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>

namespace testsupport {

// The disk refuses every write of the store for the object's life: every handle of the process, the
// screens' own connections included, meets it.
class FullDisk
{
public:
    FullDisk() { vesk::setWritesFailForTesting(true); }
    ~FullDisk() { vesk::setWritesFailForTesting(false); }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
};

} // namespace testsupport

namespace previewtest {

using namespace deliverytest;

class RecordingAlerts : public TWAlertPresenter
{
public:
    void presentAlert(QWidget *, const TWAlert &alert, Answer) override { alerts.append(alert); }
    QList<TWAlert> alerts;
};

// Takes the screen off the stack, as the collection screen does when the preview is done.
class PopDelegate : public PreviewViewControllerDelegate
{
public:
    void previewViewControllerSessionDidSend(PreviewViewController *controller,
                                             const TWClipSession::Ptr &session) override
    {
        ++calls;
        lastSession = session;
        if (TWNavigationController *navigation = controller->navigationController())
            navigation->popViewController(controller, true);
    }
    int calls = 0;
    TWClipSession::Ptr lastSession;
};

// Counts a notification as the screens hear it: on the main queue, after every observer made before
// this one, so once it has counted, the screens have handled it.
class HeardOnMainQueue
{
public:
    explicit HeardOnMainQueue(const QString &name)
        : m_token(platform::NotificationCenter::defaultCenter().addObserver(
              name, nullptr, platform::DispatchQueue::main(),
              [this](const platform::Notification &) { ++m_count; }))
    {
    }
    ~HeardOnMainQueue() { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }
    HeardOnMainQueue(const HeardOnMainQueue &) = delete;
    HeardOnMainQueue &operator=(const HeardOnMainQueue &) = delete;

    int count() const { return m_count; }

private:
    int m_count = 0;
    platform::ObserverToken m_token;
};

// A click in the middle of `widget`, as the user makes it.
inline void uitestTap(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// A click in the middle of `widget` through the window system, as the platform delivers the user's:
// the press moves the focus as the widgets under it take it, the release goes to the widget that took
// the press (or to none, when it went away meanwhile).
inline void windowTap(QWidget *widget)
{
    QWidget *window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(window, widget->rect().center()));
}

class PreviewScreenTest : public DeliveryTest
{
public:
    void SetUp() override
    {
        DeliveryTest::SetUp();
        TWAnimation::setEnabled(false);
    }
    void TearDown() override
    {
        m_navigation.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TWClip::fileQueue()->sync([] {});
        TWAnimation::setEnabled(true);
        DeliveryTest::TearDown();
    }

    // A session of web clips from one address, one per text, in that order.
    TWClipSession::Ptr sessionWithTexts(const QStringList &texts,
                                        const QString &address = QStringLiteral("https://example.com/page"))
    {
        for (const QString &text : texts) {
            const TWClip::Ptr clip =
                layer().createWebClip(address, QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()), text,
                                      QStringLiteral("Page"), {}, std::nullopt, text.toUtf8());
            EXPECT_NE(clip, nullptr);
        }
        return layer().firstClipCollectionWithUrl(address);
    }

    // The navigation stack (a root screen under the preview), the size of a phone unless given.
    void makeStack(QSize size = {320, 568})
    {
        manager(false, true);
        m_root = new TWViewController;
        m_root->setTitle(QStringLiteral("Clips"));
        m_navigation = std::make_unique<TWNavigationController>(m_root);
        m_navigation->resize(size);
        m_navigation->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_navigation.get()));
        m_navigation->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_navigation.get()));
    }

    // Opens the preview of `session` and waits until its page can be saved.
    PreviewViewController *open(const TWClipSession::Ptr &session, QSize size = {320, 568}, bool wait = true)
    {
        if (!m_navigation)
            makeStack(size);
        m_screen = new PreviewViewController(m_manager, m_database, session, m_settings.settings());
        m_screen->setPreviewDelegate(&m_delegate);
        m_screen->setAlertPresenter(&m_alerts);
        m_navigation->pushViewController(m_screen, true);
        if (wait) {
            EXPECT_TRUE(waitLoaded());
        }
        return m_screen;
    }

    bool waitLoaded()
    {
        return testsupport::waitFor([&] { return m_screen && m_screen->isLoaded(); },
                                    std::chrono::seconds(60));
    }

    QVariant run(const QString &script) { return runInPage(m_screen->previewView()->webView(), script); }

    // Saves and waits until it has been written; answers whether the session was stored.
    bool saveAndWait()
    {
        QSignalSpy finished(m_screen.data(), &PreviewViewController::saveFinished);
        m_screen->save();
        EXPECT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));
        return !finished.isEmpty() && finished.last().at(0).toBool();
    }

    bool waitLeft()
    {
        // A screen popped outside any event loop (the test's own call) is deleted by the next one.
        return testsupport::waitFor([&] {
            if (m_delegate.calls > 0)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return m_delegate.calls > 0 && !m_screen;
        }, std::chrono::seconds(20)); // a send reads the page and goes through the fake service first
    }

    QStringList storedKeys(const TWClipSession &session) const
    {
        QStringList keys;
        for (const TWClip::Ptr &clip : m_layer->itemsWithSession(session))
            keys.append(clip->key());
        return keys;
    }

    QStringList rightItems() const
    {
        QStringList names;
        for (QWidget *item : m_screen->rightBarButtonItems())
            names.append(static_cast<QToolButton *>(item)->text());
        return names;
    }

    std::unique_ptr<TWNavigationController> m_navigation;
    QPointer<TWViewController> m_root;
    QPointer<PreviewViewController> m_screen;
    PopDelegate m_delegate;
    RecordingAlerts m_alerts;
};

// Whether `picture` shows text (dark pixels), all of it at or below the row `fromY`: text above it
// is the page drawn before its layout moved it down.
inline bool showsTextFrom(const QImage &picture, int fromY = 0)
{
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2) {
            if (qGray(picture.pixel(x, y)) < 100)
                return y >= fromY;
        }
    }
    return false;
}

// Waits until the web view's picture shows text (dark pixels) only at or below the row `fromY` and two
// pictures in a row are the same: the compositor has drawn the page as it stands. Two equal pictures
// alone can both be the frame before the page's last change (the software compositor's next frame
// can come tens of milliseconds later), so a caller that changed the layout names where text must be.
inline bool waitForPaintedText(QWidget *view, int fromY = 0)
{
    QImage previous;
    return testsupport::waitFor(
        [&] {
            const QImage picture = view->grab().toImage();
            const bool stable = picture == previous;
            previous = picture;
            return stable && showsTextFrom(picture, fromY);
        },
        std::chrono::seconds(20));
}

using testsupport::saveScreenshot;

} // namespace previewtest
