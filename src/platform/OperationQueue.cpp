#include "platform/OperationQueue.h"

#include "platform/BlockOperation.h"
#include "platform/DispatchWorkerPool.h"
#include "platform/Error.h"

#include <QThread>

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace platform {

namespace operation_detail {

// Shared with the operations' finish handlers, which may run after the queue object is gone.
struct QueueState : std::enable_shared_from_this<QueueState>
{
    // Guarded by `mutex`.
    mutable std::mutex mutex;
    std::vector<OperationPtr> operations; // added and not finished, in order
    std::deque<OperationPtr> waiting;     // not started yet, in order
    int executing = 0;
    int maxConcurrentOperationCount = OperationQueue::kDefaultMaxConcurrentOperationCount;
    OperationQueue *owner = nullptr; // null once the queue object is being destroyed

    // Held from a change of the operation count until its signal has been emitted, so that every change
    // is reported once and in order, and the queue object cannot go away during an emission.
    // Recursive: a receiver connected directly may add operations.
    std::recursive_mutex emitMutex;

    int width() const
    {
        if (maxConcurrentOperationCount == OperationQueue::kDefaultMaxConcurrentOperationCount)
            return std::max(1, QThread::idealThreadCount());
        return std::max(1, maxConcurrentOperationCount);
    }

    // Called with `mutex` held. An operation always gets a thread of its own, past the pool's cap on
    // concurrent work: blocks that wait for operations may fill that cap, and the queue's width
    // already bounds how many threads its operations take.
    void startWaiting()
    {
        while (owner && executing < width() && !waiting.empty()) {
            OperationPtr operation = std::move(waiting.front());
            waiting.pop_front();
            ++executing;
            dispatch_detail::WorkerPool::instance().submit([operation] { run(operation); }, true);
        }
    }

    static void run(const OperationPtr &operation)
    {
        try {
            operation->start();
            return;
        } catch (const std::exception &e) {
            qCritical("uncaught exception in an operation's start: %s", e.what());
        } catch (...) {
            qCritical("uncaught exception in an operation's start");
        }
        // Its slot would otherwise stay taken for good.
        operation->finish();
    }

    void finished(Operation *operation)
    {
        std::lock_guard emitting(emitMutex);
        {
            std::lock_guard lock(mutex);
            if (!owner)
                return;
            const auto it = std::find_if(operations.begin(), operations.end(),
                                         [operation](const OperationPtr &o) { return o.get() == operation; });
            if (it == operations.end())
                return;
            operations.erase(it);
            // An operation may finish itself before its turn (from an overridden cancel()); it then
            // never held a slot.
            const auto waitingIt =
                std::find_if(waiting.begin(), waiting.end(),
                             [operation](const OperationPtr &o) { return o.get() == operation; });
            if (waitingIt != waiting.end())
                waiting.erase(waitingIt);
            else
                --executing;
            startWaiting();
        }
        emitCount();
    }

    // Called with `emitMutex` held, right after the change it reports.
    void emitCount()
    {
        OperationQueue *queue;
        int count;
        {
            std::lock_guard lock(mutex);
            queue = owner;
            count = int(operations.size());
        }
        if (queue)
            Q_EMIT queue->operationCountChanged(count);
    }
};

} // namespace operation_detail

using operation_detail::QueueState;

OperationQueue::OperationQueue(QObject *parent) : QObject(parent), m_state(std::make_shared<QueueState>())
{
    m_state->owner = this;
}

OperationQueue::~OperationQueue()
{
    std::vector<OperationPtr> operations;
    {
        std::lock_guard emitting(m_state->emitMutex);
        std::lock_guard lock(m_state->mutex);
        m_state->owner = nullptr;
        operations.swap(m_state->operations);
        m_state->waiting.clear();
    }
    for (const OperationPtr &operation : operations)
        operation->cancel();
}

void OperationQueue::addOperation(OperationPtr operation)
{
    if (!operation)
        throw Exception(kInvalidArgumentException, QStringLiteral("cannot add a null operation to a queue"));
    if (operation->isFinished() || operation->m_enqueued.exchange(true))
        throw Exception(
            kInvalidArgumentException,
            QStringLiteral("an operation that is finished or already in a queue cannot be added"));
    operation->setFinishHandler([weak = std::weak_ptr<QueueState>(m_state), raw = operation.get()] {
        if (const auto state = weak.lock())
            state->finished(raw);
    });
    std::lock_guard emitting(m_state->emitMutex);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->operations.push_back(operation);
        m_state->waiting.push_back(std::move(operation));
        m_state->startWaiting();
    }
    m_state->emitCount();
}

OperationPtr OperationQueue::addOperation(std::function<void()> block)
{
    OperationPtr operation = BlockOperation::create(std::move(block));
    addOperation(operation);
    return operation;
}

QList<OperationPtr> OperationQueue::operations() const
{
    std::lock_guard lock(m_state->mutex);
    return QList<OperationPtr>(m_state->operations.begin(), m_state->operations.end());
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->operations.size());
}

void OperationQueue::cancelAllOperations()
{
    for (const OperationPtr &operation : operations())
        operation->cancel();
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maxConcurrentOperationCount;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    std::lock_guard lock(m_state->mutex);
    m_state->maxConcurrentOperationCount = count;
    m_state->startWaiting();
}

} // namespace platform
