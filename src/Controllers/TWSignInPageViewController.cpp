#include "Controllers/TWSignInPageViewController.h"

#include "Views/TWFonts.h"
#include "Views/TWTheme.h"
#include "Views/TWWebEngineGraphics.h"
#include "platform/Logging.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {

bool isWebAddress(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Nothing but the web is fetched: the return address in particular never leaves the program.
class SignInRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
            scheme != QLatin1String("data") && scheme != QLatin1String("blob"))
            info.block(true);
    }
};

// The page of a window the sign-in page asked for: its first navigation goes to the sign-in view.
class NewWindowPage : public QWebEnginePage
{
public:
    NewWindowPage(QWebEngineProfile *profile, QWebEnginePage *owner)
        : QWebEnginePage(profile, owner), m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (isWebAddress(url))
            m_owner->load(url);
        deleteLater();
        return false;
    }

private:
    QWebEnginePage *m_owner;
};

} // namespace

class TWSignInPage : public QWebEnginePage
{
    Q_OBJECT
public:
    TWSignInPage(QWebEngineProfile *profile, const QUrl &service, const QString &returnScheme,
                 QObject *parent)
        : QWebEnginePage(profile, parent), m_service(service), m_returnScheme(returnScheme)
    {
    }

signals:
    void returnAddressReached(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // The service answers the sign-in by sending the browser to the return address, by a
        // redirect or a link; it is caught here in any frame and never loaded.
        if (!m_returnScheme.isEmpty() && url.scheme().compare(m_returnScheme, Qt::CaseInsensitive) == 0) {
            emit returnAddressReached(url);
            return false;
        }
        // There is no address bar: the page the user types a password into must be the service's. Frames
        // inside it are the service's choice.
        const bool accepted = isMainFrame ? isServicePage(url)
                                          : isWebAddress(url) || url.scheme() == QLatin1String("about") ||
                                                url.scheme() == QLatin1String("data");
        if (!accepted)
            TW_LOG_WARN(QStringLiteral("sign-in page refused %1")
                            .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                              QUrl::RemoveFragment)));
        return accepted;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return new NewWindowPage(profile(), this); }
    // The service's pages are not ours to debug, and what they print can carry the addresses with
    // the tokens in them: it goes nowhere.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {
    }

private:
    bool isServicePage(const QUrl &url) const
    {
        return isWebAddress(url) && url.scheme() == m_service.scheme() &&
               url.host().compare(m_service.host(), Qt::CaseInsensitive) == 0 &&
               url.port(defaultPort(url)) == m_service.port(defaultPort(m_service));
    }
    static int defaultPort(const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; }

    const QUrl m_service;
    const QString m_returnScheme;
};

TWSignInPageViewController::TWSignInPageViewController(const QUrl &authorizationUrl,
                                                       const QString &returnScheme, QWidget *parent)
    : TWViewController(parent)
{
    setTitle(tr("Evernote"));
    auto *cancelButton = new QPushButton(tr("Cancel"));
    cancelButton->setFlat(true);
    cancelButton->setCursor(Qt::PointingHandCursor);
    cancelButton->setFont(TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), 17));
    cancelButton->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; }")
                                    .arg(TWTheme::sharedTheme().mainColor().name()));
    connect(cancelButton, &QPushButton::clicked, this, &TWSignInPageViewController::cancel);
    setLeftBarButtonItems({cancelButton});

    TWWebEngineGraphics::prepare();
    // A profile without a storage name keeps nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setUrlRequestInterceptor(new SignInRequestInterceptor(m_profile));
    m_page = new TWSignInPage(m_profile, authorizationUrl, returnScheme, this);
    // Every address of another scheme reaches acceptNavigationRequest, which refuses it: none is handed
    // to the desktop.
    m_page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    connect(m_page, &TWSignInPage::returnAddressReached, this, &TWSignInPageViewController::finishWithReturn,
            Qt::QueuedConnection);

    m_webView = new QWebEngineView(this);
    m_webView->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_webView);
    if (isWebAddress(authorizationUrl))
        m_page->load(authorizationUrl);
}

TWSignInPageViewController::~TWSignInPageViewController()
{
    // The page goes before its profile.
    m_webView->setPage(nullptr);
    delete m_page;
}

void TWSignInPageViewController::cancel()
{
    if (m_finished)
        return;
    m_finished = true;
    emit cancelled();
}

bool TWSignInPageViewController::escapeKeyPressed()
{
    cancel();
    return true;
}

void TWSignInPageViewController::finishWithReturn(const QUrl &url)
{
    if (m_finished)
        return;
    m_finished = true;
    m_page->triggerAction(QWebEnginePage::Stop);
    emit returned(url);
}

#include "TWSignInPageViewController.moc"
