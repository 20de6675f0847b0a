#include "platform/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace platform {

struct NotificationCenter::Observer
{
    // Constant after registration.
    quint64 id;
    QString name;
    ObjectIdentity object;
    DispatchQueuePtr queue;

    // Guarded by `callMutex`. A call starts only while the observer is not removed, and removal waits
    // for the calls under way on other threads: checking the flag and starting the call are one step
    // as far as removeObserver() can tell.
    std::mutex callMutex;
    std::condition_variable callEnded;
    bool removed = false;
    int calls = 0;
    NotificationBlock block; // left alone while calls run; dropped by the removal

    bool matches(const Notification &notification) const
    {
        return (name.isEmpty() || name == notification.name()) &&
               (object.isNull() || object == notification.object().identity());
    }
};

namespace {

// The observers whose calls the calling thread is in, innermost on top: a removal from inside one of
// them (an owner destroyed by its own observer's call, say) must not wait for itself.
struct CallFrame
{
    const void *observer;
    CallFrame *outer;
};
thread_local CallFrame *t_calls = nullptr;

int callsOnThisThread(const void *observer)
{
    int count = 0;
    for (const CallFrame *frame = t_calls; frame; frame = frame->outer)
        count += frame->observer == observer;
    return count;
}

} // namespace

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
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_removed, [](const std::weak_ptr<Observer> &o) { return o.expired(); });
        const auto it = std::find_if(m_observers.begin(), m_observers.end(),
                                     [&](const std::shared_ptr<Observer> &o) { return o->id == token.m_id; });
        if (it != m_observers.end()) {
            observer = std::move(*it);
            m_observers.erase(it);
            m_removed.push_back(observer);
        } else {
            // Removed before, perhaps by its own call, which may still run: wait for that call as well.
            for (const std::weak_ptr<Observer> &removed : m_removed) {
                std::shared_ptr<Observer> candidate = removed.lock();
                if (candidate && candidate->id == token.m_id) {
                    observer = std::move(candidate);
                    break;
                }
            }
            if (!observer)
                return;
        }
    }
    NotificationBlock block; // destroyed after the lock, since it may own anything
    std::unique_lock lock(observer->callMutex);
    observer->removed = true;
    const int own = callsOnThisThread(observer.get());
    observer->callEnded.wait(lock, [&] { return observer->calls == own; });
    if (own == 0)
        block = std::move(observer->block);
    lock.unlock();
}

void NotificationCenter::deliver(const std::shared_ptr<Observer> &observer, const Notification &notification)
{
    {
        std::lock_guard lock(observer->callMutex);
        if (observer->removed)
            return;
        ++observer->calls;
    }
    struct Call
    {
        Observer &observer;
        CallFrame frame{&observer, t_calls};
        Call(Observer &o) : observer(o) { t_calls = &frame; }
        ~Call()
        {
            t_calls = frame.outer;
            std::lock_guard lock(observer.callMutex);
            --observer.calls;
            if (observer.removed)
                observer.callEnded.notify_all();
        }
    } call{*observer};
    observer->block(notification);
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
        if (observer->queue)
            observer->queue->async([observer, notification] { deliver(observer, notification); });
        else
            deliver(observer, notification);
    }
}

} // namespace platform
