/*
 * Builds the sign-in screen and runs one Evernote sign-in at a time from its button. loginEvernote
 * asks the manager's session to authenticate through an IntroAuthorizationPresenter. That
 * presenter either hands the pages to a presenter set from outside or has this screen present
 * TWSignInPageViewController in a navigation host. The session's completion reaches signInFinished
 * only while the screen lives. Success starts the notebook and tag refreshes, dismisses the screen
 * and then emits didSignIn; a cancel in the Evernote error domain shows nothing, and any other
 * result goes to handleLoginError.
 */
#include "Controllers/IntroViewController.h"

#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWSignInPageViewController.h"
#include "Helpers/TWAnalytics.h"
#include "Helpers/TWAppAlerts.h"
#include "Models/TWEvernoteManager.h"
#include "Views/TWAlertPresenter.h"
#include "Views/TWTheme.h"
#include "evernote/EvernoteError.h"
#include "evernote/Session.h"
#include "platform/Logging.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// "Login failed: %@" shows the whole error: domain, code, description and what it came from. Secrets
// in it are scrubbed by the log itself.
QString describe(const platform::Error &error)
{
    // A null error reads "(null)", which is what handleLoginError logs when it is called with an
    // empty error.
    if (error.isNull())
        return QStringLiteral("(null)");
    QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
                       .arg(error.domain)
                       .arg(error.code)
                       .arg(error.localizedDescription());
    // An underlying error is described recursively and appended in parentheses, so a chain reads
    // "Error Domain=A Code=1 \"…\" (Error Domain=B Code=2 \"…\")".
    const QVariant underlying = error.userInfo.value(platform::kUnderlyingErrorKey);
    if (underlying.canConvert<platform::Error>())
        text += QStringLiteral(" (%1)").arg(describe(underlying.value<platform::Error>()));
    return text;
}

// Gives "#rrggbb" for the stylesheet below; any alpha is dropped.
QString rgb(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

} // namespace

// What the session calls during a sign-in. It outlives the screen if it must (the session holds it
// until its completion has run), and then ends the sign-in as cancelled.
class IntroAuthorizationPresenter : public evernote::AuthorizationPresenter
{
public:
    // The screen is held through a QPointer, so once the screen is deleted m_screen reads null and
    // the calls below take their screen-gone paths.
    explicit IntroAuthorizationPresenter(IntroViewController *screen) : m_screen(screen) {}

    void presentAuthorization(const QUrl &authorizationUrl, const QString &returnScheme,
                              std::function<void(const QUrl &)> onReturn,
                              std::function<void()> onCancel) override
    {
        // With the screen gone, the sign-in is cancelled at once, so the session's completion
        // still runs instead of waiting for pages nobody shows.
        if (!m_screen) {
            onCancel();
            return;
        }
        if (m_screen->m_authorizationPresenter) {
            // The external presenter is remembered so that dismissAuthorization reaches the same
            // presenter that showed the pages, even if the screen's setting changes meanwhile.
            m_external = m_screen->m_authorizationPresenter;
            m_external->presentAuthorization(authorizationUrl, returnScheme, std::move(onReturn),
                                             std::move(onCancel));
            return;
        }
        m_screen->presentSignInPage(authorizationUrl, returnScheme, std::move(onReturn), std::move(onCancel));
    }
    void dismissAuthorization() override
    {
        // Dismisses through whichever route presentAuthorization took; with no external presenter
        // and the screen gone, nothing is done.
        if (m_external)
            m_external->dismissAuthorization();
        else if (m_screen)
            m_screen->dismissSignInPage();
    }

private:
    QPointer<IntroViewController> m_screen;
    evernote::AuthorizationPresenter *m_external = nullptr;
};

IntroViewController::IntroViewController(QWidget *parent)
    : IntroViewController(TWEvernoteManager::sharedManager(), parent)
{
}

IntroViewController::IntroViewController(std::shared_ptr<TWEvernoteManager> evernoteManager, QWidget *parent)
    : TWViewController(parent), m_evernoteManager(std::move(evernoteManager))
{
    const TWTheme &theme = TWTheme::sharedTheme();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *name = new QLabel(QStringLiteral("Tarnwick"), this);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    QFont nameFont = theme.textFont();
    nameFont.setPixelSize(44);
    name->setFont(nameFont);
    QPalette namePalette = name->palette();
    namePalette.setColor(QPalette::WindowText, theme.mainColor());
    name->setPalette(namePalette);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setFont(theme.textFont());
    QPalette messagePalette = m_messageLabel->palette();
    messagePalette.setColor(QPalette::WindowText, theme.lightTextColor());
    m_messageLabel->setPalette(messagePalette);

    m_loginButton = new QPushButton(this);
    m_loginButton->setFont(theme.bigButtonFont());
    m_loginButton->setMinimumHeight(48);
    m_loginButton->setCursor(Qt::PointingHandCursor);
    // The disabled colour is what the user sees during a sign-in, since loginEvernote disables the
    // button until signInFinished.
    m_loginButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                       " padding: 0 20px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; }")
            .arg(rgb(theme.mainColor()), rgb(theme.darkColor()), rgb(theme.mainColor().lighter(130))));
    connect(m_loginButton, &QPushButton::clicked, this, &IntroViewController::loginEvernote);

    // Stretch 2 above the name and 3 below the message puts the text above centre and the button
    // at the bottom.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 40);
    layout->setSpacing(24);
    layout->addStretch(2);
    layout->addWidget(name);
    layout->addWidget(m_messageLabel);
    layout->addStretch(3);
    layout->addWidget(m_loginButton);

    m_messageLabel->setText(
        tr("Copy web pages, texts or images from apps. Edit, annotate and save them to Evernote."));
    m_loginButton->setText(tr("Sign in with Evernote"));
}

IntroViewController::~IntroViewController()
{
    // A sign-in still under way ends as cancelled, so the session does not wait for pages that are gone.
    m_destroying = true;
    if (m_signInPage)
        m_signInPage->cancel();
    if (m_signInPageHost)
        TWModalPresentation::dismiss(m_signInPageHost, false);
}

void IntroViewController::viewDidAppear(bool animated)
{
    TWViewController::viewDidAppear(animated);
    (m_analytics ? *m_analytics : TWAnalytics::sharedInstance()).logPageView(QStringLiteral("intro"));
}

void IntroViewController::loginEvernote()
{
    // A second click while a sign-in runs is ignored.
    if (m_signingIn)
        return;
    const std::shared_ptr<evernote::Session> session =
        m_evernoteManager ? m_evernoteManager->session() : nullptr;
    // Without a manager or a session there is nothing to sign in with; this is reported like a
    // failed sign-in, with a null error.
    if (!session) {
        handleLoginError({});
        return;
    }
    m_signingIn = true;
    m_loginButton->setEnabled(false);
    auto presenter = std::make_shared<IntroAuthorizationPresenter>(this);
    QPointer<IntroViewController> self(this);
    // The completion captures the presenter's shared_ptr, so the presenter lives as long as the
    // session keeps the completion, even after the screen is gone.
    session->authenticateWithViewController(presenter.get(), [self, presenter](const platform::Error &error) {
        if (self)
            self->signInFinished(error);
    });
}

void IntroViewController::signInFinished(const platform::Error &error)
{
    if (m_destroying)
        return;
    m_signingIn = false;
    m_loginButton->setEnabled(true);
    const std::shared_ptr<evernote::Session> session = m_evernoteManager->session();
    // Success needs both a null error and an authenticated session; a null error with the session
    // still signed out falls through to handleLoginError.
    if (error.isNull() && session && session->isAuthenticated()) {
        // The sign-in holds for this run either way; a next start signed out must not surprise.
        if (!session->isSignInKept())
            TWAppAlerts::present({tr("Evernote Account Not Kept"),
                                  tr("You are signed in until Tarnwick quits, but your Evernote account "
                                     "could not be stored for its next start: the disk is full or cannot "
                                     "be written, or the keyring refused it. Sign in again once there is "
                                     "room."),
                                  tr("OK")});
        handleLoginCompletion();
        return;
    }
    // Only a cancel in the Evernote error domain stays silent; a matching code from another domain
    // is still reported.
    if (error.domain == evernote::kEvernoteErrorDomain && error.code == evernote::SignInCancelledError)
        return;
    handleLoginError(error);
}

void IntroViewController::handleLoginCompletion()
{
    // Not awaited: their failures are the refresh's own business.
    m_evernoteManager->updateNotebooks();
    m_evernoteManager->updateTags();
    QPointer<IntroViewController> self(this);
    // didSignIn is emitted after the dismissal when the screen was presented, at once otherwise,
    // and only if the screen still exists.
    const auto signedIn = [self] {
        if (self)
            emit self->didSignIn();
    };
    // A screen shown on its own (not presented) has nothing to dismiss.
    if (!TWModalPresentation::dismiss(this, true, signedIn))
        signedIn();
}

void IntroViewController::handleLoginError(const platform::Error &error)
{
    TW_LOG_ERROR(QStringLiteral("Login failed: %1").arg(describe(error)));
    // The default presenter is made on the first failure and owned by the screen.
    if (!m_alertPresenter) {
        m_ownAlertPresenter = std::make_unique<TWMessageBoxAlertPresenter>();
        m_alertPresenter = m_ownAlertPresenter.get();
    }
    m_alertPresenter->presentAlert(
        this, {tr("Cannot sign in to Evernote"), tr("Please try again later"), tr("Cancel"), {}}, {});
}

void IntroViewController::presentSignInPage(const QUrl &authorizationUrl, const QString &returnScheme,
                                            std::function<void(const QUrl &)> onReturn,
                                            std::function<void()> onCancel)
{
    // Page and host are kept through QPointers, so they read null once they are deleted elsewhere.
    auto *page = new TWSignInPageViewController(authorizationUrl, returnScheme);
    auto *host = new TWNavigationController(page);
    m_signInPage = page;
    m_signInPageHost = host;
    // With this screen as the context object, the page's signals stop reaching onReturn and
    // onCancel once the screen is destroyed.
    connect(page, &TWSignInPageViewController::returned, this,
            [onReturn](const QUrl &url) { onReturn(url); });
    connect(page, &TWSignInPageViewController::cancelled, this, [onCancel] { onCancel(); });
    TWModalPresentation::present(this, host, true);
}

void IntroViewController::dismissSignInPage()
{
    if (m_signInPageHost)
        TWModalPresentation::dismiss(m_signInPageHost, true);
    // Cleared even when the host is already gone, so the destructor neither cancels nor dismisses
    // pages that were already closed.
    m_signInPage = nullptr;
    m_signInPageHost = nullptr;
}
