/*
 * Tracks a count of unfinished work under one mutex: enter() and async() raise it, leave() lowers
 * it, and the leave() that reaches zero wakes wait() callers and hands every stored notify block
 * to its queue.
 */
#include "platform/DispatchGroup.h"

#include "platform/DispatchTime.h"

#include <QtGlobal>

namespace platform {

DispatchGroupPtr DispatchGroup::create()
{
    return std::make_shared<DispatchGroup>(Passkey{});
}

void DispatchGroup::enter()
{
    std::lock_guard lock(m_mutex);
    ++m_count;
}

void DispatchGroup::leave()
{
    std::vector<std::pair<DispatchQueuePtr, DispatchBlock>> notifications;
    {
        std::lock_guard lock(m_mutex);
        Q_ASSERT_X(m_count > 0, "DispatchGroup::leave", "leave without a matching enter");
        // The zero check keeps a surplus leave() in release builds from driving the count
        // negative; otherwise only the leave() that reaches zero goes on.
        if (m_count == 0 || --m_count > 0)
            return;
        notifications.swap(m_notifications);
        m_empty.notify_all(); // under the lock, for the reason given in DispatchSemaphore::signal()
    }
    // Blocks are submitted after the group's mutex is released, so a queue's async() never runs
    // under it.
    for (auto &[queue, block] : notifications)
        queue->async(std::move(block));
}

void DispatchGroup::async(const DispatchQueuePtr &queue, DispatchBlock block)
{
    enter();
    // The captured shared pointer keeps the group alive until the block ends; Leave's destructor
    // calls leave() even when the block throws.
    queue->async([group = shared_from_this(), block = std::move(block)] {
        struct Leave
        {
            DispatchGroup &group;
            ~Leave() { group.leave(); }
        } leave{*group};
        block();
    });
}

bool DispatchGroup::wait(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return dispatch_detail::waitWithTimeout(m_empty, lock, timeout, [this] { return m_count == 0; });
}

void DispatchGroup::notify(const DispatchQueuePtr &queue, DispatchBlock block)
{
    {
        std::lock_guard lock(m_mutex);
        // Checked under the lock, so a concurrent leave() cannot empty the group between this test
        // and the append and miss the block.
        if (m_count > 0) {
            m_notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

} // namespace platform
