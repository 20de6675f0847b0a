// The sign-in screen, shown over the collection screen while the user is not signed in to Evernote: a
// short message and one button that starts the service's sign-in. The sign-in pages are shown over
// it (TWSignInPageViewController); after a successful sign-in it starts the notebook and tag refreshes
// and dismisses itself. A sign-in the user cancelled (closing the pages, or declining) shows nothing;
// any other failure is logged and shown, and the screen stays for another try.
#pragma once

#include "Controllers/TWViewController.h"
#include "evernote/AuthorizationPresenter.h"
#include "platform/Error.h"

#include <QPointer>

#include <memory>

class QLabel;
class QPushButton;
class TWAlertPresenter;
class TWAnalytics;
class TWEvernoteManager;
class TWSignInPageViewController;

class IntroViewController : public TWViewController
{
    Q_OBJECT
public:
    // The shared send queue (and through it the shared session).
    explicit IntroViewController(QWidget *parent = nullptr);
    explicit IntroViewController(std::shared_ptr<TWEvernoteManager> evernoteManager,
                                 QWidget *parent = nullptr);
    ~IntroViewController() override;

    QPushButton *loginButton() const { return m_loginButton; }
    QLabel *messageLabel() const { return m_messageLabel; }
    const std::shared_ptr<TWEvernoteManager> &evernoteManager() const { return m_evernoteManager; }

    // Where the failure alert goes; the program's message boxes unless set.
    void setAlertPresenter(TWAlertPresenter *presenter) { m_alertPresenter = presenter; }
    // Where the page view is reported; the shared analytics unless set.
    void setAnalytics(TWAnalytics *analytics) { m_analytics = analytics; }
    // Who shows the sign-in pages; this screen itself (over it, in a web view) unless set. Not owned.
    void setAuthorizationPresenter(evernote::AuthorizationPresenter *presenter)
    {
        m_authorizationPresenter = presenter;
    }

    // The sign-in pages while they are shown.
    TWSignInPageViewController *signInPage() const { return m_signInPage; }
    bool isSigningIn() const { return m_signingIn; }

    void viewDidAppear(bool animated) override;

    // The button's action.
    void loginEvernote();
    void handleLoginCompletion();
    // `error` may be null: a sign-in that ended without error while the session is still signed out.
    void handleLoginError(const platform::Error &error);

signals:
    // The screen dismissed itself after a successful sign-in.
    void didSignIn();

private:
    friend class IntroAuthorizationPresenter;
    void presentSignInPage(const QUrl &authorizationUrl, const QString &returnScheme,
                           std::function<void(const QUrl &)> onReturn, std::function<void()> onCancel);
    void dismissSignInPage();
    void signInFinished(const platform::Error &error);

    std::shared_ptr<TWEvernoteManager> m_evernoteManager;
    QLabel *m_messageLabel = nullptr;
    QPushButton *m_loginButton = nullptr;
    TWAlertPresenter *m_alertPresenter = nullptr;
    std::unique_ptr<TWAlertPresenter> m_ownAlertPresenter;
    TWAnalytics *m_analytics = nullptr;
    evernote::AuthorizationPresenter *m_authorizationPresenter = nullptr;
    QPointer<TWSignInPageViewController> m_signInPage;
    QPointer<QWidget> m_signInPageHost;
    bool m_signingIn = false;
    bool m_destroying = false;
};
