#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace platform {

struct NotificationCenter::Observer
{
    quint64 id;
    QString name;
    ObjectIdentity object;
    DispatchQueuePtr queue;
    NotificationBlock block;
    // Set by removeObserver(); deliveries already under way check it before each call.
    std::atomic<bool> removed{false};

    bool matches(const Notification &notification) const
    {
        return (name.isEmpty() || name == notification.name()) &&
               (object.isNull() || object == notification.object().identity());
    }
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may still be removed by objects torn down at exit.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

ObserverToken NotificationCenter::addObserver(const QString &name, ObjectIdentity object,
                                              DispatchQueuePtr queue, NotificationBlock block)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    observer->queue = std::move(queue);
    observer->block = std::move(block);
    std::lock_guard lock(m_mutex);
    observer->id = m_nextId++;
    m_observers.push_back(observer);
    return ObserverToken(observer->id);
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    std::shared_ptr<Observer> removed; // its block is destroyed outside the lock
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_observers.begin(), m_observers.end(),
                                 [&](const std::shared_ptr<Observer> &o) { return o->id == token.m_id; });
    if (it == m_observers.end())
        return;
    removed = std::move(*it);
    removed->removed.store(true);
    m_observers.erase(it);
}

void NotificationCenter::post(const Notification &notification)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &observer : m_observers) {
            if (observer->matches(notification))
                targets.push_back(observer);
        }
    }
    for (const auto &observer : targets) {
        if (observer->removed.load())
            continue;
        if (observer->queue) {
            observer->queue->async([observer, notification] {
                if (!observer->removed.load())
                    observer->block(notification);
            });
        } else {
            observer->block(notification);
        }
    }
}

} // namespace platform
