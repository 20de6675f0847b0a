// Delivers notifications to the observers registered for them.
//
// post() calls the matching observers on the posting thread, one after the other in the order they were
// registered, and returns when all have run; an observer registered with a queue instead gets the
// notification through an async block on that queue. Once removeObserver() returns, the observer is
// not called any more, also by a delivery already under way, and a call that was running on another
// thread has returned: an owner may remove its observer in its destructor even when the block uses a
// raw `this`. A removal from inside the observer's own call does not wait for that call; any other
// removal must not be made while holding something the observer's block waits for.
#pragma once

#include "platform/DispatchQueue.h"
#include "platform/Notification.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

using NotificationBlock = std::function<void(const Notification &)>;

// Names one registration; hand it back to removeObserver().
class ObserverToken
{
public:
    ObserverToken() = default;
    bool isValid() const { return m_id != 0; }
    friend bool operator==(const ObserverToken &, const ObserverToken &) = default;

private:
    friend class NotificationCenter;
    explicit ObserverToken(quint64 id) : m_id(id) {}
    quint64 m_id = 0;
};

class NotificationCenter
{
public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // The process-wide centre.
    static NotificationCenter &defaultCenter();

    // Observes notifications called `name` (an empty name: every name) about `object` (a null identity:
    // any object, none included). With a `queue`, `block` runs asynchronously on it; without one, on
    // the posting thread.
    ObserverToken addObserver(const QString &name, ObjectIdentity object, DispatchQueuePtr queue,
                              NotificationBlock block);
    ObserverToken addObserver(const QString &name, ObjectIdentity object, NotificationBlock block)
    {
        return addObserver(name, object, nullptr, std::move(block));
    }
    // Unknown tokens are ignored. Once this returns no call of the observer starts (queued deliveries
    // that have not started yet are dropped) and none runs on another thread, also when the token was
    // removed before (by the observer's own call, say).
    void removeObserver(ObserverToken token);

    void post(const Notification &notification);
    void post(const QString &name, NotificationObject object = {}, QVariantMap userInfo = {})
    {
        post(Notification(name, std::move(object), std::move(userInfo)));
    }

private:
    struct Observer;
    static void deliver(const std::shared_ptr<Observer> &observer, const Notification &notification);
    mutable std::mutex m_mutex;
    quint64 m_nextId = 1;
    std::vector<std::shared_ptr<Observer>> m_observers; // in registration order
    // Removed observers that deliveries may still hold, so that a later removal of the same token can
    // wait for their calls; dropped once nothing holds them.
    std::vector<std::weak_ptr<Observer>> m_removed;
};

} // namespace platform
