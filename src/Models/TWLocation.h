// Where the device was when a clip was made. Stored inside a clip's archive as a plain map, so the
// stored form does not depend on this type's name.
#pragma once

#include <QDateTime>
#include <QVariantMap>

#include <optional>

struct TWLocation
{
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    // In metres; negative when unknown.
    double horizontalAccuracy = -1;
    double verticalAccuracy = -1;
    QDateTime timestamp;

    QVariantMap toMap() const;
    // Null for a map without a latitude and a longitude.
    static std::optional<TWLocation> fromMap(const QVariantMap &map);

    friend bool operator==(const TWLocation &, const TWLocation &) = default;
};
