// A screen that shows one web page (a page of the bundle, under "qrc:", or a remote address) in a web
// view filling the screen. Callers set the title and the address before the screen is first shown;
// the page is loaded once, then, and links in it navigate inside the view.
//
// The view runs on an off-the-record profile of its own (no cookies, cache or history reach the disk
// or any other web view) and offers the page no script bridge.
#pragma once

#include "Controllers/TWViewController.h"

#include <QUrl>

class QWebEngineProfile;
class QWebEngineView;

class TWWebViewController : public TWViewController
{
    Q_OBJECT
public:
    explicit TWWebViewController(QWidget *parent = nullptr);
    ~TWWebViewController() override;

    QUrl URL() const { return m_URL; }
    // Read when the view loads; a later change does not reload the page.
    void setURL(const QUrl &url) { m_URL = url; }

    QWebEngineView *webView() const { return m_webView; }

    bool isViewLoaded() const { return m_viewLoaded; }
    // Loads the page now unless the view has loaded already (the first show does it otherwise).
    void loadViewIfNeeded();

    void viewDidAppear(bool animated) override;

protected:
    // Loads a request for URL() into the web view; an empty address leaves the view empty.
    virtual void viewDidLoad();

    void showEvent(QShowEvent *event) override;

private:
    QUrl m_URL;
    bool m_viewLoaded = false;
    // Declared before the view: the profile must outlive the page the view holds.
    QWebEngineProfile *m_profile;
    QWebEngineView *m_webView;
};
