/*
 * Converts a location to and from a plain map under fixed string keys. toMap writes every numeric
 * field and adds the timestamp, in UTC, only when it is valid. fromMap refuses a map without
 * numeric latitude and longitude, defaults a missing altitude to 0 and missing accuracies to -1,
 * and reads a timestamp only when it is stored as a date-time.
 */
#include "TWLocation.h"

namespace {

const QString kLatitude = QStringLiteral("latitude");
const QString kLongitude = QStringLiteral("longitude");
const QString kAltitude = QStringLiteral("altitude");
const QString kHorizontalAccuracy = QStringLiteral("horizontalAccuracy");
const QString kVerticalAccuracy = QStringLiteral("verticalAccuracy");
const QString kTimestamp = QStringLiteral("timestamp");

// Only double, 64-bit or int values count as numbers; a string such as "1.5" or a bool answers
// null, so a map with a text latitude is refused.
std::optional<double> number(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

QVariantMap TWLocation::toMap() const
{
    QVariantMap map{{kLatitude, latitude},
                    {kLongitude, longitude},
                    {kAltitude, altitude},
                    {kHorizontalAccuracy, horizontalAccuracy},
                    {kVerticalAccuracy, verticalAccuracy}};
    // An invalid timestamp is left out, so fromMap keeps the default null date-time.
    if (timestamp.isValid())
        map.insert(kTimestamp, timestamp.toUTC());
    return map;
}

std::optional<TWLocation> TWLocation::fromMap(const QVariantMap &map)
{
    const std::optional<double> latitude = number(map, kLatitude);
    const std::optional<double> longitude = number(map, kLongitude);
    if (!latitude || !longitude)
        return std::nullopt;
    TWLocation location;
    location.latitude = *latitude;
    location.longitude = *longitude;
    location.altitude = number(map, kAltitude).value_or(0);
    location.horizontalAccuracy = number(map, kHorizontalAccuracy).value_or(-1);
    location.verticalAccuracy = number(map, kVerticalAccuracy).value_or(-1);
    if (map.value(kTimestamp).typeId() == QMetaType::QDateTime)
        location.timestamp = map.value(kTimestamp).toDateTime().toUTC();
    return location;
}
