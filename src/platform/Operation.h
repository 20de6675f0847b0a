// A unit of work for an OperationQueue.
//
// The queue calls start() exactly once, on a worker thread, also for an operation that was cancelled
// before its turn: cancelling only raises the flag, and deciding what a cancelled operation still does
// is the operation's own business. The default start() runs main() unless the operation is cancelled and
// then finishes. An operation whose work ends later (a network answer, another queue) overrides start(),
// calls setExecuting(true), and calls finish() from whatever thread the work ends on; until then it
// keeps its slot in the queue's width.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class Operation;
namespace operation_detail {
struct QueueState;
}
using OperationPtr = std::shared_ptr<Operation>;

class Operation : public std::enable_shared_from_this<Operation>
{
public:
    Operation();
    virtual ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    virtual void start();
    // Raises the cancelled flag; an override should call this base.
    virtual void cancel();

    bool isCancelled() const { return m_cancelled.load(); }
    bool isExecuting() const { return m_executing.load(); }
    bool isFinished() const { return m_finished.load(); }

protected:
    // The work of an operation that keeps the default start().
    virtual void main() {}

    void setExecuting(bool executing) { m_executing.store(executing); }
    // Marks the operation finished (and no longer executing) and frees its place in the queue. Calling it
    // again does nothing.
    void finish();

private:
    friend class OperationQueue;
    friend struct operation_detail::QueueState;
    // Set by the queue when the operation is added; called once by finish().
    void setFinishHandler(std::function<void()> handler);

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_enqueued{false}; // added to a queue once; an operation runs only once

    std::mutex m_mutex; // guards the handler below
    std::function<void()> m_finishHandler;
};

} // namespace platform
