/*
 * Wraps one position source, made on first need and kept, and holds the latest valid fix behind a
 * mutex. authorized() is true only while the location setting is on and a source exists. The start
 * and stop calls keep an updating flag, so the source is started or stopped once per change of
 * state. Each position update is converted through locationOf, and an invalid one is dropped.
 */
#include "Models/TWLocationManager.h"

#include "Models/TWSettings.h"
#include "platform/Logging.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QGuiApplication>

#include <cmath>

namespace {

std::optional<TWLocation> locationOf(const QGeoPositionInfo &info)
{
    if (!info.isValid() || !info.coordinate().isValid())
        return std::nullopt;
    const QGeoCoordinate coordinate = info.coordinate();
    TWLocation location;
    location.latitude = coordinate.latitude();
    location.longitude = coordinate.longitude();
    // A NaN altitude becomes 0, the same default fromMap uses when the altitude is missing.
    location.altitude = std::isnan(coordinate.altitude()) ? 0 : coordinate.altitude();
    location.horizontalAccuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                                      ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                                      : -1;
    location.verticalAccuracy = info.hasAttribute(QGeoPositionInfo::VerticalAccuracy)
                                    ? info.attribute(QGeoPositionInfo::VerticalAccuracy)
                                    : -1;
    location.timestamp = info.timestamp().toUTC();
    return location;
}

} // namespace

TWLocationManager &TWLocationManager::sharedManager()
{
    static TWLocationManager *manager = new TWLocationManager(TWSettings::sharedSettings());
    return *manager;
}

TWLocationManager::TWLocationManager(TWSettings &settings, SourceFactory factory, QObject *parent)
    : QObject(parent), m_settings(settings), m_factory(std::move(factory))
{
}

TWLocationManager::~TWLocationManager()
{
    if (m_source && m_updating)
        m_source->stopUpdates();
}

QGeoPositionInfoSource *TWLocationManager::source()
{
    // The flag records the attempt, not its result: when no source can be made, later calls answer
    // null without trying or logging again.
    if (m_sourceMade)
        return m_source;
    m_sourceMade = true;
    m_source = m_factory ? m_factory(this) : QGeoPositionInfoSource::createDefaultSource(this);
    if (!m_source) {
        TW_LOG_INFO(QStringLiteral("no position source: clips carry no location"));
        return nullptr;
    }
    // Kilometre accuracy is all a clip needs, and the cheapest fix a source offers.
    m_source->setPreferredPositioningMethods(QGeoPositionInfoSource::NonSatellitePositioningMethods);
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, &TWLocationManager::positionUpdated);
    connect(m_source, &QGeoPositionInfoSource::errorOccurred, this, [](QGeoPositionInfoSource::Error error) {
        TW_LOG_WARN(QStringLiteral("position source error %1").arg(int(error)));
    });
    // Seeds the stored location with the source's last known position, if that is valid, so a
    // location is held before any update arrives.
    positionUpdated(m_source->lastKnownPosition());
    return m_source;
}

bool TWLocationManager::authorized()
{
    return m_settings.useLocation() && source() != nullptr;
}

void TWLocationManager::requestAuthorization()
{
    if (!authorized())
        return;
    startUpdatingLocation();
    stopUpdatingLocation();
}

void TWLocationManager::startUpdatingLocation()
{
    QGeoPositionInfoSource *const s = source();
    // A second start while updating does nothing; only stopUpdatingLocation clears the flag, and
    // the destructor stops the source only while it is set.
    if (!s || m_updating)
        return;
    m_updating = true;
    s->startUpdates();
}

void TWLocationManager::stopUpdatingLocation()
{
    if (!m_source || !m_updating)
        return;
    m_updating = false;
    m_source->stopUpdates();
}

void TWLocationManager::positionUpdated(const QGeoPositionInfo &info)
{
    std::optional<TWLocation> location = locationOf(info);
    // An invalid fix keeps the previous location rather than clearing it.
    if (!location)
        return;
    std::lock_guard lock(m_mutex);
    m_location = std::move(location);
}

std::optional<TWLocation> TWLocationManager::location() const
{
    std::lock_guard lock(m_mutex);
    return m_location;
}
