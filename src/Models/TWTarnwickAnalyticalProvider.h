// The program's own analytics provider: each sent note adds to the sent-clip counters that the
// statistics screen and the review prompt read.
#pragma once

#include "Helpers/TWAnalytics.h"

class TWSettings;

inline const QString TWTarnwickAnalyticalProviderSentClip =
    QStringLiteral("TWTarnwickAnalyticalProviderSentClip");

class TWTarnwickAnalyticalProvider : public TWAnalyticsProvider
{
public:
    TWTarnwickAnalyticalProvider();
    explicit TWTarnwickAnalyticalProvider(TWSettings &settings);

    // Adds `amount` to the total and the current version's sent counters when `property` is
    // "TWTarnwickAnalyticalProviderSentClip"; any other property is none of this provider's business.
    void incrementUserProperty(const QString &property, qint64 amount) override;

private:
    TWSettings &m_settings;
};
