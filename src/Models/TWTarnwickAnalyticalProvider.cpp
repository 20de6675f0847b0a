/*
 * Keeps the two sent-clip counters in TWSettings in step: each increment of the sent-clip property
 * moves both by the same amount, floored at zero.
 */
#include "Models/TWTarnwickAnalyticalProvider.h"

#include "Models/TWSettings.h"

#include <algorithm>

namespace {

// A counter never wraps below zero.
quint64 added(quint64 count, qint64 amount)
{
    // The sum is taken in signed arithmetic and floored at zero, so a count of 2 with an amount of
    // -5 gives 0.
    return quint64(std::max<qint64>(0, qint64(count) + amount));
}

} // namespace

TWTarnwickAnalyticalProvider::TWTarnwickAnalyticalProvider()
    : TWTarnwickAnalyticalProvider(TWSettings::sharedSettings())
{
}

TWTarnwickAnalyticalProvider::TWTarnwickAnalyticalProvider(TWSettings &settings) : m_settings(settings) {}

void TWTarnwickAnalyticalProvider::incrementUserProperty(const QString &property, qint64 amount)
{
    if (property != TWTarnwickAnalyticalProviderSentClip)
        return;
    m_settings.setNumberOfSentClip(added(m_settings.numberOfSentClip(), amount));
    m_settings.setNumberOfSentClipWithCurrentVersion(
        added(m_settings.numberOfSentClipWithCurrentVersion(), amount));
}
