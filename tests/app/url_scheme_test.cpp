/*
 * Tests OpenURLHandler, which takes action addresses of the app's own scheme ("clip" and
 * "article") and answers the caller through its x-success and x-error addresses. URLSchemeTest
 * replaces each outside effect with a Services lambda that records into a member, so a test opens
 * an address and then reads those members and the captured log. The cases cover the sign-in state,
 * which article addresses are accepted (scheme, host, 2 KiB length, addresses on this computer or
 * its network), which answer addresses may be opened, the per-scheme permission the user gives and
 * the settings keep, the percent-encoding of answers, and sign-in return addresses being offered
 * to the client first. URLSchemePipelineTest runs the handler over the real clipboard, watcher and
 * clip creator, and checks the clips made, including after a restart.
 */
#include "AppTestSupport.h"
#include "ClipboardTestSupport.h"
#include "Helpers/XCallbackURLHandler.h"
#include "Models/ClipCreator.h"
#include "Models/OpenURLHandler.h"
#include "Models/TWClipSession.h"
#include "Models/TWGripnel.h"
#include "Models/TWSettings.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QHostAddress>
#include <QSignalSpy>
#include <QUrlQuery>

#include <mutex>

#include <gtest/gtest.h>

// The handler with every outside effect recorded: the state of the account, clipboard checks, the
// clipboard's text, answer addresses opened (nothing is launched) and alerts.
class URLSchemeTest : public ::testing::Test
{
protected:
    // A new capture for each test, searched by logged().
    void SetUp() override { m_log = platform::Logging::setUpForTesting(); }

    OpenURLHandler::Services services()
    {
        OpenURLHandler::Services services;
        // Read at each call, so a test can change m_signedIn between calls.
        services.isSignedIn = [this] { return m_signedIn; };
        services.handleSignInReturn = [this](const QUrl &url) {
            m_signInReturns.append(url);
            // True only for the sign-in return scheme; any other address is left for the handler's
            // actions.
            return url.scheme() == QLatin1String("en-tarnwick-1234");
        };
        services.checkPasteboard = [this] { ++m_checks; };
        services.setPasteboardText = [this](const QString &text) { m_pasteboard.append(text); };
        // Records the address and reports success; nothing is launched.
        services.openAddress = [this](const QUrl &url) {
            m_opened.append(url);
            return true;
        };
        services.presentAlert = [this](const TWAppAlert &alert) { m_alerts.append(alert); };
        // The user, answering each question at once with m_allow.
        services.askUser = [this](const TWAppQuestion &question, const TWAppAlerts::Answer &answer) {
            // The answer is given before askUser returns, so whatever the handler does on the
            // answer runs inside this call.
            m_questions.append(question);
            answer(m_allow);
        };
        // Points into m_settings, so permissions the handler keeps are there after
        // m_settings.reopen().
        services.settings = &m_settings.settings();
        return services;
    }

    bool open(const QString &address)
    {
        // A new handler for each address: state a handler holds is not shared between calls, while
        // settings are.
        OpenURLHandler handler(services());
        return handler.handleOpenURL(QUrl(address));
    }

    bool logged(const QString &text)
    {
        // Flushed first so lines written so far reach the capture.
        platform::Logging::flush();
        return m_log->contains(text);
    }

    static QUrlQuery query(const QUrl &url) { return QUrlQuery(url); }

    std::shared_ptr<platform::CaptureSink> m_log;
    // Signed in unless a test sets otherwise.
    bool m_signedIn = true;
    int m_checks = 0;
    QStringList m_pasteboard;
    QList<QUrl> m_opened;
    QList<QUrl> m_signInReturns;
    QList<TWAppAlert> m_alerts;
    apptest::SettingsFile m_settings;
    // What the user answers when asked; allowed unless a test sets otherwise.
    bool m_allow = true;
    QList<TWAppQuestion> m_questions;
};

namespace {

const QString kCallbacks = QStringLiteral("x-success=caller%3A%2F%2Fdone&x-error=caller%3A%2F%2Ffailed");

} // namespace

TEST_F(URLSchemeTest, ClipSignedInChecksTheClipboardAndAnswersSuccessWithNoParameters)
{
    struct Case
    {
        QString query;
        int checks;
    };
    // A missing pasteboard parameter, "true" and "FALSE" all check the clipboard; only the exact
    // "false" skips the check.
    for (const Case &c :
         {Case{QString(), 1}, Case{QStringLiteral("pasteboard=true"), 1},
          Case{QStringLiteral("pasteboard=FALSE"), 1}, Case{QStringLiteral("pasteboard=false"), 0}}) {
        m_checks = 0;
        m_opened.clear();
        // With an empty query the address ends in "&", an empty parameter that changes nothing.
        const QString address =
            QStringLiteral("tarnwick://x-callback-url/clip?%1&%2").arg(kCallbacks, c.query);
        EXPECT_TRUE(open(address)) << c.query.toStdString();
        EXPECT_EQ(m_checks, c.checks) << c.query.toStdString();
        ASSERT_EQ(m_opened.size(), 1);
        // A successful clip answers with the caller's address exactly, with no parameters added.
        EXPECT_EQ(m_opened.first(), QUrl(QStringLiteral("caller://done")));
    }
    EXPECT_TRUE(m_alerts.isEmpty());
    EXPECT_TRUE(m_pasteboard.isEmpty());
}

TEST_F(URLSchemeTest, SignedOutBothActionsAlertAndAnswerTheNotLoggedInError)
{
    m_signedIn = false;
    // The article action has its own query, so the callbacks are joined to it with "&" instead of
    // "?".
    for (const QString &action :
         {QStringLiteral("clip"), QStringLiteral("article?url=https%3A%2F%2Fexample.org%2Fa")}) {
        m_opened.clear();
        m_alerts.clear();
        m_log->clear();
        EXPECT_TRUE(open(
            QStringLiteral("tarnwick://x-callback-url/%1%2%3")
                .arg(action, action.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?"),
                     kCallbacks)));
        ASSERT_EQ(m_opened.size(), 1) << action.toStdString();
        const QUrl answer = m_opened.first();
        EXPECT_EQ(answer.scheme(), QStringLiteral("caller"));
        EXPECT_EQ(answer.host(), QStringLiteral("failed"));
        // Code 0 with its message and domain travel as parameters of the x-error address.
        EXPECT_EQ(query(answer).queryItemValue(QStringLiteral("error-Code")), QStringLiteral("0"));
        EXPECT_EQ(query(answer).queryItemValue(QStringLiteral("errorMessage"), QUrl::FullyDecoded),
                  QStringLiteral("Not logged in"));
        EXPECT_EQ(query(answer).queryItemValue(QStringLiteral("errorDomain")),
                  QStringLiteral("NSInvalidArgumentException"));
        EXPECT_TRUE(logged(QStringLiteral("User has not logged in!")));

        // The alert comes from the main queue.
        EXPECT_TRUE(testsupport::waitFor([&] { return !m_alerts.isEmpty(); }));
        // Exactly one alert for each refused action.
        ASSERT_EQ(m_alerts.size(), 1);
        EXPECT_EQ(m_alerts.first(),
                  (TWAppAlert{QStringLiteral("Not logged in"),
                              QStringLiteral("You need to login Evernote first!"), QStringLiteral("OK")}));
    }
    // Signed out, the clipboard is never checked or written.
    EXPECT_EQ(m_checks, 0);
    EXPECT_TRUE(m_pasteboard.isEmpty());
}

TEST_F(URLSchemeTest, ArticleSignedInPutsTheAddressOnTheClipboardChecksItAndAnswersNothing)
{
    // The address's own ?, & and # are percent-encoded in the url parameter; the handler must
    // decode them back.
    EXPECT_TRUE(open(QStringLiteral("tarnwick://x-callback-url/article?url=%1&%2")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(
                                  QStringLiteral("https://example.org/news/a?id=7&lang=en#top"))),
                              kCallbacks)));
    // The decoded address goes to the clipboard whole, query and fragment included.
    EXPECT_EQ(m_pasteboard, QStringList{QStringLiteral("https://example.org/news/a?id=7&lang=en#top")});
    EXPECT_EQ(m_checks, 1);
    // A successful article action opens no answer address.
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_TRUE(m_alerts.isEmpty());
}

TEST_F(URLSchemeTest, ArticleRefusesAnythingButAShortAbsoluteWebAddressAndTouchesNothing)
{
    // One character over 2 KiB; and one of 2 KiB that percent-encoding makes longer.
    const QString longAddress = QStringLiteral("https://example.org/") + QString(2049 - 20, QLatin1Char('a'));
    // 2048 characters, but each é percent-encodes to %C3%A9, six characters, so the encoded form
    // is well over 2 KiB.
    const QString growsWhenEncoded = QStringLiteral("https://example.org/") + QString(2048 - 20, QChar(0xe9));
    struct Case
    {
        // Null means no url parameter, while an empty string gives "url=" with nothing after it.
        QString value; // percent-encoded into the action address; null: no "url" at all
        QString warning;
    };
    // The schemes file, javascript and ftp are refused in any letter case. "example.org/page" has
    // no scheme and "http:page" no host. Leading spaces give the general refusal.
    const QList<Case> cases = {
        {QString(), QStringLiteral(" cannot extract article from (null)")},
        {QStringLiteral(""), QStringLiteral(" cannot extract article from ")},
        {QStringLiteral("file:///etc/passwd"), QStringLiteral("not a web address")},
        {QStringLiteral("javascript:alert(1)"), QStringLiteral("not a web address")},
        {QStringLiteral("ftp://example.org/file"), QStringLiteral("not a web address")},
        {QStringLiteral("example.org/page"), QStringLiteral("not an absolute address")},
        {QStringLiteral("http:page"), QStringLiteral("no host")},
        {QStringLiteral("JavaScript:alert(1)"), QStringLiteral("not a web address")},
        {QStringLiteral("  file:///etc/passwd"), QStringLiteral("refused the article address")},
        {longAddress, QStringLiteral("longer than 2 KiB")},
        {growsWhenEncoded, QStringLiteral("longer than 2 KiB")},
    };
    for (const Case &c : cases) {
        m_log->clear();
        // A null value leaves the url parameter out entirely, which logs "(null)" instead of an
        // empty address.
        const QString parameter =
            c.value.isNull() ? QString()
                             : QStringLiteral("url=") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(c.value)) + QLatin1Char('&');
        EXPECT_TRUE(
            open(QStringLiteral("tarnwick://x-callback-url/article?%1%2").arg(parameter, kCallbacks)));
        EXPECT_TRUE(logged(c.warning)) << c.value.left(40).toStdString() << "\n"
                                       << m_log->lines().join(QLatin1Char('\n')).toStdString();
        // The refused address stays out of the log.
        if (c.value.size() > 8) {
            EXPECT_FALSE(logged(c.value)) << c.value.left(40).toStdString();
        }
    }
    // No refused address touched the clipboard, checked it or opened an answer.
    EXPECT_TRUE(m_pasteboard.isEmpty());
    EXPECT_EQ(m_checks, 0);
    EXPECT_TRUE(m_opened.isEmpty());

    // The longest address taken: 2 KiB exactly.
    const QString longest = QStringLiteral("https://example.org/") + QString(2048 - 20, QLatin1Char('b'));
    ASSERT_EQ(longest.size(), 2048);
    // The "b"s need no encoding, so the value passes unchanged and is taken.
    EXPECT_TRUE(open(QStringLiteral("tarnwick://x-callback-url/article?url=%1").arg(longest)));
    EXPECT_EQ(m_pasteboard, QStringList{longest});
}

TEST_F(URLSchemeTest, AnswersGoOnlyToAddressesThatHandThemToAnotherApplication)
{
    struct Case
    {
        QString address;
        bool opened;
    };
    // A custom scheme and https are opened. file in any case, data, javascript, the app's own
    // scheme, an address without a scheme and one with a space in the host are refused, as are
    // addresses with leading whitespace.
    const QList<Case> cases = {
        {QStringLiteral("caller://done"), true},
        {QStringLiteral("https://example.org/callback?session=1"), true},
        {QStringLiteral("file:///tmp/run.sh"), false},
        {QStringLiteral("FILE:///tmp/run.sh"), false},
        {QStringLiteral("data:text/html,<script>alert(1)</script>"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("JavaScript:alert(1)"), false},
        {QStringLiteral("  file:///tmp/run.sh"), false},
        {QStringLiteral("\tjavascript:alert(1)"), false},
        {QStringLiteral("tarnwick://x-callback-url/clip"), false},
        {QStringLiteral("no-scheme/at/all"), false},
        {QStringLiteral("http://exa mple.org/"), false},
    };
    for (const Case &c : cases) {
        m_opened.clear();
        m_log->clear();
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(c.address));
        // Signed in with only x-success, so the clip's success answer goes through the address
        // under test.
        EXPECT_TRUE(open(QStringLiteral("tarnwick://x-callback-url/clip?x-success=%1").arg(encoded)));
        EXPECT_EQ(m_opened.size(), c.opened ? 1 : 0) << c.address.toStdString();
        // Each refusal is logged, and only refusals are.
        EXPECT_EQ(logged(QStringLiteral("refused to answer through the x-success address")), !c.opened)
            << c.address.toStdString();
    }
    // The caller's own query stays, and the answer's parameters are added behind it.
    m_opened.clear();
    EXPECT_TRUE(open(QStringLiteral("tarnwick://x-callback-url/clip?x-success=%1")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(
                             QStringLiteral("https://example.org/callback?session=1"))))));
    ASSERT_EQ(m_opened.size(), 1);
    // The caller's query is kept as given; a clip's success adds no parameters to it.
    EXPECT_EQ(m_opened.first().toString(QUrl::FullyEncoded),
              QStringLiteral("https://example.org/callback?session=1"));
}

TEST_F(URLSchemeTest, AnAnswerSchemeIsOpenedOnlyOnceTheUserAllowedIt)
{
    const auto clipAnswering = [](const QString &address) {
        return QStringLiteral("tarnwick://x-callback-url/clip?x-success=%1")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(address)));
    };
    struct Step
    {
        const char *what;
        // m_allow is set from this before each step.
        bool allow;      // what the user answers if asked
        QString address; // the caller's x-success
        bool asked;
        bool opened;
    };
    const Step steps[] = {
        {"first answer to a scheme: asked, allowed", true, QStringLiteral("caller://done?token=abc"), true,
         true},
        {"the allowed scheme again: not asked", false, QStringLiteral("CALLER://done"), false, true},
        {"another scheme: asked, refused", false, QStringLiteral("otherapp://run?token=abc"), true, false},
        {"the refused scheme again: not asked", true, QStringLiteral("otherapp://run"), false, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        m_allow = step.allow;
        m_opened.clear();
        m_questions.clear();
        m_log->clear();
        EXPECT_TRUE(open(clipAnswering(step.address)));
        EXPECT_EQ(m_opened.size(), step.opened ? 1 : 0);
        // ASSERT so the first() below only runs when a question was asked.
        ASSERT_EQ(m_questions.size(), step.asked ? 1 : 0);
        if (step.asked) {
            const QString scheme = QUrl(step.address).scheme();
            // The question is the handler's own text for that scheme, and it names the scheme in
            // quotes.
            EXPECT_EQ(m_questions.first(), OpenURLHandler::openSchemeQuestion(scheme));
            EXPECT_TRUE(m_questions.first().message.contains(QStringLiteral("\"%1\"").arg(scheme)));
        }
        if (!step.opened) {
            EXPECT_TRUE(logged(QStringLiteral("refused to answer through the x-success address (scheme "
                                              "\"otherapp\"): not allowed")));
        }
        // The token in the caller's query never reaches the log, in an allowed step or in a
        // refusal.
        EXPECT_FALSE(logged(QStringLiteral("token"))) << "the refusal names the scheme only";
    }

    // The answers are kept: after a restart neither scheme is asked about again.
    m_settings.reopen();
    m_questions.clear();
    m_opened.clear();
    m_allow = true;
    EXPECT_TRUE(open(clipAnswering(QStringLiteral("caller://done"))));
    EXPECT_TRUE(open(clipAnswering(QStringLiteral("otherapp://run"))));
    EXPECT_TRUE(m_questions.isEmpty());
    ASSERT_EQ(m_opened.size(), 1);
    // Only the allowed scheme is opened after the reopen.
    EXPECT_EQ(m_opened.first().scheme(), QStringLiteral("caller"));

    // A question answered later (the real one is a window): nothing opens before the answer.
    TWAppAlerts::Answer pending;
    OpenURLHandler::Services later = services();
    // This askUser keeps the answer callback without calling it, as a window would until the user
    // answers.
    later.askUser = [&](const TWAppQuestion &, const TWAppAlerts::Answer &answer) { pending = answer; };
    OpenURLHandler handler(later);
    m_opened.clear();
    EXPECT_TRUE(handler.handleOpenURL(QUrl(clipAnswering(QStringLiteral("third://x")))));
    ASSERT_TRUE(pending);
    // Nothing is opened while the answer is outstanding.
    EXPECT_TRUE(m_opened.isEmpty());
    // Callbacks of the same scheme while its question is open wait for it: one question, one answer
    // for all of them.
    int asked = 0;
    // Counts the questions while still keeping the last answer callback.
    later.askUser = [&](const TWAppQuestion &, const TWAppAlerts::Answer &answer) {
        ++asked;
        pending = answer;
    };
    OpenURLHandler racing(later);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(racing.handleOpenURL(QUrl(clipAnswering(QStringLiteral("fourth://x")))));
    // Three callbacks of one scheme while its question is open: one question.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m_opened.isEmpty());
    // The one answer releases all three waiting callbacks and is kept for the scheme.
    pending(true);
    EXPECT_EQ(m_opened.size(), 3);
    EXPECT_EQ(m_settings->callbackSchemeAllowed(QStringLiteral("fourth")), true);
}

// Without a window no one can be asked: that answer is refused, and nothing is kept, so the user
// is asked once a window can ask. What the user chose is kept, a refusal as well.
TEST_F(URLSchemeTest, OnlyWhatTheUserChoseIsKept)
{
    const QString address = QStringLiteral("tarnwick://x-callback-url/clip?x-success=caller%3A%2F%2Fdone");
    OpenURLHandler::Services noWindow = services();
    // TWAppAlerts::ask with no asker installed answers without a user.
    noWindow.askUser = &TWAppAlerts::ask; // no window installed an asker
    EXPECT_TRUE(OpenURLHandler(noWindow).handleOpenURL(QUrl(address)));
    EXPECT_TRUE(m_opened.isEmpty());
    // That refusal is not kept: nullopt, so the user is asked once a window can ask.
    EXPECT_EQ(m_settings->callbackSchemeAllowed(QStringLiteral("caller")), std::nullopt);

    m_allow = true;
    EXPECT_TRUE(open(address));
    EXPECT_EQ(m_questions.size(), 1);
    EXPECT_EQ(m_opened.size(), 1);
    // The user's "allow" is kept as true.
    EXPECT_EQ(m_settings->callbackSchemeAllowed(QStringLiteral("caller")), true);

    m_allow = false;
    EXPECT_TRUE(open(QStringLiteral("tarnwick://x-callback-url/clip?x-success=other%3A%2F%2Fdone")));
    EXPECT_EQ(m_questions.size(), 2);
    // The user's refusal is kept too, as false.
    EXPECT_EQ(m_settings->callbackSchemeAllowed(QStringLiteral("other")), false);
}

TEST_F(URLSchemeTest, AnswersNeverReachFilesSharesOrShellsWhateverTheUserAllowed)
{
    // Local files, network shares, remote shells and the like, including a scheme such as "x.smb"
    // that only contains one of them.
    for (const char *scheme : {"file", "smb",  "sftp",    "ssh",     "nfs",     "ftp",   "ftps",    "afp",
                               "dav",  "davs", "webdav",  "fish",    "scp",     "trash", "network", "admin",
                               "mtp",  "cifs", "svn+ssh", "git+ssh", "ssh+git", "x.smb"}) {
        SCOPED_TRACE(scheme);
        // Even a kept "allowed" (settings written by hand) does not open them.
        m_settings->setCallbackSchemeAllowed(QString::fromLatin1(scheme), true);
        m_opened.clear();
        m_questions.clear();
        m_log->clear();
        const QString address = QString::fromLatin1(scheme) + QStringLiteral("://server/share/run.sh");
        // Signed out, so the clip action answers through x-error, the address under test.
        m_signedIn = false; // the x-error answer takes the same road
        EXPECT_TRUE(open(QStringLiteral("tarnwick://x-callback-url/clip?x-error=%1")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(address)))));
        EXPECT_TRUE(m_opened.isEmpty());
        // Refused before the user is asked, so a kept permission cannot open them.
        EXPECT_TRUE(m_questions.isEmpty());
        // The log has the scheme percent-encoded ("svn%2Bssh").
        EXPECT_TRUE(
            logged(QStringLiteral("refused to answer through the x-error address (scheme \"%1\")")
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(scheme))))));
        // Only the scheme is logged, not the server.
        EXPECT_FALSE(logged(QStringLiteral("server")));
        // The not-logged-in alert arrives later. Clearing it lets the next pass wait for its own
        // alert.
        EXPECT_TRUE(testsupport::waitFor([&] { return !m_alerts.isEmpty(); }));
        m_alerts.clear();
    }
}

TEST_F(URLSchemeTest, ArticleRefusesAddressesThatLeadToThisComputerOrItsNetwork)
{
    // The names' addresses; literals resolve to themselves. Nothing leaves the machine.
    const QHash<QString, QStringList> names = {
        {QStringLiteral("news.example"), {QStringLiteral("93.184.216.34")}},
        {QStringLiteral("intranet.example"), {QStringLiteral("10.1.2.3")}},
        {QStringLiteral("printer.example"), {QStringLiteral("192.168.1.20")}},
        {QStringLiteral("mixed.example"), {QStringLiteral("93.184.216.34"), QStringLiteral("172.20.0.1")}},
        {QStringLiteral("ula.example"), {QStringLiteral("fd12:3456::1")}},
        {QStringLiteral("localhost"), {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}},
    };
    // Every host the handler asked to resolve.
    QStringList lookedUp;
    std::mutex lookups;
    // The resolver: a literal address resolves to itself and a name to its addresses in the table,
    // while any other name gives nothing. The lock guards lookedUp, which is read at the end of
    // the test.
    const auto resolve = [&](const QString &host) {
        std::lock_guard lock(lookups);
        lookedUp.append(host);
        QList<QHostAddress> addresses;
        if (const QHostAddress literal(host); !literal.isNull())
            addresses.append(literal);
        for (const QString &address : names.value(host))
            addresses.append(QHostAddress(address));
        return addresses;
    };
    struct Case
    {
        QString address;
        bool refused;
    };
    const Case cases[] = {
        {QStringLiteral("https://news.example/story"), false},
        {QStringLiteral("https://93.184.216.34/story"), false},
        {QStringLiteral("http://127.0.0.1:8080/admin"), true},
        {QStringLiteral("http://127.1.2.3/"), true},
        {QStringLiteral("http://localhost/"), true},
        {QStringLiteral("http://[::1]/"), true},
        {QStringLiteral("http://[::ffff:127.0.0.1]/"), true},
        {QStringLiteral("http://169.254.169.254/latest/meta-data/"), true},
        {QStringLiteral("http://[fe80::1]/"), true},
        {QStringLiteral("http://0.0.0.0/"), true},
        {QStringLiteral("http://10.0.0.1/"), true},
        {QStringLiteral("http://100.64.0.1/"), true},
        {QStringLiteral("https://intranet.example/wiki"), true},
        {QStringLiteral("https://printer.example/"), true},
        {QStringLiteral("https://mixed.example/"), true},
        {QStringLiteral("https://ula.example/"), true},
    };
    // The same services with the table's resolver, and one handler for every case.
    OpenURLHandler::Services withLookUp = services();
    withLookUp.resolveHost = resolve;
    OpenURLHandler handler(withLookUp);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        m_opened.clear();
        m_pasteboard.clear();
        m_checks = 0;
        m_log->clear();
        EXPECT_TRUE(handler.handleOpenURL(
            QUrl(QStringLiteral("tarnwick://x-callback-url/article?url=%1&%2")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(c.address)), kCallbacks))));
        if (c.refused) {
            // A refusal is answered later, through x-error, once the lookup is done.
            ASSERT_TRUE(testsupport::waitFor([&] { return !m_opened.isEmpty(); }));
            EXPECT_EQ(m_opened.first().host(), QStringLiteral("failed"));
            EXPECT_EQ(
                query(m_opened.first()).queryItemValue(QStringLiteral("errorMessage"), QUrl::FullyDecoded),
                QStringLiteral("The address leads to this computer or its local network."));
            // A refused article never reaches the clipboard or a check.
            EXPECT_TRUE(m_pasteboard.isEmpty());
            EXPECT_EQ(m_checks, 0);
            EXPECT_TRUE(logged(QStringLiteral("it leads to this computer or its local network")));
            // The refused host stays out of the log.
            EXPECT_FALSE(logged(QUrl(c.address).host()));
        } else {
            // An accepted article is checked once, after its lookup.
            ASSERT_TRUE(testsupport::waitFor([&] { return m_checks == 1; }));
            EXPECT_EQ(m_pasteboard, QStringList{c.address});
            EXPECT_TRUE(m_opened.isEmpty());
        }
    }
    // The resolver was really used for names, not only for literals.
    std::lock_guard lock(lookups);
    EXPECT_TRUE(lookedUp.contains(QStringLiteral("news.example")));
}

TEST_F(URLSchemeTest, AnswerParametersArePercentEncoded)
{
    // Values and a name with characters that are special in a query: &, =, space, +, #, /, ?, %
    // and a non-ASCII letter.
    const XCallbackURLHandler::Parameters parameters(
        {{QStringLiteral("errorMessage"), QStringLiteral("a&b=c d+e#f/?%é")},
         {QStringLiteral("x y"), QStringLiteral("1")}});
    // The caller's own "keep=1" stays first, and the parameters follow in order.
    const QUrl answer = XCallbackURLHandler::answerURL(QStringLiteral("caller://failed?keep=1"), parameters,
                                                       OpenURLHandlerScheme);
    EXPECT_EQ(
        answer.toString(QUrl::FullyEncoded),
        QStringLiteral("caller://failed?keep=1&errorMessage=a%26b%3Dc%20d%2Be%23f%2F%3F%25%C3%A9&x%20y=1"));
    // The encoded value decodes back to the original string.
    EXPECT_EQ(QUrlQuery(answer).queryItemValue(QStringLiteral("errorMessage"), QUrl::FullyDecoded),
              QStringLiteral("a&b=c d+e#f/?%é"));
}

TEST_F(URLSchemeTest, OtherAddressesAndUnknownActions)
{
    // Not this program's action addresses: not handled, nothing answered.
    for (const QString &address :
         {QStringLiteral("https://example.org/clip"), QStringLiteral("tarnwick://elsewhere/clip"),
          QStringLiteral("other://x-callback-url/clip?x-error=caller%3A%2F%2Ffailed")}) {
        // An https address, another host of the app's scheme and another scheme are all returned
        // as not handled.
        EXPECT_FALSE(open(address)) << address.toStdString();
    }
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_EQ(m_checks, 0);

    // An action nobody registered is answered with code 2, signed in or not.
    EXPECT_TRUE(open(QStringLiteral("tarnwick://x-callback-url/erase?%1").arg(kCallbacks)));
    // An unknown action still answers through x-error.
    ASSERT_EQ(m_opened.size(), 1);
    const QUrlQuery answer(m_opened.first());
    EXPECT_EQ(m_opened.first().host(), QStringLiteral("failed"));
    // Code 2, and the message names the action and the application's display name.
    EXPECT_EQ(answer.queryItemValue(QStringLiteral("error-Code")), QStringLiteral("2"));
    EXPECT_EQ(answer.queryItemValue(QStringLiteral("errorMessage"), QUrl::FullyDecoded),
              QStringLiteral("'erase' is not an x-callback-url action supported by %1")
                  .arg(QGuiApplication::applicationDisplayName()));
    EXPECT_EQ(answer.queryItemValue(QStringLiteral("errorDomain")), XCallbackURLErrorDomain);
    // Nothing was checked for the unknown action.
    EXPECT_EQ(m_checks, 0);
}

TEST_F(URLSchemeTest, TheSignInReturnAddressGoesToTheClientBeforeAnyAction)
{
    // The sign-in return scheme is taken by handleSignInReturn; no action runs and nothing is
    // answered.
    EXPECT_TRUE(open(QStringLiteral("en-tarnwick-1234://response?oauth_token=t&oauth_verifier=v")));
    ASSERT_EQ(m_signInReturns.size(), 1);
    EXPECT_EQ(m_signInReturns.first().scheme(), QStringLiteral("en-tarnwick-1234"));
    EXPECT_EQ(m_checks, 0);
    EXPECT_TRUE(m_opened.isEmpty());

    // Action addresses are offered to the client first too, which leaves them alone.
    EXPECT_TRUE(open(QStringLiteral("tarnwick://x-callback-url/clip")));
    // The action address was offered to the client as well. It returned false, so the clip ran and
    // checked the clipboard.
    EXPECT_EQ(m_signInReturns.size(), 2);
    EXPECT_EQ(m_checks, 1);
}

// The actions over the real clipboard (X, another program copying through xclip), the watcher and the
// clip creator on the test's store.
class URLSchemePipelineTest : public cliptest::URLSchemeWatcherTest
{
public:
    // Handles the address and then waits until clipping has finished, so the test can read the
    // clips.
    void open(const QString &address)
    {
        EXPECT_TRUE(m_handler->handleOpenURL(QUrl(address)));
        waitForClips();
    }

    // An article on a name that resolves to an address of the local network (see below).
    static QString localArticle(const char *from)
    {
        // The from parameter keeps the addresses of different tests apart.
        return QStringLiteral("http://%1/story?from=%2")
            .arg(QLatin1String(testsupport::kMulticastName), QLatin1String(from));
    }
    // Asks for `address` as an article and waits until the clipboard layer has read it back.
    void askForArticle(const QString &address)
    {
        // Counts the clipboard checks, so the wait below covers the whole handing over.
        QSignalSpy handedOver(m_gripnel.get(), &TWGripnel::pasteboardChecked);
        EXPECT_TRUE(
            m_handler->handleOpenURL(QUrl(QStringLiteral("tarnwick://x-callback-url/article?url=%1")
                                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(address))))));
        // One check: the article's address has been written to the clipboard and read back.
        ASSERT_TRUE(testsupport::waitFor([&] { return handedOver.count() == 1; }));
    }
    // The address's session says its page was refused as local: nothing was fetched.
    void expectRefusedAsLocal(const QString &address)
    {
        // The placeholder clip is found by the MD5 digest of the address; it points to the session
        // that holds the error.
        const TWClip::Ptr placeholder = m_layer->clipWithDigest(MD5HexDigest(address));
        ASSERT_TRUE(placeholder);
        const TWClipSession::Ptr session = TWClipSession::find(placeholder->sessionId());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->errorMessage(),
                  QStringLiteral("An error occurred while extracting the page: The address "
                                 "leads to this computer or its local network."));
    }
};

TEST_F(URLSchemePipelineTest, ClipTakesWhatAnotherProgramCopiedOnce)
{
    // Copied by another program, so the watcher sees a change it did not make.
    copy("copied in another program");

    open(QStringLiteral("tarnwick://x-callback-url/clip?pasteboard=false&x-success=caller%3A%2F%2Fdone"));
    // With pasteboard=false the copy is not taken, but the caller is still answered.
    EXPECT_TRUE(clips().isEmpty());
    EXPECT_EQ(m_opened.size(), 1);

    open(QStringLiteral("tarnwick://x-callback-url/clip?x-success=caller%3A%2F%2Fdone"));
    // The next clip takes that copy once, as a text clip.
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(clips().first()->kind(), TWClipKindText);
    EXPECT_EQ(clips().first()->text(), QStringLiteral("copied in another program"));
    EXPECT_EQ(m_opened.size(), 2);

    // Nothing new on the clipboard: answered all the same, no second clip.
    open(QStringLiteral("tarnwick://x-callback-url/clip?x-success=caller%3A%2F%2Fdone"));
    EXPECT_EQ(clips().size(), 1);
    EXPECT_EQ(m_opened.size(), 3);
}

TEST_F(URLSchemePipelineTest, ArticlePutsTheAddressOnTheClipboardAndMakesAnAddressClip)
{
    open(QStringLiteral("tarnwick://x-callback-url/article?url=https%3A%2F%2Fexample.org%2Fnews%2Fstory&"
                        "x-success=caller%3A%2F%2Fdone"));
    // The article's address is on the real clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
              QStringLiteral("https://example.org/news/story"));
    // The check waits until the clipboard layer has read the address back.
    ASSERT_TRUE(testsupport::waitFor([&] { return clips().size() == 1; })) << clips().size() << " clips";
    // After the one clip appears, the remaining clip work is waited for, so no second clip
    // follows.
    waitForClips();
    ASSERT_EQ(clips().size(), 1);
    // A URL clip, not a text clip of the same address.
    EXPECT_EQ(clips().first()->kind(), TWClipKindURL);
    EXPECT_EQ(clips().first()->url(), QStringLiteral("https://example.org/news/story"));
    EXPECT_TRUE(m_opened.isEmpty());
    // The clipboard change was used by this clip and is not left as new.
    EXPECT_FALSE(m_gripnel->hasNewClip());
}

namespace {

// The "article" change is still being clipped when the program ends, and the next start clips it
// again: that clip too reaches public servers only. The name here resolves to a local network
// address (a multicast one, which the system refuses to connect to before anything leaves).
TEST_F(URLSchemePipelineTest, AnArticleClipMadeAfterARestartReachesPublicServersOnly)
{
    // No proxy, so the connection attempt goes to the resolved address directly.
    const testsupport::NoProxies direct;
    const QString address = localArticle("caller");
    // One operation at a time, blocked by an operation waiting on the semaphore, so the article's
    // clip operation stays queued.
    m_queue->setMaxConcurrentOperationCount(1);
    auto hold = std::make_shared<platform::DispatchSemaphore>(0);
    m_queue->addOperation([hold] { hold->wait(); });
    // ASSERT_NO_FATAL_FAILURE stops the test if the helper's own ASSERT failed.
    ASSERT_NO_FATAL_FAILURE(askForArticle(address));
    // The program ends with the clip still held back.
    EXPECT_FALSE(m_gripnel->waitForClipOperations(std::chrono::milliseconds(300)));

    // The next start: a creator and a watcher of their own on the same settings.
    auto queue = std::make_shared<platform::OperationQueue>();
    // A new queue and creator on the same layer, as after a restart.
    ClipCreator creator(queue, m_layer, nullptr);
    // A new watcher on the same pasteboard and settings.
    TWGripnel next(m_pasteboard.get(), creator, nullptr, m_settings.settings(), m_player);
    // The article's clipboard change still counts as new for the new watcher, since the first one
    // never clipped it.
    ASSERT_TRUE(next.hasNewClip());
    // Checking the clipboard starts a clip operation for that change.
    const std::shared_ptr<CreateClipOperation> operation = next.checkPasteboard();
    ASSERT_TRUE(operation);
    // Up to 20 seconds for the page to be refused.
    EXPECT_TRUE(next.waitForClipOperations(std::chrono::seconds(20)));
    // The restarted clip was refused as local too.
    expectRefusedAsLocal(address);
    // Releases the held operation, so the first queue can finish before the test ends.
    hold->signal();
    // Waits for the released work, so no operation outlives the test.
    waitForClips();
}

// The program's watcher runs while another program has the focus, and reads the address back from
// the clipboard like any copy: the report of that read must not hand the change over as a copy before
// the check the caller asked for.
TEST_F(URLSchemePipelineTest, AnArticleHandedOverWhileTheWatcherRunsReachesPublicServersOnly)
{
    const testsupport::NoProxies direct;
    const QString address = localArticle("watcher");
    // The watcher is running while the article is handed over.
    m_gripnel->start();
    ASSERT_NO_FATAL_FAILURE(askForArticle(address));
    // Waits for the watcher's clip operations before reading the session.
    EXPECT_TRUE(m_gripnel->waitForClipOperations(std::chrono::seconds(20)));
    // Even with the watcher reading the change back, the page was refused as local.
    expectRefusedAsLocal(address);
    // Stops the watcher before the test ends.
    m_gripnel->stop();
}

} // namespace
