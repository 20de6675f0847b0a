// Shows the service's authorization page during a sign-in. The sign-in screen provides the real one
// (a web view); tests provide a double that visits the page themselves.
//
// The presenter shows `authorizationUrl`, watches where the page goes, and when the page navigates to
// an address whose scheme is `returnScheme` it hands that address to `onReturn` (and does not load
// it). When the user closes the page it calls `onCancel`. Exactly one of the two is called, on the Qt
// main thread; the session then calls dismissAuthorization(), also after a failure.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace evernote {

class AuthorizationPresenter
{
public:
    virtual ~AuthorizationPresenter() = default;

    virtual void presentAuthorization(const QUrl &authorizationUrl, const QString &returnScheme,
                                      std::function<void(const QUrl &)> onReturn,
                                      std::function<void()> onCancel) = 0;
    virtual void dismissAuthorization() {}
};

} // namespace evernote
