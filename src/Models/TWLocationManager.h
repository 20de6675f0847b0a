// Where the device is, for the clips made while the program runs.
//
// The desktop has no location permission prompt: location counts as authorised when the user turned
// it on in the settings ("UseLocationKey") and Qt Positioning has a position source on this machine.
// The source is made only then, so a user who never turned location on never starts a location
// service. Without a source, clips carry no location.
//
// The watcher starts and stops updates on the GUI thread; clip operations read the last fix from
// their own threads, so it is kept under a mutex.
#pragma once

#include "Models/TWLocation.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QGeoPositionInfo;
class QGeoPositionInfoSource;
class TWSettings;

class TWLocationManager : public QObject
{
    Q_OBJECT
public:
    // Makes the position source, or answers null when the machine has none.
    using SourceFactory = std::function<QGeoPositionInfoSource *(QObject *parent)>;

    // The shared manager: the shared settings and Qt's default position source. Made on first use
    // on the GUI thread.
    static TWLocationManager &sharedManager();

    // `factory` null means Qt's default source.
    explicit TWLocationManager(TWSettings &settings, SourceFactory factory = {}, QObject *parent = nullptr);
    ~TWLocationManager() override;

    // The location setting is on and a position source exists.
    bool authorized();
    // Starts and at once stops updates: a source that asks the user does so now. GUI thread.
    void requestAuthorization();

    // GUI thread. Starting twice or stopping a stopped manager does nothing.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const { return m_updating; }

    // The most recent fix, or none. Any thread.
    std::optional<TWLocation> location() const;

private:
    QGeoPositionInfoSource *source();
    void positionUpdated(const QGeoPositionInfo &info);

    TWSettings &m_settings;
    SourceFactory m_factory;

    // GUI thread only.
    bool m_sourceMade = false;
    QGeoPositionInfoSource *m_source = nullptr;
    bool m_updating = false;

    // Under m_mutex.
    mutable std::mutex m_mutex;
    std::optional<TWLocation> m_location;
};
