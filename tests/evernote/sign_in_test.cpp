// Signing in with OAuth against the fake service, and keeping the sign-in between runs.
#include "EvernoteTestSupport.h"
#include "common/SmallFilesystem.h"

#include "evernote/EvernoteError.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

using namespace evernotetest;
using evernote::Session;

namespace {

// The file's permission bits, as the system has them.
unsigned modeOf(const QString &path)
{
    // Brace-initialised so the struct starts zeroed. When stat fails the function answers 0, which
    // never equals 0600. The 07777 mask keeps the permission, setuid, setgid and sticky bits and
    // drops the file-type bits.
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

// finished tells "no answer yet" apart from a success, since a success also leaves error null.
struct SignInResult
{
    bool finished = false;
    platform::Error error;
};

SignInResult signIn(Session &session, evernote::AuthorizationPresenter *presenter)
{
    // Shared so the completion can still write into live memory if it fires after this function
    // has returned on a timeout.
    auto result = std::make_shared<SignInResult>();
    session.authenticateWithViewController(presenter, [result](const platform::Error &error) {
        result->finished = true;
        result->error = error;
    });
    // EXPECT rather than ASSERT because the function returns a value. On a timeout the caller gets
    // finished false and a null error.
    EXPECT_TRUE(testsupport::waitFor([&] { return result->finished; }, std::chrono::seconds(20)));
    return *result;
}

// The slot is shared, so a later session built over the same slot reads what an earlier one saved;
// the tests use this to act out a restart.
std::unique_ptr<Session> newSession(const FakeEvernoteService &service,
                                    std::shared_ptr<std::optional<QByteArray>> slot)
{
    return std::make_unique<Session>(service.config(),
                                     std::make_unique<MemoryCredentialStore>(std::move(slot)));
}

// A keyring double: answers from memory, or says no keyring is there.
class FakeKeyring : public evernote::Keyring
{
public:
    // With available false, every operation answers Unavailable and leaves the slot untouched,
    // which is how the tests model a machine without a keyring.
    explicit FakeKeyring(bool available, std::shared_ptr<std::optional<QByteArray>> slot)
        : m_available(available), m_slot(std::move(slot))
    {
    }
    Status read(QByteArray *secret) override
    {
        if (!m_available)
            return Status::Unavailable;
        // An empty slot is NotFound, a different answer from Unavailable: the keyring is there but
        // holds nothing.
        if (!*m_slot)
            return Status::NotFound;
        *secret = **m_slot;
        return Status::Ok;
    }
    Status write(const QByteArray &secret) override
    {
        if (!m_available)
            return Status::Unavailable;
        *m_slot = secret;
        return Status::Ok;
    }
    Status remove() override
    {
        if (!m_available)
            return Status::Unavailable;
        m_slot->reset();
        return Status::Ok;
    }

private:
    bool m_available;
    std::shared_ptr<std::optional<QByteArray>> m_slot;
};

} // namespace

TEST(SignIn, CompletesTheExchangeAndKeepsTheToken)
{
    FakeEvernoteService service;
    auto slot = std::make_shared<std::optional<QByteArray>>();
    auto session = newSession(service, slot);
    ASSERT_FALSE(session->isAuthenticated());

    PageVisitor page;
    const SignInResult result = signIn(*session, &page);

    // On failure, both the error and its underlying error are printed, since the outer description
    // alone may not say which step failed.
    ASSERT_TRUE(result.error.isNull())
        << qPrintable(result.error.localizedDescription()) << " / "
        << qPrintable(result.error.userInfo.value(platform::kUnderlyingErrorKey)
                          .value<platform::Error>()
                          .localizedDescription());
    ASSERT_TRUE(session->isAuthenticated());
    EXPECT_EQ(session->credentials()->authenticationToken, service.token(Store::Personal));
    EXPECT_EQ(session->credentials()->noteStoreUrl, service.storeUrl(Store::Personal));
    // The page must be given the callback scheme and the authorization path, and be shown and
    // closed exactly once.
    EXPECT_EQ(page.shownScheme, QStringLiteral("en-tarnwick-0000"));
    EXPECT_EQ(page.shownUrl.path(), QStringLiteral("/OAuth.action"));
    EXPECT_EQ(page.presented, 1);
    EXPECT_EQ(page.dismissed, 1);
    // Zero means every signed OAuth request the fake checked carried a valid signature.
    EXPECT_EQ(service.badSignatureCount(), 0);
    ASSERT_TRUE(slot->has_value());
    // The slot holds the serialised credentials, so the token must appear somewhere inside those
    // bytes.
    EXPECT_TRUE((*slot)->contains(QByteArray::fromStdString(service.token(Store::Personal))));

    // The new token is what the stores now send.
    auto notebooks = await(session->noteStore()->listNotebooksAsync());
    EXPECT_EQ(platform::outcomeOf(notebooks), platform::TaskOutcome::Result);
}

TEST(SignIn, FailuresTable)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeEvernoteService &)> arrange;
        PageVisitor::Behaviour page;
        qint64 code;
    };
    const Case cases[] = {
        {"the page answers another token",
         [](FakeEvernoteService &s) { s.setAuthorization(FakeEvernoteService::Authorization::WrongToken); },
         PageVisitor::Behaviour::Visit, evernote::SignInFailedError},
        {"the user declines",
         [](FakeEvernoteService &s) { s.setAuthorization(FakeEvernoteService::Authorization::Decline); },
         PageVisitor::Behaviour::Visit, evernote::SignInCancelledError},
        {"the user closes the page", [](FakeEvernoteService &) {}, PageVisitor::Behaviour::Close,
         evernote::SignInCancelledError},
        {"the token endpoint fails", [](FakeEvernoteService &s) { s.setOAuthStatus(500); },
         PageVisitor::Behaviour::Visit, evernote::TransportError},
    };
    // Each case gets a fresh service, slot and session, so one case's setup cannot leak into the
    // next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeEvernoteService service;
        c.arrange(service);
        auto slot = std::make_shared<std::optional<QByteArray>>();
        auto session = newSession(service, slot);
        PageVisitor page(c.page);
        const SignInResult result = signIn(*session, &page);
        EXPECT_EQ(result.error.domain, evernote::kEvernoteErrorDomain);
        EXPECT_EQ(result.error.code, c.code);
        EXPECT_FALSE(session->isAuthenticated());
        // No failure may leave anything saved in the credential store.
        EXPECT_FALSE(slot->has_value());
        // Every page that was shown is closed again, whether the sign-in was refused, cancelled or
        // broke at the token step.
        EXPECT_EQ(page.dismissed, page.presented);
    }
}

// A failed sign-in's error is logged and shown: it keeps the address of the step that failed, but not
// the signed request's consumer key, token or signature.
TEST(SignIn, AFailedStepsErrorCarriesNoPartOfTheSignedRequest)
{
    FakeEvernoteService service;
    // Answering 500 from the OAuth endpoint makes the token request fail after the page has been
    // visited.
    service.setOAuthStatus(500);
    auto session = newSession(service, std::make_shared<std::optional<QByteArray>>());
    PageVisitor page;
    const platform::Error error = signIn(*session, &page).error;
    ASSERT_EQ(error.code, evernote::TransportError);
    const auto underlying = error.userInfo.value(platform::kUnderlyingErrorKey).value<platform::Error>();
    ASSERT_FALSE(underlying.isNull());
    // Only the path is compared: the error keeps the step's address, and the recursive check below
    // covers what it must not keep.
    EXPECT_EQ(QUrl(underlying.userInfo.value(platform::kHttpErrorUrlKey).toString()).path(),
              QStringLiteral("/oauth"));
    // Declared as std::function so the lambda can call itself. It walks nested errors found in
    // userInfo and checks every other value's text for the consumer key or any "oauth_" parameter
    // name.
    std::function<void(const platform::Error &)> check = [&](const platform::Error &e) {
        for (const QVariant &value : e.userInfo) {
            if (value.canConvert<platform::Error>()) {
                check(value.value<platform::Error>());
                continue;
            }
            const QString text = value.toString();
            EXPECT_FALSE(text.contains(service.config().consumerKey)) << qPrintable(text);
            EXPECT_FALSE(text.contains(QStringLiteral("oauth_"))) << qPrintable(text);
        }
    };
    check(error);
}

TEST(SignIn, WithoutConsumerKeyOrSecretFailsAtOnceWithoutAsking)
{
    FakeEvernoteService service;
    // Unary '+' turns each captureless lambda into a plain function pointer, so the braced list
    // has a single element type. The third entry keeps the key and secret but points the host at a
    // plain http address, which must also count as not configured.
    for (auto strip : {+[](evernote::Config &c) { c.consumerKey.clear(); },
                       +[](evernote::Config &c) { c.consumerSecret.clear(); },
                       +[](evernote::Config &c) { c.host = QStringLiteral("http://example.com"); }}) {
        evernote::Config config = service.config();
        strip(config);
        // No credential store is passed: the configuration check must fail before anything would
        // be stored.
        Session session(config, nullptr);
        PageVisitor page;
        const SignInResult result = signIn(session, &page);
        EXPECT_EQ(result.error.code, evernote::NotConfiguredError);
        EXPECT_FALSE(result.error.localizedDescription().isEmpty());
        EXPECT_EQ(page.presented, 0);
    }
    // Across all three cases, not one request reached the service.
    EXPECT_EQ(service.requestCount(), 0);
}

TEST(SignIn, TaskFormEndsWithTheCompletionsError)
{
    FakeEvernoteService service;
    service.setAuthorization(FakeEvernoteService::Authorization::Decline);
    auto session = newSession(service, std::make_shared<std::optional<QByteArray>>());
    PageVisitor page;
    auto task = await(session->authenticateAsyncWithViewController(&page));
    EXPECT_EQ(platform::errorOf(task).code, evernote::SignInCancelledError);
}

// The page is shown elsewhere, so the sign-in can only finish through canHandleOpenURL being given
// the return address.
TEST(SignIn, AReturnAddressFromOutsideFinishesTheWaitingSignIn)
{
    FakeEvernoteService service;
    auto session = newSession(service, std::make_shared<std::optional<QByteArray>>());
    // A page shown elsewhere (the system browser): its return address reaches the program as a URL.
    struct Elsewhere : evernote::AuthorizationPresenter
    {
        QUrl shown;
        // Records the address and drops both callbacks, so nothing inside the program ever answers
        // the page.
        void presentAuthorization(const QUrl &url, const QString &, std::function<void(const QUrl &)>,
                                  std::function<void()>) override
        {
            shown = url;
        }
    } elsewhere;
    auto result = std::make_shared<SignInResult>();
    session->authenticateWithViewController(&elsewhere, [result](const platform::Error &error) {
        result->finished = true;
        result->error = error;
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return elsewhere.shown.isValid(); }));

    QNetworkAccessManager network;
    QNetworkRequest request(elsewhere.shown);
    // Redirects are not followed, so the Location header, which holds the return address the
    // service sends the browser to, can be read directly.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    ASSERT_TRUE(testsupport::waitFor([&] { return reply->isFinished(); }));
    const QUrl returned = reply->header(QNetworkRequest::LocationHeader).toUrl();
    reply->deleteLater();

    // An address of another kind is not claimed, and claiming nothing must not end the waiting
    // sign-in.
    EXPECT_FALSE(session->canHandleOpenURL(QUrl(QStringLiteral("tarnwick://x-callback-url/clip"))));
    EXPECT_TRUE(session->canHandleOpenURL(returned));
    ASSERT_TRUE(testsupport::waitFor([&] { return result->finished; }));
    EXPECT_TRUE(result->error.isNull());
    EXPECT_TRUE(session->isAuthenticated());
    // Once it has finished a sign-in, the same return address is no longer accepted.
    EXPECT_FALSE(session->canHandleOpenURL(returned));
}

TEST(SignIn, SurvivesARestartAndSignOutForgetsIt)
{
    FakeEvernoteService service;
    auto slot = std::make_shared<std::optional<QByteArray>>();
    {
        // The inner scope destroys the first session before the restart, leaving only the shared
        // slot to carry the sign-in.
        auto session = newSession(service, slot);
        PageVisitor page;
        ASSERT_TRUE(signIn(*session, &page).error.isNull());
    }
    auto restarted = newSession(service, slot);
    EXPECT_TRUE(restarted->isAuthenticated());
    EXPECT_EQ(platform::outcomeOf(await(restarted->noteStore()->listTagsAsync())),
              platform::TaskOutcome::Result);

    restarted->logout();
    EXPECT_FALSE(restarted->isAuthenticated());
    EXPECT_FALSE(slot->has_value());
    EXPECT_EQ(platform::errorOf(await(restarted->noteStore()->listTagsAsync())).code,
              evernote::NotSignedInError);
    // A session built after the sign-out finds the slot empty.
    EXPECT_FALSE(newSession(service, slot)->isAuthenticated());
}

TEST(SignIn, AKeptSignInOfAnotherServiceOrExpiredIsNotUsed)
{
    FakeEvernoteService service;
    evernote::Credentials other = service.credentials();
    other.serviceUrl = QUrl(QStringLiteral("https://www.example.com"));
    evernote::Credentials expired = service.credentials();
    // Expired one second before now.
    expired.expiration = QDateTime::currentMSecsSinceEpoch() - 1000;
    for (const evernote::Credentials &kept : {other, expired}) {
        auto slot = std::make_shared<std::optional<QByteArray>>(kept.toJson());
        EXPECT_FALSE(newSession(service, slot)->isAuthenticated());
    }
    // Stored bytes that are not valid JSON are also ignored rather than failing the session.
    auto garbage = std::make_shared<std::optional<QByteArray>>(QByteArray("{not json"));
    EXPECT_FALSE(newSession(service, garbage)->isAuthenticated());
}

class CredentialFiles : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
    // Initialised from dir, which works because members are initialised in declaration order and
    // dir is declared first.
    QString path = dir.path(QStringLiteral("data/evernote-credentials"));
};

TEST_F(CredentialFiles, WithoutAKeyringTheSignInGoesToAPrivateFileWithAWarning)
{
    auto capture = platform::Logging::setUpForTesting();
    FakeEvernoteService service;
    auto keyring = std::make_shared<std::optional<QByteArray>>();
    // The keyring answers Unavailable, so KeyringCredentialStore must fall back to the file at
    // path.
    auto makeSession = [&] {
        return std::make_unique<Session>(service.config(),
                                         std::make_unique<evernote::KeyringCredentialStore>(
                                             std::make_unique<FakeKeyring>(false, keyring), path));
    };
    {
        auto session = makeSession();
        PageVisitor page;
        ASSERT_TRUE(signIn(*session, &page).error.isNull());
    }
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(modeOf(path), 0600u);
    platform::Logging::flush();
    bool warned = false;
    for (const QString &line : capture->lines()) {
        // No log line may contain the token, even though the fallback is logged.
        EXPECT_FALSE(line.contains(QString::fromStdString(service.token(Store::Personal))));
        warned = warned ||
                 (line.startsWith(QStringLiteral("WARNING")) && line.contains(QStringLiteral("No keyring")));
    }
    EXPECT_TRUE(warned);

    auto restarted = makeSession();
    EXPECT_TRUE(restarted->isAuthenticated());
    // Signing out removes the fallback file, so the next session starts signed out.
    restarted->logout();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(makeSession()->isAuthenticated());
}

// A sign-in file that others can read, or a link in its place, is not taken up; a new sign-in writes a
// private file of its own in place of the link and leaves the link's target alone.
TEST_F(CredentialFiles, AFileOthersCanReadOrALinkInItsPlaceIsNotUsed)
{
    FakeEvernoteService service;
    const QByteArray kept = service.credentials().toJson();
    const QString target = dir.path(QStringLiteral("elsewhere"));
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"readable by others",
         [&] {
             // Saved through the store and then widened to 0644, so the contents are valid and
             // only the permissions make the file unusable.
             ASSERT_TRUE(evernote::FileCredentialStore(path).save(kept));
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
         }},
        {"a link to a private file",
         [&] {
             ASSERT_TRUE(evernote::FileCredentialStore(target).save(kept));
             // path becomes a link to a private, valid file, so only its being a link can make it
             // rejected.
             ASSERT_TRUE(QFile::link(target, path));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first so the previous case's file or link does not carry over.
        // Removing a link removes the link itself, not its target.
        QFile::remove(path);
        QFile::remove(target);
        c.arrange();
        auto capture = platform::Logging::setUpForTesting();
        evernote::FileCredentialStore store(path);
        // The refused file loads as nothing, and a warning naming the path must be logged.
        EXPECT_FALSE(store.load().has_value());
        platform::Logging::flush();
        bool warned = false;
        for (const QString &line : capture->lines())
            warned = warned || (line.startsWith(QStringLiteral("WARNING")) && line.contains(path));
        EXPECT_TRUE(warned);

        // The trailing space makes the new contents differ from the old, so a successful load
        // proves the new write was read.
        const QByteArray renewed = kept + ' ';
        ASSERT_TRUE(store.save(renewed));
        // The save must replace the link with a regular private file rather than writing through
        // it.
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(store.load(), renewed);
        // The target exists only in the link case, and its contents must still be the original
        // bytes.
        if (QFile::exists(target)) {
            QFile original(target);
            ASSERT_TRUE(original.open(QIODevice::ReadOnly));
            EXPECT_EQ(original.readAll(), kept);
        }
    }
}

// A sign-in on a full disk: the kept file cannot take the token. The earlier token stays whole, the
// store says the save failed, and the session says the sign-in is not kept (it holds for this run).
TEST_F(CredentialFiles, OnAFullDiskTheKeptSignInStaysAndTheSessionSaysItIsNotKept)
{
    testsupport::SmallFilesystem disk(dir.path(QStringLiteral("small")), 1);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    const QString kept = disk.path() + QStringLiteral("/evernote-credentials");
    FakeEvernoteService service;
    const QByteArray earlier = service.credentials().toJson();
    // The small size matters, per the message: a write this small can sit in a buffer until the
    // flush, so a failed save must still be reported.
    ASSERT_LT(earlier.size(), 16 * 1024) << "a small write, the kind a buffered flush loses";
    ASSERT_TRUE(evernote::FileCredentialStore(kept).save(earlier));
    disk.fill();

    auto capture = platform::Logging::setUpForTesting();
    evernote::FileCredentialStore store(kept);
    EXPECT_FALSE(store.save(earlier + ' '));
    // The failed save must leave the earlier contents readable and whole.
    EXPECT_EQ(store.load(), earlier) << "the earlier token is whole";
    platform::Logging::flush();
    bool reason = false;
    for (const QString &line : capture->lines())
        reason = reason || line.contains(QStringLiteral("No space left on device"));
    EXPECT_TRUE(reason) << "the log says why";

    auto keyring = std::make_shared<std::optional<QByteArray>>();
    Session session(service.config(), std::make_unique<evernote::KeyringCredentialStore>(
                                          std::make_unique<FakeKeyring>(false, keyring), kept));
    session.logout(); // the earlier sign-in goes; its file is removed, which a full disk allows
    // Filled again, because removing the file freed space.
    disk.fill();
    PageVisitor page;
    ASSERT_TRUE(signIn(session, &page).error.isNull());
    EXPECT_TRUE(session.isAuthenticated()) << "signed in for this run";
    EXPECT_FALSE(session.isSignInKept());
    EXPECT_FALSE(QFile::exists(kept)) << "no empty file in its place";
    // Only the filler remains: a failed save leaves neither an empty credentials file nor a
    // leftover temporary one.
    for (const QString &name : QDir(disk.path()).entryList(QDir::Files))
        EXPECT_EQ(name, QStringLiteral("filler")) << "no temporary file is left";

    disk.makeRoom();
    PageVisitor again;
    // With room on the disk, a new sign-in is kept and a fresh session reading the plain file is
    // signed in.
    ASSERT_TRUE(signIn(session, &again).error.isNull());
    EXPECT_TRUE(session.isSignInKept());
    EXPECT_TRUE(
        Session(service.config(), std::make_unique<evernote::FileCredentialStore>(kept)).isAuthenticated());
}

TEST_F(CredentialFiles, AnAnsweringKeyringKeepsItAndNoFileRemains)
{
    FakeEvernoteService service;
    auto keyring = std::make_shared<std::optional<QByteArray>>();
    // A copy left in the file by an earlier run without a keyring.
    evernote::FileCredentialStore(path).save(service.credentials().toJson());
    evernote::KeyringCredentialStore store(std::make_unique<FakeKeyring>(true, keyring), path);
    // With a working keyring the save goes there, and the copy left in the fallback file is
    // removed.
    EXPECT_TRUE(store.save(service.credentials().toJson()));
    EXPECT_TRUE(keyring->has_value());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(store.load(), *keyring);
    store.remove();
    EXPECT_FALSE(keyring->has_value());
}

// The real keyring layer where no secret service runs: the sign-in lands in the application data
// folder of the test's private home. Skipped when a session bus is there, so a developer's own keyring
// is never written.
TEST(SystemKeyring, FallsBackToTheApplicationDataFile)
{
    // A session bus may reach a real keyring, so the test runs only where none exists.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "a session bus is present";
    FakeEvernoteService service;
    // AppDataLocation follows the test's private home, so the fallback file lands there rather
    // than in a user's data.
    const QString file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                         QStringLiteral("/evernote-credentials");
    {
        Session session(service.config(), evernote::makeDefaultCredentialStore());
        PageVisitor page;
        ASSERT_TRUE(signIn(session, &page).error.isNull());
    }
    // The default store, finding no keyring, wrote a private file.
    EXPECT_EQ(modeOf(file), 0600u);
    Session restarted(service.config(), evernote::makeDefaultCredentialStore());
    EXPECT_TRUE(restarted.isAuthenticated());
    restarted.logout();
    EXPECT_FALSE(QFile::exists(file));
}
