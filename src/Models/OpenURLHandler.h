// The program's URL scheme "tarnwick": other applications ask it to clip through x-callback-url
// actions, and the note service's sign-in comes back through its own return scheme.
//
//   tarnwick://x-callback-url/clip[?pasteboard=false]   clip what the clipboard holds (signed in)
//   tarnwick://x-callback-url/article?url=<address>     put the web address on the clipboard and clip it
//
// Both need a signed-in account; signed out they show "Not logged in" and answer the caller's
// "x-error". Answers go to the caller's addresses only for schemes the user allowed when first asked
// (the answer is kept in the settings); files, shares and shells are never reached (see
// XCallbackURLHandler). "article" takes only an absolute http or https address of at most 2 KiB: anything
// else is refused with a warning and touches neither the clipboard nor the store. An address whose host
// resolves to this computer or its local networks is refused with an "x-error" answer; the clip of any
// other is fetched under the one rule every address follows (FetcherOperationManager: public servers
// only), also when a restart or another clipboard owner's copy of it makes the clip, so a name that
// resolves differently by then, or a redirect, cannot lead it there either.
//
// Everything the handler reaches outside itself goes through `Services`, so tests run it against
// their own doubles; `Services::program()` is the running program's.
#pragma once

#include "Helpers/TWAppAlerts.h"
#include "Helpers/TWPasteboard.h"
#include "Helpers/XCallbackURLHandler.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

class TWSettings;

#include <functional>
#include <memory>
#include <vector>

inline const QString OpenURLHandlerScheme = QStringLiteral("tarnwick");
inline const QString OpenURLHandlerClipAction = QStringLiteral("clip");
inline const QString OpenURLHandlerArticleAction = QStringLiteral("article");
// The failure of both actions while signed out: the name of the platform's invalid-argument
// exception serves as the domain.
inline const QString OpenURLHandlerErrorDomain = QStringLiteral("NSInvalidArgumentException");
// The longest address, in UTF-8 bytes, that "article" puts on the clipboard.
constexpr qsizetype OpenURLHandlerMaximumArticleAddressLength = 2048;

class OpenURLHandler
{
public:
    struct Services
    {
        std::function<bool()> isSignedIn;
        // Whether the note service's client takes `url` as its sign-in's return address (and goes on
        // with the sign-in).
        std::function<bool(const QUrl &url)> handleSignInReturn;
        // Clips what the clipboard holds now, if it changed since it was last handled
        // (TWGripnel::checkPasteboard).
        std::function<void()> checkPasteboard;
        std::function<void(const QString &text)> setPasteboardText;
        // Opens an answer address in the application that owns its scheme.
        XCallbackURLHandler::Opener openAddress;
        std::function<void(const TWAppAlert &alert)> presentAlert;
        // Asks the user the question (main thread) and calls the answer once with whether they allowed
        // (none when no one was asked).
        std::function<void(const TWAppQuestion &question, TWAppAlerts::Answer answer)> askUser;
        // Where the user's answers about answer schemes are kept; null: asked every time.
        TWSettings *settings = nullptr;
        // The addresses a host name (or address literal) resolves to; blocks, called off the main
        // thread. Null: "article" does not look before the fetch (whose own check still holds).
        std::function<QList<QHostAddress>(const QString &host)> resolveHost;

        // The running program's: the shared note service session, the shared clipboard watcher (and
        // its clipboard), the desktop's URL handlers and the application's alerts.
        static Services program();
    };

    explicit OpenURLHandler(Services services);

    // The program's handler, made with `Services::program()` on first use (main thread).
    static OpenURLHandler &shared();
    // What the shared handler answers for `url`.
    static bool openURL(const QUrl &url);

    // Whether `url` was handled: the sign-in's return address, or an action address of the scheme.
    bool handleOpenURL(const QUrl &url);

    // Registers the actions "clip" and "article" on the x-callback-url handler (again).
    void configureURLSchemes();

    // Logs "User has not logged in!" and shows "Not logged in" from the main queue.
    void alertUserNotLoggedIn();

    // The question asked before the first answer goes to an address of `scheme`.
    static TWAppQuestion openSchemeQuestion(const QString &scheme);

    static platform::Error notLoggedInError();
    // The "x-error" answer of an "article" address that leads to this computer or its local network.
    static platform::Error localAddressError();

private:
    // The answers waiting for the open question about their scheme (main thread): one question per
    // scheme at a time, however many callers ask meanwhile.
    using SchemeQuestions = QHash<QString, std::vector<std::function<void(bool)>>>;

    // Decides with the kept answer for `scheme`, else asks the user and keeps the answer.
    static void allowScheme(const std::shared_ptr<const Services> &services,
                            const std::shared_ptr<SchemeQuestions> &questions, const QString &scheme,
                            std::function<void(bool)> decided);
    void clip(const XCallbackURLHandler::Parameters &parameters, const XCallbackURLHandler::Success &success,
              const XCallbackURLHandler::Failure &failure);
    void article(const XCallbackURLHandler::Parameters &parameters,
                 const XCallbackURLHandler::Failure &failure);
    // Puts the address on the clipboard and clips it (main thread).
    static void clipArticle(const Services &services, const QString &address);

    // Shared with the queued alerts, which may run after the handler is gone.
    const std::shared_ptr<const Services> m_services;
    const std::shared_ptr<SchemeQuestions> m_schemeQuestions;
    XCallbackURLHandler m_callbackHandler;
};
