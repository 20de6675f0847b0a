/*
 * Handles addresses opened into the program: the sign-in return goes to the session first,
 * everything else to a callback handler set up with the program's scheme and two actions, clip and
 * article. Every dependency comes through Services, held by a shared pointer so queued lambdas
 * keep it alive after the call that queued them; Services::program wires in the real session,
 * clipboard watcher, settings and alerts. The article action validates an http(s) address,
 * resolves its host off the main thread, refuses local targets and puts the address on the
 * clipboard. Answering a caller through another scheme needs the user's permission, asked once per
 * scheme and kept in settings.
 */
#include "Models/OpenURLHandler.h"

#include "Models/FetcherOperationManager.h"
#include "Models/TWGripnel.h"
#include "Models/TWSettings.h"
#include "evernote/Session.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"
#include "platform/NetworkAddress.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("OpenURLHandler", text);
}

// Why an "article" address is refused, or an empty text when it may be clipped.
QString articleAddressProblem(const QString &value, QString *address)
{
    // Checked on the raw text first, so an oversized value is never parsed.
    if (value.size() > OpenURLHandlerMaximumArticleAddressLength)
        return QStringLiteral("longer than 2 KiB");
    const QUrl url(value);
    const QString scheme = url.scheme().toLower();
    // Malformed or relative input, such as "/path", is refused before the scheme is looked at.
    if (!url.isValid() || url.isRelative())
        return QStringLiteral("not an absolute address");
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("not a web address");
    if (url.host().isEmpty())
        return QStringLiteral("no host");
    *address = url.toString(QUrl::FullyEncoded);
    // Checked again because full encoding can lengthen the address past the limit.
    if (address->size() > OpenURLHandlerMaximumArticleAddressLength)
        return QStringLiteral("longer than 2 KiB");
    return {};
}

} // namespace

OpenURLHandler::Services OpenURLHandler::Services::program()
{
    Services services;
    // A missing shared session reads as signed out.
    services.isSignedIn = [] {
        const std::shared_ptr<evernote::Session> session = evernote::Session::shared();
        return session && session->isAuthenticated();
    };
    services.handleSignInReturn = [](const QUrl &url) {
        const std::shared_ptr<evernote::Session> session = evernote::Session::shared();
        return session && session->canHandleOpenURL(url);
    };
    services.checkPasteboard = [] { TWGripnel::sharedGripnel().checkPasteboard(); };
    services.setPasteboardText = [](const QString &text) {
        TWGripnel::sharedGripnel().pasteboard()->setString(text);
    };
    services.openAddress = [](const QUrl &address) { return QDesktopServices::openUrl(address); };
    // When presentAlert or askUser is left empty it is checked before use: no alert is shown, and
    // every scheme question answers false.
    services.presentAlert = &TWAppAlerts::present;
    services.askUser = &TWAppAlerts::ask;
    services.settings = &TWSettings::sharedSettings();
    // With resolveHost empty, article skips the local-network check and clips at once.
    services.resolveHost = &platform::resolveHostAddresses;
    return services;
}

// The callback handler's scheme check captures the shared services and question map, not this, so
// an answer that comes later still finds them.
OpenURLHandler::OpenURLHandler(Services services)
    : m_services(std::make_shared<const Services>(std::move(services))),
      m_schemeQuestions(std::make_shared<SchemeQuestions>()),
      m_callbackHandler(m_services->openAddress, QGuiApplication::applicationDisplayName(),
                        [services = m_services, questions = m_schemeQuestions](
                            const QString &scheme, std::function<void(bool)> decided) {
                            allowScheme(services, questions, scheme, std::move(decided));
                        })
{
    configureURLSchemes();
}

OpenURLHandler &OpenURLHandler::shared()
{
    static OpenURLHandler handler(Services::program());
    return handler;
}

bool OpenURLHandler::openURL(const QUrl &url)
{
    return shared().handleOpenURL(url);
}

bool OpenURLHandler::handleOpenURL(const QUrl &url)
{
    // The sign-in's return address is the client's before anything else looks at it.
    if (m_services->handleSignInReturn && m_services->handleSignInReturn(url))
        return true;
    // Runs again before every dispatch, setting the scheme and both actions each time.
    configureURLSchemes();
    if (m_callbackHandler.handleOpenURL(url))
        return true;
    TW_LOG_WARN(QStringLiteral("an address of the scheme \"%1\" is not handled")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(url.scheme().left(32)))));
    return false;
}

void OpenURLHandler::configureURLSchemes()
{
    m_callbackHandler.setCallbackURLScheme(OpenURLHandlerScheme);
    m_callbackHandler.handleAction(
        OpenURLHandlerClipAction,
        [this](const XCallbackURLHandler::Parameters &parameters, const XCallbackURLHandler::Success &success,
               const XCallbackURLHandler::Failure &failure) { clip(parameters, success, failure); });
    m_callbackHandler.handleAction(
        OpenURLHandlerArticleAction,
        [this](const XCallbackURLHandler::Parameters &parameters, const XCallbackURLHandler::Success &,
               const XCallbackURLHandler::Failure &failure) { article(parameters, failure); });
}

void OpenURLHandler::alertUserNotLoggedIn()
{
    TW_LOG_WARN(QStringLiteral("User has not logged in!"));
    // Queued on the main queue, so this may be called from any thread; the services pointer keeps
    // the alert function alive until it runs.
    platform::DispatchQueue::main()->async([services = m_services] {
        if (services->presentAlert) {
            services->presentAlert({translated("Not logged in"),
                                    translated("You need to login Evernote first!"), translated("OK")});
        }
    });
}

TWAppQuestion OpenURLHandler::openSchemeQuestion(const QString &scheme)
{
    return {translated("Answer another program?"),
            translated("A program that asked %1 to clip wants the answer sent to an address of the scheme "
                       "\"%2\", which opens whatever program handles that scheme. Allow answers to \"%2\" "
                       "addresses, now and later?")
                .arg(QGuiApplication::applicationDisplayName(), scheme),
            translated("Don't Allow"), translated("Allow")};
}

void OpenURLHandler::allowScheme(const std::shared_ptr<const Services> &services,
                                 const std::shared_ptr<SchemeQuestions> &questions, const QString &scheme,
                                 std::function<void(bool)> decided)
{
    // The question belongs on the main thread; an answer may come from elsewhere (later).
    if (QThread::currentThread() != qApp->thread()) {
        // Re-enters with the same arguments on the main thread; decided is moved along, so it is
        // answered only once.
        platform::DispatchQueue::main()->async(
            [services, questions, scheme, decided = std::move(decided)]() mutable {
                allowScheme(services, questions, scheme, std::move(decided));
            });
        return;
    }
    if (services->settings) {
        // A stored answer for the scheme decides at once, with no question.
        if (const std::optional<bool> kept = services->settings->callbackSchemeAllowed(scheme)) {
            decided(*kept);
            return;
        }
    }
    if (!services->askUser) {
        // With no way to ask, the answer is no, and nothing is stored.
        decided(false);
        return;
    }
    // A caller answered while the question about its scheme is open waits for that answer: one
    // question, one kept answer, however many callbacks a page fires.
    std::vector<std::function<void(bool)>> &waiting = (*questions)[scheme];
    // Example: three callbacks for scheme "foo" before the user answers leave three entries; only
    // the first reaches askUser, and all three get that one answer.
    waiting.push_back(std::move(decided));
    if (waiting.size() > 1)
        return;
    services->askUser(openSchemeQuestion(scheme), [services, questions, scheme](std::optional<bool> allowed) {
        // Only the user's own choice is kept: when no one could be asked, the next answer asks again.
        if (allowed && services->settings)
            services->settings->setCallbackSchemeAllowed(scheme, *allowed);
        // take removes the scheme's list, so a later request after an empty answer opens a fresh
        // question.
        for (const std::function<void(bool)> &answer : questions->take(scheme))
            answer(allowed.value_or(false));
    });
}

platform::Error OpenURLHandler::notLoggedInError()
{
    // Code 0 is the signed-out refusal; the local-address refusal uses 1.
    return platform::Error(OpenURLHandlerErrorDomain, 0,
                           {{platform::kLocalizedDescriptionKey, translated("Not logged in")}});
}

void OpenURLHandler::clip(const XCallbackURLHandler::Parameters &parameters,
                          const XCallbackURLHandler::Success &success,
                          const XCallbackURLHandler::Failure &failure)
{
    // Checked first, so a signed-out caller never touches the clipboard and gets both an alert and
    // a failure answer.
    if (!m_services->isSignedIn()) {
        alertUserNotLoggedIn();
        failure(notLoggedInError());
        return;
    }
    // Any value but the exact text "false", including a missing parameter, rechecks the clipboard.
    if (parameters.value(QStringLiteral("pasteboard")) != QLatin1String("false"))
        m_services->checkPasteboard();
    // Answered as soon as the check has been called, with no parameters.
    success({});
}

void OpenURLHandler::article(const XCallbackURLHandler::Parameters &parameters,
                             const XCallbackURLHandler::Failure &failure)
{
    if (!m_services->isSignedIn()) {
        alertUserNotLoggedIn();
        failure(notLoggedInError());
        return;
    }
    const QString value = parameters.value(QStringLiteral("url"));
    // An empty or missing url is only logged; the caller gets neither success nor failure, and the
    // same holds for a refused address below.
    if (value.isEmpty()) {
        TW_LOG_WARN(QStringLiteral(" cannot extract article from %1")
                        .arg(parameters.contains(QStringLiteral("url")) ? value : QStringLiteral("(null)")));
        return;
    }
    QString address;
    const QString problem = articleAddressProblem(value, &address);
    if (!problem.isEmpty()) {
        // The address itself stays out of the log: it is what the clipboard would have held.
        TW_LOG_WARN(
            QStringLiteral("refused the article address (%1 characters): %2").arg(value.size()).arg(problem));
        return;
    }
    if (!m_services->resolveHost) {
        clipArticle(*m_services, address);
        return;
    }
    // The look-up may take long: off the main thread, and back to it for the clipboard.
    const QString host = QUrl(address).host(QUrl::EncodeUnicode);
    platform::DispatchQueue::global()->async([services = m_services, host, address, failure] {
        const QList<QHostAddress> resolved = services->resolveHost(host);
        // One local address among the results is enough to refuse; an empty result is not local,
        // so a host that does not resolve is still clipped.
        const bool local = std::any_of(resolved.begin(), resolved.end(), &platform::isLocalNetworkAddress);
        // Back on the main queue for both the failure answer and the clipboard write.
        platform::DispatchQueue::main()->async([services, address, failure, local] {
            if (local) {
                TW_LOG_WARN(QStringLiteral("refused the article address (%1 characters): it leads to this "
                                           "computer or its local network")
                                .arg(address.size()));
                failure(localAddressError());
                return;
            }
            clipArticle(*services, address);
        });
    });
}

void OpenURLHandler::clipArticle(const Services &services, const QString &address)
{
    // Writing the address first lets the watcher's check find it on the clipboard as a copied
    // address.
    services.setPasteboardText(address);
    services.checkPasteboard();
}

platform::Error OpenURLHandler::localAddressError()
{
    // Code 1 sets this refusal apart from the signed-out one, which uses 0.
    return platform::Error(OpenURLHandlerErrorDomain, 1,
                           {{platform::kLocalizedDescriptionKey,
                             translated("The address leads to this computer or its local network.")}});
}
