// The fixture of the sign-in and account screens: a real store with the start-up's extensions, private
// settings, the fake note service, a session on it (signed out unless the test signs it in), a send
// queue over them, a host window the screens are presented over, recorded alerts and page views.
#pragma once

#include "Controllers/TWKeyboardNavigation.h"
#include "DatabaseTestSupport.h"
#include "EvernoteTestSupport.h"
#include "Helpers/TWAnalytics.h"
#include "Models/TWEvernoteManager.h"
#include "UiTestSupport.h"

namespace signintest {

using evernotetest::MemoryCredentialStore;
using fakeevernote::FakeEvernoteService;
using fakeevernote::Store;

class PageViews : public TWAnalyticsProvider
{
public:
    void logPageView(const QString &pageName) override { pages.append(pageName); }
    QStringList pages;
};

class AccountScreenTest : public databasetest::DatabaseTest
{
public:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        TWAnimation::setEnabled(false);
        // As the window set-up does.
        TWKeyboardNavigation::install();
        m_session = std::make_shared<evernote::Session>(
            m_service.config(), std::make_unique<MemoryCredentialStore>(m_stored, m_storeRefuses));
        m_manager = TWEvernoteManager::create(m_session, m_layer, m_settings.settings());
        m_manager->setAnalytics(m_analytics);
        m_pageViews = std::make_shared<PageViews>();
        m_analytics.addProvider(m_pageViews);
        m_host.resize(320, 568);
        m_host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host));
    }
    void TearDown() override
    {
        EXPECT_TRUE(testsupport::waitFor([&] { return m_manager->queue().operationCount() == 0; }));
        // Whatever the screens did, no token and not the consumer secret reached the log.
        for (const QString &secret :
             {QString::fromStdString(m_service.token(Store::Personal)), m_service.config().consumerSecret}) {
            EXPECT_EQ(logged(secret), 0);
        }
        // Screens still presented hold the send queue and through it the store.
        qDeleteAll(m_host.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        m_host.hide();
        // A refresh a screen started holds the manager until its last stage ran; a stage left to run
        // after the store is closed would open a fresh shared store (or the next test's) and keep it
        // to the end of the process.
        EXPECT_TRUE(testsupport::waitFor([&] { return m_manager.use_count() == 1; }));
        m_manager.reset();
        m_session.reset();
        TWAnimation::setEnabled(true);
        DatabaseTest::TearDown();
    }

    void signInDirectly() { *m_stored = m_service.credentials().toJson(); }

    FakeEvernoteService m_service;
    std::shared_ptr<std::optional<QByteArray>> m_stored = std::make_shared<std::optional<QByteArray>>();
    // The credential store keeps nothing while this is set (a full disk).
    std::shared_ptr<bool> m_storeRefuses = std::make_shared<bool>(false);
    std::shared_ptr<evernote::Session> m_session;
    std::shared_ptr<TWEvernoteManager> m_manager;
    TWAnalytics m_analytics;
    std::shared_ptr<PageViews> m_pageViews;
    uitest::RecordingAlertPresenter m_alerts;
    QWidget m_host;
};

} // namespace signintest
