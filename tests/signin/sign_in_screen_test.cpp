// The sign-in screen: the service's pages in a real web view over it, against the fake note service.
#include "SignInTestSupport.h"

#include "Controllers/IntroViewController.h"
#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWSettingsViewController.h"
#include "Controllers/TWSignInPageViewController.h"
#include "Helpers/TWAppAlerts.h"
#include "PageCatcher.h"
#include "common/TestHttpServer.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace signintest;

namespace {

class SignInScreenTest : public AccountScreenTest
{
public:
    // The sign-in screen presented over the host window, as the window set-up shows it.
    IntroViewController *presentIntro()
    {
        auto *intro = new IntroViewController(m_manager);
        intro->setAlertPresenter(&m_alerts);
        intro->setAnalytics(&m_analytics);
        TWModalPresentation::present(&m_host, intro, false);
        return intro;
    }
    bool introShown() { return TWModalPresentation::topPresentedWidget(&m_host) != nullptr; }
    size_t calls(const std::string &method) { return m_service.calls(Store::Personal, method).size(); }
};

TEST_F(SignInScreenTest, SigningInThroughThePagesStartsBothRefreshesAndCloses)
{
    IntroViewController *intro = presentIntro();
    EXPECT_EQ(intro->messageLabel()->text(),
              QStringLiteral(
                  "Copy web pages, texts or images from apps. Edit, annotate and save them to Evernote."));
    EXPECT_EQ(intro->loginButton()->text(), QStringLiteral("Sign in with Evernote"));
    EXPECT_EQ(m_pageViews->pages, QStringList{QStringLiteral("intro")});
    uitest::saveScreenshot(&m_host, QStringLiteral("sign_in"));
    QSignalSpy signedIn(intro, &IntroViewController::didSignIn);

    // The fake's authorization page approves at once and sends the browser to the return address,
    // which the page view catches instead of loading.
    intro->loginButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return intro->signInPage() != nullptr; }));
    EXPECT_TRUE(testsupport::waitFor([&] { return signedIn.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(m_session->isAuthenticated());
    EXPECT_FALSE(introShown());
    EXPECT_TRUE(testsupport::waitFor([&] { return calls("listNotebooks") == 1 && calls("listTags") == 1; }));
    EXPECT_TRUE(m_alerts.presented.empty());
    EXPECT_EQ(m_service.badSignatureCount(), 0);
    EXPECT_EQ(logged(QStringLiteral("Login failed")), 0);
}

// The sign-in succeeds but its store cannot keep it (a full disk): the user is signed in for this run
// and told that the account is not kept for the next start.
TEST_F(SignInScreenTest, ASignInTheStoreCannotKeepIsSaidAndHoldsForThisRun)
{
    std::vector<TWAppAlert> told;
    TWAppAlerts::setPresenter([&told](const TWAppAlert &alert) { told.push_back(alert); });
    *m_storeRefuses = true;
    IntroViewController *intro = presentIntro();
    QSignalSpy signedIn(intro, &IntroViewController::didSignIn);
    intro->loginButton()->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return signedIn.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(m_session->isAuthenticated());
    EXPECT_FALSE(m_stored->has_value());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().title, QStringLiteral("Evernote Account Not Kept"));
    EXPECT_TRUE(told.front().message.startsWith(QStringLiteral("You are signed in until Tarnwick quits")));
    TWAppAlerts::setPresenter({});
}

TEST_F(SignInScreenTest, DecliningOrClosingThePagesIsSilentAndTheScreenStays)
{
    // Declined on the service's page: the return address carries no verifier.
    m_service.setAuthorization(FakeEvernoteService::Authorization::Decline);
    IntroViewController *intro = presentIntro();
    intro->loginButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return intro->signInPage() != nullptr; }));
    ASSERT_TRUE(testsupport::waitFor([&] { return !intro->isSigningIn(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(m_session->isAuthenticated());
    EXPECT_EQ(TWModalPresentation::topPresentedWidget(&m_host), intro);
    EXPECT_TRUE(intro->loginButton()->isEnabled());

    // Closed by the user before the page answered.
    evernotetest::PageVisitor closing(evernotetest::PageVisitor::Behaviour::Close);
    intro->setAuthorizationPresenter(&closing);
    intro->loginButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return !intro->isSigningIn(); }));
    EXPECT_EQ(closing.presented, 1);
    EXPECT_EQ(closing.dismissed, 1);

    EXPECT_TRUE(m_alerts.presented.empty());
    EXPECT_EQ(logged(QStringLiteral("Login failed")), 0);
    EXPECT_EQ(TWModalPresentation::topPresentedWidget(&m_host), intro);
    EXPECT_EQ(calls("listNotebooks"), 0u);
}

TEST_F(SignInScreenTest, OtherFailuresLogTheErrorAndShowTheAlert)
{
    evernotetest::PageVisitor visitor;
    IntroViewController *intro = presentIntro();
    intro->setAuthorizationPresenter(&visitor);
    const struct
    {
        const char *name;
        std::function<void()> arrange;
    } cases[] = {
        {"the service answers the token request with an error", [&] { m_service.setOAuthStatus(500); }},
        {"the page answers with another sign-in's token",
         [&] {
             m_service.setOAuthStatus(200);
             m_service.setAuthorization(FakeEvernoteService::Authorization::WrongToken);
         }},
    };
    for (const auto &c : cases) {
        c.arrange();
        m_log->clear();
        intro->loginButton()->click();
        ASSERT_TRUE(testsupport::waitFor([&] { return !intro->isSigningIn(); })) << c.name;
        ASSERT_EQ(m_alerts.presented.size(), 1u) << c.name;
        const TWAlert alert = m_alerts.presented.back().alert;
        EXPECT_EQ(alert.title, QStringLiteral("Cannot sign in to Evernote"));
        EXPECT_EQ(alert.message, QStringLiteral("Please try again later"));
        EXPECT_EQ(alert.cancelButtonTitle, QStringLiteral("Cancel"));
        EXPECT_TRUE(alert.otherButtonTitles.isEmpty());
        m_alerts.answer(0);
        EXPECT_EQ(logged(QStringLiteral("Login failed: Error Domain=EvernoteClientErrorDomain")), 1)
            << c.name;
        // The logged error names no temporary token or verifier.
        EXPECT_EQ(logged(QStringLiteral("temp-")), 0) << c.name;
        EXPECT_EQ(TWModalPresentation::topPresentedWidget(&m_host), intro);
    }
    EXPECT_FALSE(m_session->isAuthenticated());

    // A sign-in that ended without an error while the session still is not signed in.
    intro->handleLoginError({});
    EXPECT_EQ(logged(QStringLiteral("Login failed: (null)")), 1);
    EXPECT_EQ(m_alerts.presented.size(), 1u);
}

TEST_F(SignInScreenTest, ReportsThePageViewEachTimeItIsShown)
{
    IntroViewController *first = presentIntro();
    TWModalPresentation::dismiss(first, false);
    presentIntro();
    EXPECT_EQ(m_pageViews->pages, (QStringList{QStringLiteral("intro"), QStringLiteral("intro")}));
}

// Signed out with the settings open: the sign-in screen covers them and takes the keyboard. Tab
// walks its controls only, in both directions, and a key sent to a control under it is not heard.
TEST_F(SignInScreenTest, TheScreenOnTopTakesTheKeyboardFromWhatLiesUnderIt)
{
    auto *settings = new TWSettingsViewController(m_manager, m_layer, &m_settings.settings());
    settings->setAlertPresenter(&m_alerts);
    TWModalPresentation::present(&m_host,
                                 TWSettingsViewController::navigationControllerWithSettings(settings), false);
    IntroViewController *intro = presentIntro();
    m_host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host));
    intro->loginButton()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), intro->loginButton());

    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QStringList reachedUnder;
        for (int press = 0; press < 12; ++press) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget *focus = QApplication::focusWidget();
            if (!focus || !intro->isAncestorOf(focus))
                reachedUnder.append(focus ? QString::fromLatin1(focus->metaObject()->className())
                                          : QStringLiteral("nothing"));
        }
        EXPECT_TRUE(reachedUnder.isEmpty())
            << int(key) << ": " << reachedUnder.join(QLatin1Char(' ')).toStdString();
    }

    // The location switch under the screen, given the focus or a key, stays as it was.
    QCheckBox *location = settings->useLocationSwitch();
    const bool wasOn = location->isChecked();
    location->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(intro->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(location, Qt::Key_Space);
    QTest::keyClick(settings->defaultTagsValueText(), Qt::Key_A);
    EXPECT_EQ(location->isChecked(), wasOn);
    EXPECT_TRUE(settings->defaultTagsValueText()->text().isEmpty());
    EXPECT_TRUE(m_alerts.presented.empty());
    EXPECT_FALSE(settings->isShowingLocationAlert());

    // Escape on the sign-in screen does nothing: there is no way around signing in.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(TWModalPresentation::topPresentedWidget(&m_host), intro);
}

// The pages themselves: the return address is caught however the page goes there and is never
// fetched; other schemes are refused; Cancel ends the sign-in once.
TEST(SignInPageTest, CatchesTheReturnAddressAndNeverLoadsIt)
{
    std::atomic<int> returnFetches{0};
    testsupport::TestHttpServer server([&](testsupport::TestHttpServer::Exchange &exchange) {
        const QByteArray target = exchange.request().target;
        if (target.contains("response"))
            ++returnFetches;
        if (target.startsWith("/link"))
            exchange.respond(
                200, "text/html",
                "<html><body><a id=\"go\" href=\"en-tarnwick-0000://response?oauth_token=t1\">go</a>"
                "<script>document.getElementById('go').click();</script></body></html>");
        else
            exchange.respond(200, "text/html",
                             "<html><body style=\"margin:0\"><h1 style=\"background:#2dbe60;color:white;"
                             "margin:0;padding:20px 24px\">Sign in</h1></body></html>");
    });

    TWSignInPageViewController page(server.url(QStringLiteral("/link")), QStringLiteral("en-tarnwick-0000"));
    QSignalSpy returned(&page, &TWSignInPageViewController::returned);
    QSignalSpy cancelled(&page, &TWSignInPageViewController::cancelled);
    page.resize(320, 500);
    page.show();
    ASSERT_TRUE(testsupport::waitFor([&] { return returned.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(returned.at(0).at(0).toUrl(),
              QUrl(QStringLiteral("en-tarnwick-0000://response?oauth_token=t1")));
    EXPECT_TRUE(page.isFinished());
    page.cancel();
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_EQ(returnFetches.load(), 0);

    auto *closed = new TWSignInPageViewController(server.url(QStringLiteral("/page")),
                                                  QStringLiteral("en-tarnwick-0000"));
    QSignalSpy closedSpy(closed, &TWSignInPageViewController::cancelled);
    TWNavigationController stack(closed);
    stack.resize(320, 568);
    stack.show();
    // The web view paints some time after the page has loaded.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return stack.grab().toImage().pixelColor(40, 44 + 20) != QColor(Qt::white); },
        std::chrono::seconds(30)));
    uitest::saveScreenshot(&stack, QStringLiteral("sign_in_page"));
    ASSERT_EQ(closed->leftBarButtonItems().size(), 1);
    static_cast<QPushButton *>(closed->leftBarButtonItems().first())->click();
    closed->cancel();
    EXPECT_EQ(closedSpy.count(), 1);
}

// The pages have no address bar: they may show the service's own pages and nothing else, and no
// address a page goes to, whatever its scheme, is handed to the desktop (the browser, the mail
// program, another program's scheme handler).
TEST(SignInPageTest, StaysOnTheServicesPagesAndHandsNoAddressToTheDesktop)
{
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    const QString returnScheme = QStringLiteral("en-tarnwick-0000");
    uitest::PageCatcher desktop({returnScheme, QStringLiteral("tarnwick-other")});

    // (A file address from a web page the engine itself refuses before asking the page.)
    // Another site on the same machine: another origin (its own port).
    std::atomic<int> otherSiteRequests{0};
    testsupport::TestHttpServer otherSite([&](testsupport::TestHttpServer::Exchange &exchange) {
        ++otherSiteRequests;
        exchange.respond(200, "text/html", "<html><body><h1>Please enter your password</h1></body></html>");
    });
    const QByteArray elsewhere = otherSite.url(QStringLiteral("/login")).toEncoded();
    testsupport::TestHttpServer service([&](testsupport::TestHttpServer::Exchange &exchange) {
        const QByteArray target = exchange.request().target;
        const QByteArray to = QByteArray::fromPercentEncoding(target.mid(target.indexOf("to=") + 3));
        if (target.startsWith("/redirect"))
            exchange.redirect(to);
        else if (target.startsWith("/open"))
            exchange.respond(200, "text/html",
                             "<html><body><script>window.open('" + to + "');</script></body></html>");
        else
            exchange.respond(200, "text/html",
                             "<html><body><script>location.href = '" + to + "';</script></body></html>");
    });

    const struct
    {
        const char *how;
        QByteArray path;
        QByteArray to;
    } cases[] = {
        {"a script sends the page to another site", "/go", elsewhere},
        {"the service redirects to another site", "/redirect", elsewhere},
        {"a page opens another site in a new window", "/open", elsewhere},
        {"a mail address", "/go", "mailto:help@example.org"},
        {"another program's scheme", "/go", "tarnwick-other://open?x=1"},
    };
    for (const auto &c : cases) {
        log->clear();
        otherSiteRequests = 0;
        const QUrl start = service.url(
            QString::fromLatin1(c.path + "?to=" + QUrl::toPercentEncoding(QString::fromLatin1(c.to))));
        TWSignInPageViewController page(start, returnScheme);
        QSignalSpy returned(&page, &TWSignInPageViewController::returned);
        page.resize(320, 500);
        page.show();
        // Refused, or (the fault) taken.
        const auto refused = [&] {
            platform::Logging::flush();
            return log->contains(QStringLiteral("sign-in page refused"));
        };
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return refused() || otherSiteRequests > 0 || !desktop.opened.isEmpty(); },
            std::chrono::seconds(30)))
            << c.how;
        EXPECT_EQ(otherSiteRequests.load(), 0) << c.how;
        EXPECT_TRUE(desktop.opened.isEmpty()) << c.how;
        EXPECT_EQ(returned.count(), 0) << c.how;
        EXPECT_TRUE(refused()) << c.how;
        EXPECT_NE(page.webView()->url().port(), otherSite.url(QStringLiteral("/")).port()) << c.how;
    }

    // The return address goes to the sign-in, never to the desktop.
    TWSignInPageViewController page(
        service.url(QStringLiteral("/go?to=") +
                    QUrl::toPercentEncoding(returnScheme + "://response?oauth_token=t1")),
        returnScheme);
    QSignalSpy returned(&page, &TWSignInPageViewController::returned);
    page.show();
    ASSERT_TRUE(testsupport::waitFor([&] { return returned.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(desktop.opened.isEmpty());
}

} // namespace

// The service's pages write to their console what they like, the addresses with the tokens in them
// too: none of it may reach the program's output or its log.
TEST(SignInPageTest, ThePagesConsoleReachesNeitherTheOutputNorTheLog)
{
    testsupport::TestHttpServer server([&](testsupport::TestHttpServer::Exchange &exchange) {
        exchange.respond(200, "text/html",
                         "<html><body><a id=\"go\" href=\"en-tarnwick-0000://response?oauth_token=t1\">go</a>"
                         "<script>console.log('oauth_token=console-secret-1');"
                         "console.warn('console-secret-2');console.error('console-secret-3');"
                         "document.getElementById('go').click();</script></body></html>");
    });

    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { messages << text; });
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    {
        TWSignInPageViewController page(server.url(QStringLiteral("/page")),
                                        QStringLiteral("en-tarnwick-0000"));
        QSignalSpy returned(&page, &TWSignInPageViewController::returned);
        page.resize(320, 500);
        page.show();
        ASSERT_TRUE(testsupport::waitFor([&] { return returned.count() == 1; }, std::chrono::seconds(30)));
        // The console messages came before the click that returned; give the engine's queue a turn.
        QCoreApplication::processEvents();
    }
    qInstallMessageHandler(previous);
    platform::Logging::flush();
    for (const QString &text : std::as_const(messages))
        EXPECT_FALSE(text.contains(QLatin1String("console-secret"))) << text.toStdString();
    EXPECT_FALSE(log->contains(QStringLiteral("console-secret")));
}
