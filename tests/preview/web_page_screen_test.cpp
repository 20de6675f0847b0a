// The web page screen in a real web engine, with pages from a server on 127.0.0.1: the page loads once,
// when the screen is first shown, on an off-the-record profile; links navigate inside the view; the
// view fills the screen as it resizes; no address leaves the view empty.
#include "PreviewTestSupport.h"

#include "Controllers/TWNavigationController.h"
#include "Controllers/TWWebViewController.h"
#include "Helpers/TWAnalytics.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <atomic>
#include <memory>
#include <optional>

namespace {

class PageViewRecorder : public TWAnalyticsProvider
{
public:
    void logPageView(const QString &pageName) override { pages.append(pageName); }
    QStringList pages;
};

class WebPageScreenTest : public ::testing::Test
{
protected:
    void SetUp() override { TWAnalytics::sharedInstance().addProvider(m_pages); }
    void TearDown() override { TWAnalytics::sharedInstance().removeProvider(m_pages); }

    testsupport::TestHttpServer m_server{[this](testsupport::TestHttpServer::Exchange &exchange) {
        const QByteArray target = exchange.request().target;
        if (target == "/")
            ++m_firstPageRequests;
        const QByteArray body =
            target == "/" ? QByteArray("<html><head><title>Acknowledgements</title></head><body>"
                                       "<a id=next href=\"/second\">more</a></body></html>")
                          : QByteArray("<html><head><title>Second</title></head><body>2</body></html>");
        exchange.respond(200, "text/html; charset=utf-8", body);
    }};
    std::atomic<int> m_firstPageRequests{0};
    std::shared_ptr<PageViewRecorder> m_pages = std::make_shared<PageViewRecorder>();
};

TEST_F(WebPageScreenTest, LoadsItsPageOnceWhenFirstShownAndFollowsLinksInside)
{
    auto *screen = new TWWebViewController;
    screen->setTitle(QStringLiteral("Acknowledgements"));
    screen->setURL(m_server.url());
    EXPECT_FALSE(screen->isViewLoaded());
    EXPECT_TRUE(screen->webView()->page()->profile()->isOffTheRecord());
    // A page from outside gets no bridge into the program.
    EXPECT_EQ(screen->webView()->page()->webChannel(), nullptr);

    TWNavigationController navigation(screen);
    navigation.resize(320, 568);
    QSignalSpy loaded(screen->webView(), &QWebEngineView::loadFinished);
    navigation.show();
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(screen->webView()->title(), QStringLiteral("Acknowledgements"));
    EXPECT_EQ(m_pages->pages, QStringList{QStringLiteral("web")});
    // The page is on screen once the view has painted it (grab() shows nothing before).
    EXPECT_TRUE(testsupport::waitFor([&] {
        const QImage shot = navigation.grab().toImage();
        for (int y = 60; y < shot.height(); y += 2) {
            for (int x = 0; x < 80; ++x) {
                if (qGray(shot.pixel(x, y)) < 128)
                    return true;
            }
        }
        return false;
    }));
    QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
    navigation.grab().save(QStringLiteral(TARNWICK_SCREENSHOT_DIR) + QStringLiteral("/web_page_screen.png"));

    // A later address is not loaded: the page was loaded with the view.
    screen->setURL(m_server.url(QStringLiteral("/second")));
    screen->loadViewIfNeeded();
    navigation.hide();
    navigation.show();
    EXPECT_EQ(m_firstPageRequests.load(), 1);
    EXPECT_EQ(screen->webView()->url(), m_server.url());

    loaded.clear();
    screen->webView()->page()->runJavaScript(QStringLiteral("document.getElementById('next').click()"));
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_EQ(screen->webView()->url(), m_server.url(QStringLiteral("/second")));
    EXPECT_EQ(screen->webView()->title(), QStringLiteral("Second"));
    const previewtest::AnswerSlot<QVariant> bridged;
    screen->webView()->page()->runJavaScript(QStringLiteral("typeof qt !== 'undefined'"), bridged.setter());
    ASSERT_TRUE(bridged.wait());
    EXPECT_EQ(*bridged.answer(), QVariant(false));

    // The view fills the screen at every size.
    for (const QSize size : {QSize(320, 568), QSize(568, 320), QSize(768, 1024)}) {
        navigation.resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->webView()->geometry(), screen->rect());
        EXPECT_EQ(screen->webView()->width(), size.width());
    }
}

TEST_F(WebPageScreenTest, NoAddressLeavesTheViewEmpty)
{
    TWWebViewController screen;
    QSignalSpy started(screen.webView(), &QWebEngineView::loadStarted);
    screen.resize(320, 480);
    screen.show();
    EXPECT_TRUE(screen.isViewLoaded());
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.webView()->url().isEmpty());
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(m_server.requestCount(), 0);
}

} // namespace
