#include "platform/DispatchQueue.h"

#include "platform/DispatchTime.h"
#include "platform/DispatchTimerService.h"
#include "platform/DispatchWorkerPool.h"
#include "platform/Error.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <deque>
#include <exception>
#include <mutex>
#include <semaphore>
#include <vector>

namespace platform {

namespace dispatch_detail {

// A sync caller parked in the queue's line; the queue hands it the turn by releasing `turn`.
struct SyncWaiter
{
    std::binary_semaphore turn{0};
};

struct Item
{
    DispatchBlock block;          // async work; empty for a sync waiter
    SyncWaiter *waiter = nullptr; // set for a sync caller waiting for its turn
    bool exclusive = false;       // runs alone: every block of a serial queue, barriers elsewhere
};

// Everything here is guarded by `mutex`, except `word` and `sleepers` (atomic) and the specific
// values, guarded by `specificsMutex` so that the frequent "am I on this queue?" lookups do not
// contend with submissions.
//
// The fast path: while `word` has no kBusy, the queue holds no async work, no parked caller and no
// suspension, and exclusive sync callers take and give back the queue like a lock: one
// compare-and-swap each way (kFastHolder), a brief spin when another sync caller holds it, and a sleep
// on `word` (a futex) when the spin runs out. A sleeper raises kSleepers, and the turn that ends with
// it raised wakes one sleeper, which takes its turn with kSleepers raised again (others may still
// sleep); a caller that finds the queue free takes it without waiting for the woken one. Such
// callers may enter in any order: they arrived together, and nothing submitted before any of them is
// waiting (it would have raised kBusy).
//
// Everything else runs under the mutex and raises kBusy while the mutex-guarded state is not
// quiescent, which turns the fast path off, so that a sync caller lines up behind async work
// submitted before it. Raising it while a fast holder runs records that holder as the running
// exclusive block, so its release then goes through the mutex and hands the turn on as any other
// block's end does; callers sleeping on `word` are woken to take the mutex path too.
struct QueueState
{
    static constexpr unsigned kFastHolder = 1;
    static constexpr unsigned kBusy = 2;
    static constexpr unsigned kSleepers = 4; // set with kFastHolder: callers may sleep on `word`
    std::atomic<unsigned> word{0};
    std::atomic<int> sleepers{0}; // fast-path callers asleep on `word`, or about to be

    std::mutex mutex;
    std::deque<Item> pending;
    int running = 0;               // non-exclusive blocks running
    bool exclusiveRunning = false; // an exclusive block (or a sync caller holding the turn) is running
    int suspendCount = 0;
    // Holds the queue while it has work its owner may no longer be waiting for (async blocks).
    DispatchQueuePtr keepAlive;

    mutable std::mutex specificsMutex;
    std::vector<std::pair<const void *, void *>> specifics;

    bool idle() const { return pending.empty() && running == 0 && !exclusiveRunning; }

    void wake(int count)
    {
        syscall(SYS_futex, reinterpret_cast<unsigned *>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr,
                0);
    }

    // Called with `mutex` held before the state is changed. Every sleeper is sent to the mutex path.
    void markBusy()
    {
        if (word.load() & kBusy)
            return;
        if (word.fetch_or(kBusy) & kFastHolder)
            exclusiveRunning = true;
        if (sleepers.load() > 0)
            wake(INT_MAX);
    }

    // Takes the queue on the fast path; false once kBusy is raised (the caller takes the mutex path).
    bool enterFast()
    {
        unsigned current = 0;
        return word.compare_exchange_strong(current, kFastHolder, std::memory_order_acquire) ||
               enterContended(current);
    }
    bool enterContended(unsigned current);
    // Gives the queue back after a fast turn; false when the turn must end through the mutex.
    bool leaveFast()
    {
        unsigned current = kFastHolder;
        return word.compare_exchange_strong(current, 0, std::memory_order_release) || leaveContended(current);
    }
    bool leaveContended(unsigned current);

    // Called with `mutex` held after the state was changed; answers the queue reference to drop once
    // the mutex is released.
    DispatchQueuePtr settle()
    {
        if (!idle())
            return nullptr;
        if (suspendCount == 0)
            word.fetch_and(~kBusy);
        return std::move(keepAlive);
    }

    bool canStartNow(bool exclusive) const
    {
        return suspendCount == 0 && pending.empty() && !exclusiveRunning && (!exclusive || running == 0);
    }
};

static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned) && std::atomic<unsigned>::is_always_lock_free,
              "the futex calls use the queue word's own address");

namespace {

// How often a sync caller looks again at a queue another sync caller holds before it sleeps. Longer
// spins measured slower under contention (the spinners pull the queue's word away from the thread
// that holds it); a sleeper costs a wake-up only when the turn passes to it, not at every turn.
constexpr int kSpinsBeforeSleep = 10;

inline void relaxCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// The queues whose blocks the calling thread is running, innermost on top.
struct Frame
{
    DispatchQueue *queue;
    Frame *outer;
};
thread_local Frame *t_innermost = nullptr;

class FrameGuard
{
public:
    explicit FrameGuard(DispatchQueue *queue) : m_frame{queue, t_innermost} { t_innermost = &m_frame; }
    ~FrameGuard() { t_innermost = m_frame.outer; }
    FrameGuard(const FrameGuard &) = delete;
    FrameGuard &operator=(const FrameGuard &) = delete;

private:
    Frame m_frame;
};

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool runsBlockOf(const DispatchQueue *queue)
{
    for (const Frame *frame = t_innermost; frame; frame = frame->outer) {
        if (frame->queue == queue)
            return true;
    }
    return false;
}

void runLogged(const DispatchQueue &queue, const DispatchBlock &block)
{
    try {
        block();
    } catch (const std::exception &e) {
        qCritical("uncaught exception in an async block on queue \"%s\": %s", qUtf8Printable(queue.label()),
                  e.what());
    } catch (...) {
        qCritical("uncaught exception in an async block on queue \"%s\"", qUtf8Printable(queue.label()));
    }
}

} // namespace

bool QueueState::enterContended(unsigned current)
{
    for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        if (current & kBusy)
            return false;
        if (!(current & kFastHolder)) {
            if (word.compare_exchange_weak(current, current | kFastHolder, std::memory_order_acquire))
                return true;
            continue;
        }
        relaxCpu();
        current = word.load(std::memory_order_relaxed);
    }
    // The holder runs on a thread of its own, so this wait never counts against the pool's cap (see
    // DispatchWorkerPool.h).
    for (;;) {
        if (current & kBusy)
            return false;
        if (!(current & kFastHolder)) {
            // Taken with kSleepers raised, since others may still sleep: this turn's end wakes one.
            if (word.compare_exchange_weak(current, current | kFastHolder | kSleepers,
                                           std::memory_order_acquire))
                return true;
            continue;
        }
        if (!(current & kSleepers) && !word.compare_exchange_weak(current, current | kSleepers))
            continue;
        // Counted before the futex looks at the word, so that markBusy() either sees this sleeper or
        // has changed the word by then.
        sleepers.fetch_add(1);
        syscall(SYS_futex, reinterpret_cast<unsigned *>(&word), FUTEX_WAIT_PRIVATE, current | kSleepers,
                nullptr, nullptr, 0);
        sleepers.fetch_sub(1);
        current = word.load(std::memory_order_relaxed);
    }
}

bool QueueState::leaveContended(unsigned current)
{
    do {
        if (current & kBusy)
            return false; // the turn ends through the mutex
    } while (!word.compare_exchange_weak(current, 0, std::memory_order_release));
    if (current & kSleepers)
        wake(1);
    return true;
}

} // namespace dispatch_detail

using namespace dispatch_detail;

DispatchQueue::DispatchQueue(Passkey, Kind kind, QString label)
    : m_kind(kind), m_label(std::move(label)), m_state(std::make_unique<QueueState>())
{
}

DispatchQueue::~DispatchQueue() = default;

DispatchQueuePtr DispatchQueue::createSerial(const QString &label)
{
    return std::make_shared<DispatchQueue>(Passkey{}, Kind::Serial, label);
}

DispatchQueuePtr DispatchQueue::createConcurrent(const QString &label)
{
    return std::make_shared<DispatchQueue>(Passkey{}, Kind::Concurrent, label);
}

// The process-wide queues are never destroyed: worker threads may still reach them while the process
// exits.
DispatchQueuePtr DispatchQueue::main()
{
    static const auto *queue =
        new DispatchQueuePtr(std::make_shared<DispatchQueue>(Passkey{}, Kind::Main, QStringLiteral("main")));
    return *queue;
}

DispatchQueuePtr DispatchQueue::global()
{
    static const auto *queue = new DispatchQueuePtr(
        std::make_shared<DispatchQueue>(Passkey{}, Kind::Concurrent, QStringLiteral("global")));
    return *queue;
}

bool DispatchQueue::isExclusive(bool barrier) const
{
    if (m_kind != Kind::Concurrent)
        return true;
    // Barriers on the shared global queue would stall unrelated work; they run as plain blocks.
    return barrier && this != global().get();
}

void DispatchQueue::async(DispatchBlock block)
{
    submit(std::move(block), false);
}

void DispatchQueue::barrierAsync(DispatchBlock block)
{
    submit(std::move(block), true);
}

void DispatchQueue::submit(DispatchBlock block, bool barrier)
{
    if (!block)
        return;
    if (m_kind == Kind::Main) {
        // Set once the main queue has had an application to run on.
        static std::atomic<bool> applicationSeen{false};
        if (QCoreApplication::instance()) {
            applicationSeen.store(true, std::memory_order_relaxed);
        } else if (applicationSeen.load(std::memory_order_relaxed) || QCoreApplication::closingDown()) {
            // The application has ended while work of other threads still finishes (an operation
            // the end waited for posts its notices): nothing runs the main queue any more, and a
            // throw on that thread would abort the program's orderly end.
            return;
        } else {
            throw Exception(QStringLiteral("DispatchQueueException"),
                            QStringLiteral("the main queue needs a QCoreApplication"));
        }
    }
    QueueState &state = *m_state;
    std::lock_guard lock(state.mutex);
    state.markBusy();
    state.pending.push_back(Item{std::move(block), nullptr, isExclusive(barrier)});
    if (!state.keepAlive)
        state.keepAlive = shared_from_this();
    admit(nullptr);
}

void DispatchQueue::admit(Item *continuation)
{
    QueueState &state = *m_state;
    while (!state.pending.empty() && state.suspendCount == 0 && !state.exclusiveRunning) {
        Item &front = state.pending.front();
        if (front.exclusive) {
            if (state.running > 0)
                break;
            state.exclusiveRunning = true;
        } else {
            ++state.running;
        }
        Item item = std::move(front);
        state.pending.pop_front();
        const bool exclusive = item.exclusive;
        if (item.waiter) {
            item.waiter->turn.release();
        } else if (continuation && !continuation->block) {
            *continuation = std::move(item);
        } else if (m_kind == Kind::Main) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self = shared_from_this(), item = std::move(item)] { self->drain(item, false); },
                Qt::QueuedConnection);
        } else {
            WorkerPool::instance().submit(
                [self = shared_from_this(), item = std::move(item)]() mutable {
                    self->drain(std::move(item), true);
                },
                exclusive);
        }
        if (exclusive)
            break;
    }
}

void DispatchQueue::endBlock(bool exclusive, Item *continuation)
{
    QueueState &state = *m_state;
    if (exclusive)
        state.exclusiveRunning = false;
    else
        --state.running;
    admit(continuation);
}

void DispatchQueue::drain(Item item, bool mayContinue)
{
    DispatchQueuePtr release; // dropped after the lock below, when the queue went idle
    for (;;) {
        {
            FrameGuard frame(this);
            runLogged(*this, item.block);
        }
        Item next;
        {
            std::lock_guard lock(m_state->mutex);
            endBlock(item.exclusive, mayContinue ? &next : nullptr);
            release = m_state->settle();
        }
        if (!next.block)
            return;
        item = std::move(next);
    }
}

void DispatchQueue::syncBlock(BlockRef block, bool barrier)
{
    if (m_kind == Kind::Main) {
        if (isMainThread()) {
            FrameGuard frame(this);
            block();
            return;
        }
        std::exception_ptr error;
        std::binary_semaphore done{0};
        submit(
            [&] {
                try {
                    block();
                } catch (...) {
                    error = std::current_exception();
                }
                done.release();
            },
            true);
        {
            WorkerPool::BlockingScope blocking;
            done.acquire();
        }
        if (error)
            std::rethrow_exception(error);
        return;
    }

    const bool exclusive = isExclusive(barrier);
    Q_ASSERT_X(!(exclusive && runsBlockOf(this)), "DispatchQueue::sync",
               "sync onto a queue from inside its own block waits forever");
    QueueState &state = *m_state;
    if (exclusive && state.enterFast()) {
        runFastTurn(block);
        return;
    }

    {
        std::unique_lock lock(state.mutex);
        state.markBusy();
        if (state.canStartNow(exclusive)) {
            if (exclusive)
                state.exclusiveRunning = true;
            else
                ++state.running;
        } else {
            SyncWaiter waiter;
            state.pending.push_back(Item{{}, &waiter, exclusive});
            // A concurrent queue's turn may wait for plain blocks that need threads under the cap, and
            // a suspended queue's for whoever resumes it; a serial queue's blocks always get a thread.
            const bool mayWaitForCappedWork = m_kind == Kind::Concurrent || state.suspendCount > 0;
            lock.unlock();
            WorkerPool::BlockingScope blocking(mayWaitForCappedWork);
            waiter.turn.acquire(); // admit() has counted us as running when it hands over the turn
        }
    }

    struct EndTurn
    {
        DispatchQueue *queue;
        bool exclusive;
        ~EndTurn() { queue->endTurn(exclusive); }
    } endTurn{this, exclusive};
    FrameGuard frame(this);
    block();
}

// Called holding the queue on the fast path; gives it back however `block` ends.
void DispatchQueue::runFastTurn(BlockRef block)
{
    struct EndFastTurn
    {
        DispatchQueue *queue;
        ~EndFastTurn()
        {
            if (!queue->m_state->leaveFast())
                queue->endTurn(true);
        }
    } endTurn{this};
    FrameGuard frame(this);
    block();
}

// Free with nothing waiting is exactly the fast path's word at zero: any async work, parked caller or
// suspension raises kBusy, and a sync caller holding the queue (or spinning or asleep for it, which
// only happens while one holds it) raises kFastHolder. One compare-and-swap, no mutex, no wait.
bool DispatchQueue::trySyncBlock(BlockRef block)
{
    if (m_kind != Kind::Serial)
        return false;
    unsigned free = 0;
    if (!m_state->word.compare_exchange_strong(free, QueueState::kFastHolder, std::memory_order_acquire))
        return false;
    runFastTurn(block);
    return true;
}

void DispatchQueue::endTurn(bool exclusive)
{
    DispatchQueuePtr release;
    std::lock_guard lock(m_state->mutex);
    m_state->word.fetch_and(~(QueueState::kFastHolder | QueueState::kSleepers));
    endBlock(exclusive, nullptr);
    release = m_state->settle();
}

void DispatchQueue::after(std::chrono::nanoseconds delay, DispatchBlock block)
{
    if (!block)
        return;
    const auto when = deadlineAfter(Clock::now(), delay);
    if (when == Clock::time_point::max())
        return; // never due
    TimerService::instance().schedule(when, [self = shared_from_this(), block = std::move(block)]() mutable {
        self->async(std::move(block));
    });
}

void DispatchQueue::suspend()
{
    if (this == global().get())
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->markBusy();
    ++m_state->suspendCount;
}

void DispatchQueue::resume()
{
    if (this == global().get())
        return;
    DispatchQueuePtr release;
    std::lock_guard lock(m_state->mutex);
    Q_ASSERT_X(m_state->suspendCount > 0, "DispatchQueue::resume", "resume without a matching suspend");
    if (m_state->suspendCount == 0)
        return;
    if (--m_state->suspendCount == 0) {
        admit(nullptr);
        release = m_state->settle();
    }
}

void DispatchQueue::setSpecific(const void *key, void *value)
{
    std::lock_guard lock(m_state->specificsMutex);
    auto &specifics = m_state->specifics;
    for (auto it = specifics.begin(); it != specifics.end(); ++it) {
        if (it->first == key) {
            if (value)
                it->second = value;
            else
                specifics.erase(it);
            return;
        }
    }
    if (value)
        specifics.emplace_back(key, value);
}

void *DispatchQueue::specific(const void *key) const
{
    std::lock_guard lock(m_state->specificsMutex);
    for (const auto &[k, value] : m_state->specifics) {
        if (k == key)
            return value;
    }
    return nullptr;
}

void *DispatchQueue::getSpecific(const void *key)
{
    if (t_innermost)
        return t_innermost->queue->specific(key);
    if (isMainThread())
        return main()->specific(key);
    return nullptr;
}

int DispatchQueue::waitingCountForTesting() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->pending.size());
}

DispatchQueuePtr DispatchQueue::current()
{
    if (t_innermost)
        return t_innermost->queue->shared_from_this();
    if (isMainThread())
        return main();
    return nullptr;
}

} // namespace platform
