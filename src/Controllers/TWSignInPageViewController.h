// The note service's sign-in pages, shown in the program's own window during a sign-in: a web view
// under a bar with "Cancel". When a page sends the browser to the sign-in's return address (the
// scheme "en-<consumer key>"), the address is handed to `returned` and never loaded; closing the
// screen first is `cancelled`. Exactly one of the two is emitted.
//
// The pages run on an off-the-record profile (nothing of the service's site is kept on disk). With no
// address bar to tell the user where they are, the view shows only the service's own pages (the
// scheme, host and port of the first page); another site, a redirect to one and any other scheme are
// refused and logged, and nothing is handed to the desktop. A page that opens a new window opens it in
// the same view, under the same rule.
#pragma once

#include "Controllers/TWViewController.h"

#include <QUrl>

class QWebEngineProfile;
class QWebEngineView;
class TWSignInPage;

class TWSignInPageViewController : public TWViewController
{
    Q_OBJECT
public:
    TWSignInPageViewController(const QUrl &authorizationUrl, const QString &returnScheme,
                               QWidget *parent = nullptr);
    ~TWSignInPageViewController() override;

    QWebEngineView *webView() const { return m_webView; }
    // The Cancel button's action: ends the sign-in as cancelled (once; nothing after a return).
    void cancel();
    // Escape is Cancel.
    bool escapeKeyPressed() override;
    bool isFinished() const { return m_finished; }

signals:
    void returned(const QUrl &url);
    void cancelled();

private:
    void finishWithReturn(const QUrl &url);

    QWebEngineProfile *m_profile;
    TWSignInPage *m_page;
    QWebEngineView *m_webView;
    bool m_finished = false;
};
