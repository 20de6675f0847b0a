/*
 * Checks that a Tarnwick provider, added to a TWAnalytics beside a recording provider, counts only
 * the sent-clip property into the settings file. Every report, counted or not, still reaches the
 * recorder in the order it was made.
 */
#include "AppTestSupport.h"

#include "Helpers/TWAnalytics.h"
#include "Models/TWTarnwickAnalyticalProvider.h"

#include <gtest/gtest.h>

using apptest::SettingsFile;

namespace {

// Keeps one line per report, so the test can compare the whole sequence a provider was handed;
// logEvent records only the "kind" property.
class RecordingProvider : public TWAnalyticsProvider
{
public:
    void logPageView(const QString &page) override { reports.append(QStringLiteral("page ") + page); }
    void logEvent(const QString &event, const QVariantMap &properties) override
    {
        reports.append(
            QStringLiteral("event %1 %2").arg(event, properties.value(QStringLiteral("kind")).toString()));
    }
    void incrementUserProperty(const QString &property, qint64 amount) override
    {
        reports.append(QStringLiteral("increment %1 %2").arg(property).arg(amount));
    }
    QStringList reports;
};

} // namespace

TEST(TWTarnwickAnalyticalProviderTest, CountsOnlyItsOwnProperty)
{
    SettingsFile file;
    file->setNumberOfSentClip(10);
    TWAnalytics analytics;
    analytics.addProvider(std::make_shared<TWTarnwickAnalyticalProvider>(file.settings()));
    auto recorder = std::make_shared<RecordingProvider>();
    analytics.addProvider(recorder);

    // Starting from 10 sent clips, increments of 1 and 2 give 13 in total, while the count for the
    // current version goes from 0 to 3.
    analytics.incrementUserProperty(TWTarnwickAnalyticalProviderSentClip, 1);
    analytics.incrementUserProperty(TWTarnwickAnalyticalProviderSentClip, 2);
    EXPECT_EQ(file->numberOfSentClip(), 13u);
    EXPECT_EQ(file->numberOfSentClipWithCurrentVersion(), 3u);

    // A name that differs by one letter, an unrelated property, an event and a page view leave
    // both counts alone.
    analytics.incrementUserProperty(QStringLiteral("TWTarnwickAnalyticalProviderSentClips"), 5);
    analytics.incrementUserProperty(QStringLiteral("clip"), 5);
    analytics.logEvent(QStringLiteral("clip"), {{QStringLiteral("kind"), QStringLiteral("text")}});
    analytics.logPageView(QStringLiteral("main"));
    EXPECT_EQ(file->numberOfSentClip(), 13u);
    EXPECT_EQ(file->numberOfSentClipWithCurrentVersion(), 3u);

    // A counter never wraps below zero.
    analytics.incrementUserProperty(TWTarnwickAnalyticalProviderSentClip, -5);
    // 13 − 5 leaves 8, while 3 − 5 stops at 0.
    EXPECT_EQ(file->numberOfSentClip(), 8u);
    EXPECT_EQ(file->numberOfSentClipWithCurrentVersion(), 0u);

    // Every report reaches every provider, in order.
    EXPECT_EQ(recorder->reports,
              (QStringList{QStringLiteral("increment TWTarnwickAnalyticalProviderSentClip 1"),
                           QStringLiteral("increment TWTarnwickAnalyticalProviderSentClip 2"),
                           QStringLiteral("increment TWTarnwickAnalyticalProviderSentClips 5"),
                           QStringLiteral("increment clip 5"), QStringLiteral("event clip text"),
                           QStringLiteral("page main"),
                           QStringLiteral("increment TWTarnwickAnalyticalProviderSentClip -5")}));
}
