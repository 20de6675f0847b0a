// The analytics front end: screens and the pipeline report page views, events and user-property
// increments here, and every registered provider receives them. The program's only provider is its
// own sent-clip counter; nothing is reported to any outside service.
#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

class TWAnalyticsProvider
{
public:
    virtual ~TWAnalyticsProvider() = default;
    virtual void logPageView(const QString &pageName) { Q_UNUSED(pageName); }
    virtual void logEvent(const QString &event, const QVariantMap &properties)
    {
        Q_UNUSED(event);
        Q_UNUSED(properties);
    }
    virtual void incrementUserProperty(const QString &property, qint64 amount)
    {
        Q_UNUSED(property);
        Q_UNUSED(amount);
    }
};

class TWAnalytics
{
public:
    static TWAnalytics &sharedInstance();

    void addProvider(std::shared_ptr<TWAnalyticsProvider> provider);
    void removeProvider(const std::shared_ptr<TWAnalyticsProvider> &provider);
    std::vector<std::shared_ptr<TWAnalyticsProvider>> providers() const;

    // Each call reaches every provider, in the order they were added, on the calling thread.
    void logPageView(const QString &pageName);
    void logEvent(const QString &event, const QVariantMap &properties = {});
    void incrementUserProperty(const QString &property, qint64 amount);

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<TWAnalyticsProvider>> m_providers;
};
