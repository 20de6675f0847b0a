#include "Controllers/TWWebViewController.h"

#include "Helpers/TWAnalytics.h"
#include "Views/TWWebEngineGraphics.h"

#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

TWWebViewController::TWWebViewController(QWidget *parent) : TWViewController(parent)
{
    TWWebEngineGraphics::prepare();
    // A profile made without a storage name is off the record.
    m_profile = new QWebEngineProfile(this);
    m_webView = new QWebEngineView(this);
    m_webView->setPage(new QWebEnginePage(m_profile, m_webView));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_webView);
}

TWWebViewController::~TWWebViewController()
{
    // The page goes with the view, and the engine wants every page of a profile gone before it.
    delete m_webView;
    delete m_profile;
}

void TWWebViewController::loadViewIfNeeded()
{
    if (m_viewLoaded)
        return;
    m_viewLoaded = true;
    viewDidLoad();
}

void TWWebViewController::viewDidLoad()
{
    if (!m_URL.isEmpty())
        m_webView->load(m_URL);
}

void TWWebViewController::showEvent(QShowEvent *event)
{
    loadViewIfNeeded();
    TWViewController::showEvent(event);
}

void TWWebViewController::viewDidAppear(bool animated)
{
    TWViewController::viewDidAppear(animated);
    TWAnalytics::sharedInstance().logPageView(QStringLiteral("web"));
}
