// A group counts unfinished pieces of work: enter() before each piece, leave() when it is done. Waiters
// and notify blocks are released when the count drops back to zero.
#pragma once

#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class DispatchGroup;
using DispatchGroupPtr = std::shared_ptr<DispatchGroup>;

class DispatchGroup : public std::enable_shared_from_this<DispatchGroup>
{
    struct Passkey
    {
    };

public:
    static DispatchGroupPtr create();
    explicit DispatchGroup(Passkey) {}
    DispatchGroup(const DispatchGroup &) = delete;
    DispatchGroup &operator=(const DispatchGroup &) = delete;

    void enter();
    // More leave() than enter() calls is a programming error (asserts in debug, ignored otherwise).
    void leave();

    // Submits `block` to `queue` as a member of the group: enter() now, leave() when the block returns.
    void async(const DispatchQueuePtr &queue, DispatchBlock block);

    // Answers true once the group is empty, false when `timeout` passed first. An empty group answers
    // true at once.
    bool wait(std::chrono::nanoseconds timeout = kDispatchForever);

    // Submits `block` to `queue` as soon as the group is empty (at once when it already is). Each notify
    // block runs once.
    void notify(const DispatchQueuePtr &queue, DispatchBlock block);

private:
    std::mutex m_mutex;
    std::condition_variable m_empty;
    long m_count = 0;
    std::vector<std::pair<DispatchQueuePtr, DispatchBlock>> m_notifications;
};

} // namespace platform
