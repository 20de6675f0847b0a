// Dispatch queues: the program's way of giving a piece of state one owner in time.
//
// A serial queue runs one block at a time, in the order the blocks were submitted, whether they came
// through async() or sync(). sync() does not hop threads: when it is the caller's turn, the block runs
// on the caller's own thread while the queue is held for it, so a sync round-trip on an idle queue
// costs one compare-and-swap to take the queue and one to give it back, without a mutex. async()
// blocks run on a shared, elastic pool of worker threads (a worker that blocks in a wait never
// starves the others, because the pool grows when no worker is idle).
//
// A concurrent queue runs plain blocks side by side; a barrier block waits for every block submitted
// before it and holds back every block submitted after it.
//
// The main queue is serial and runs its blocks in the Qt main event loop. sync() onto it from another
// thread runs the block on the main thread and waits for it; sync() onto it from the main thread runs
// the block inline at once (the main thread is the main queue's only thread, so there is nothing to
// wait for and waiting would deadlock).
//
// suspend() holds back everything not yet started, sync callers included, until the matching
// resume(); a block that is already running finishes.
//
// Queue-specific values answer the question "am I running on that queue?": getSpecific() asks only the
// innermost queue the calling thread is running a block of (inside a sync from queue A onto queue B
// that is B), and on the main thread outside any block it asks the main queue.
//
// trySync() on a serial queue is sync() that never waits: it runs the block at once, on the caller's
// thread and in the queue's turn, when the queue is free with nothing waiting (no block running or
// queued, no parked caller, no suspension), and otherwise answers false without running it.
//
// An exception thrown by a sync block reaches the sync caller (the queue is released first). An
// exception escaping an async block has nobody to reach: it is logged and the queue goes on.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

class DispatchQueue;
using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;
using DispatchBlock = std::function<void()>;

namespace dispatch_detail {
struct QueueState;
struct Item;

// A non-owning view of a callable, so that sync() never allocates.
class BlockRef
{
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, BlockRef>) BlockRef(F &f)
        : m_object(const_cast<void *>(static_cast<const void *>(std::addressof(f)))),
          m_call([](void *o) { (*static_cast<F *>(o))(); })
    {
    }
    void operator()() const { m_call(m_object); }

private:
    void *m_object;
    void (*m_call)(void *);
};
} // namespace dispatch_detail

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue>
{
    struct Passkey
    {
    };

public:
    enum class Kind
    {
        Serial,
        Concurrent,
        Main,
    };

    static DispatchQueuePtr createSerial(const QString &label);
    static DispatchQueuePtr createConcurrent(const QString &label);
    // The serial queue of the Qt main thread. A QCoreApplication must exist before blocks are submitted.
    static DispatchQueuePtr main();
    // One process-wide concurrent queue for work that needs no order of its own. It cannot be suspended.
    static DispatchQueuePtr global();

    DispatchQueue(Passkey, Kind kind, QString label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    const QString &label() const { return m_label; }
    Kind kind() const { return m_kind; }

    void async(DispatchBlock block);
    void barrierAsync(DispatchBlock block);

    // What sync() answers for a block `F`: its result as a value, since a reference into state that the
    // queue guards must not outlive the turn.
    template <class F> using SyncResult = std::remove_cvref_t<std::invoke_result_t<F &>>;

    // Runs `f` in its turn and answers its result; an exception thrown by `f` reaches the caller. Calling
    // sync() of a serial queue from inside one of its own blocks would wait forever: it asserts in debug.
    template <class F> SyncResult<F> sync(F &&f) { return runSync(f, false); }
    // On a concurrent queue: runs `f` alone, after every earlier block and before every later one. On a
    // serial queue this is sync().
    template <class F> SyncResult<F> barrierSync(F &&f) { return runSync(f, true); }
    // Serial queues only (any other answers false): runs `f` as sync() would iff the queue is free
    // with nothing waiting, else answers false at once without running it. Inside `f` the queue's
    // specific values and current() answer as inside sync(); an exception thrown by `f` reaches the
    // caller. Since it never waits it may be called with any queues held, the queue's own included
    // (it answers false there).
    template <class F> bool trySync(F &&f)
    {
        dispatch_detail::BlockRef ref(f);
        return trySyncBlock(ref);
    }

    // Submits `block` asynchronously once `delay` has passed (measured on the monotonic clock).
    void after(std::chrono::nanoseconds delay, DispatchBlock block);

    // Suspensions nest: the queue starts blocks again after as many resume() calls as suspend() calls.
    // The global queue ignores both.
    void suspend();
    void resume();

    // Attaches `value` to `key` on this queue; a null value removes the key. `key` is only compared by
    // address (the address of a field of the owning object is the usual choice).
    void setSpecific(const void *key, void *value);
    // This queue's own value for `key`, wherever the caller runs.
    void *specific(const void *key) const;
    // The value of `key` on the innermost queue the calling thread is running a block of; null when the
    // thread runs no block (the main thread counts as running the main queue).
    static void *getSpecific(const void *key);

    // The innermost queue the calling thread runs a block of (the main queue on the main thread outside
    // any block); null on other threads outside any block.
    static DispatchQueuePtr current();

    // Test-only: how many blocks and sync callers are waiting for their turn.
    int waitingCountForTesting() const;

private:
    template <class F> SyncResult<F> runSync(F &f, bool barrier)
    {
        using R = SyncResult<F>;
        if constexpr (std::is_void_v<R>) {
            dispatch_detail::BlockRef ref(f);
            syncBlock(ref, barrier);
        } else {
            std::optional<R> result;
            auto capture = [&] { result.emplace(f()); };
            dispatch_detail::BlockRef ref(capture);
            syncBlock(ref, barrier);
            return std::move(*result);
        }
    }
    void syncBlock(dispatch_detail::BlockRef block, bool barrier);
    bool trySyncBlock(dispatch_detail::BlockRef block);
    void runFastTurn(dispatch_detail::BlockRef block);
    void submit(DispatchBlock block, bool barrier);
    bool isExclusive(bool barrier) const;
    // Called with the state's mutex held.
    void admit(dispatch_detail::Item *continuation);
    void endBlock(bool exclusive, dispatch_detail::Item *continuation);
    void endTurn(bool exclusive);
    void drain(dispatch_detail::Item item, bool mayContinue);

    const Kind m_kind;
    const QString m_label;
    // Everything that changes lives here, guarded by its own mutex (see DispatchQueue.cpp).
    const std::unique_ptr<dispatch_detail::QueueState> m_state;
};

} // namespace platform
