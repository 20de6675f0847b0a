/*
 * Keeps one process-wide list of providers behind a mutex. Adding and removing change the list
 * under the lock. Each log call takes a copy through providers() and forwards to every provider in
 * that copy, so a provider removed during a call may still receive it.
 */
#include "Helpers/TWAnalytics.h"

TWAnalytics &TWAnalytics::sharedInstance()
{
    // Allocated once and never deleted, so it stays usable during static destruction.
    static TWAnalytics *analytics = new TWAnalytics;
    return *analytics;
}

void TWAnalytics::addProvider(std::shared_ptr<TWAnalyticsProvider> provider)
{
    std::lock_guard lock(m_mutex);
    m_providers.push_back(std::move(provider));
}

void TWAnalytics::removeProvider(const std::shared_ptr<TWAnalyticsProvider> &provider)
{
    std::lock_guard lock(m_mutex);
    // Removes every entry holding the same pointer, so a provider added twice goes entirely; one
    // never added leaves the list unchanged.
    std::erase(m_providers, provider);
}

std::vector<std::shared_ptr<TWAnalyticsProvider>> TWAnalytics::providers() const
{
    std::lock_guard lock(m_mutex);
    return m_providers;
}

// Providers are called outside the lock: one may report in turn, or take its time.
void TWAnalytics::logPageView(const QString &pageName)
{
    for (const auto &provider : providers())
        provider->logPageView(pageName);
}

void TWAnalytics::logEvent(const QString &event, const QVariantMap &properties)
{
    for (const auto &provider : providers())
        provider->logEvent(event, properties);
}

void TWAnalytics::incrementUserProperty(const QString &property, qint64 amount)
{
    for (const auto &provider : providers())
        provider->incrementUserProperty(property, amount);
}
