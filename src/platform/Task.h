// Tasks with continuations, on QFuture/QPromise.
//
// A task is a QFuture<T> that ends in one of four ways: a result; an error (a platform::Error, carried
// as the exception TaskError); an exception (any other exception); or cancelled. QFuture's own
// then()/onFailed() cover most chains: a continuation that takes the value runs only when the task
// produced one, and errors, exceptions and cancellation pass through it unchanged ("success-only").
// What QFuture lacks is added here, thin:
//
// - TaskCompletionSource<T>: a copyable handle on one promise, for callback APIs; the first outcome
//   set wins and later ones are ignored, so a success and a failure callback can both hold it.
// - outcomeOf()/errorOf()/exceptionOf(): what a finished task ended with. (QFuture reports a task
//   that failed as cancelled too; these tell the two apart.)
// - whenFinished(): a callback for every outcome, cancellation included (a QFuture continuation is
//   skipped for a cancelled task).
// - TaskExecutor and continueWith(): a continuation that sees the finished task, run either at once on
//   the thread that finished it or as an operation on an OperationQueue. Cancelling the queue's
//   operations cancels such continuations that have not run yet, and with them the rest of their chain.
// - taskForCollectingResultOfAllTasks(): one task for a list of tasks.
//
// A task keeps one continuation, as QFuture does: then(), onFailed(), whenFinished(), continueWith()
// and a collection each attach one, and a second one on the same task takes the place of the first,
// which then ends cancelled (and an error is logged). Continue a task once and share what that
// continuation returns.
#pragma once

#include "platform/Error.h"

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QPromise>
#include <QVariant>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace platform {

class OperationQueue;

// The error domain, code and user-info key of a collection in which several tasks failed with errors.
inline const QString kTaskErrorDomain = QStringLiteral("TaskErrorDomain");
inline constexpr qint64 kTaskMultipleErrorsCode = 80175001;
inline const QString kTaskErrorsKey = QStringLiteral("errors");
// The exception name, reason and user-info key of a collection in which several tasks threw.
inline const QString kTaskMultipleExceptionsName = QStringLiteral("TaskMultipleExceptionsException");
inline const QString kTaskMultipleExceptionsReason = QStringLiteral("There were multiple exceptions.");
inline const QString kTaskExceptionsKey = QStringLiteral("exceptions");

// How a task that failed with an Error carries it.
class TaskError : public std::exception
{
public:
    explicit TaskError(Error error);
    const Error &error() const noexcept { return m_error; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Error m_error;
    std::string m_what;
};

enum class TaskOutcome
{
    Result,
    Error,
    Exception,
    Cancelled,
};

namespace task_detail {
// Classifies a finished task; fills `error` or `exception` (either may be null) when it failed.
template <class T> TaskOutcome classify(const QFuture<T> &task, Error *error, std::exception_ptr *exception)
{
    // QFuture marks a task that failed as cancelled as well; waiting rethrows what it failed with.
    if (!task.isCanceled())
        return TaskOutcome::Result;
    try {
        QFuture<T>(task).waitForFinished();
    } catch (const TaskError &failure) {
        if (error)
            *error = failure.error();
        return TaskOutcome::Error;
    } catch (...) {
        if (exception)
            *exception = std::current_exception();
        return TaskOutcome::Exception;
    }
    return TaskOutcome::Cancelled;
}
} // namespace task_detail

template <class T> TaskOutcome outcomeOf(const QFuture<T> &task)
{
    return task_detail::classify(task, nullptr, nullptr);
}

// The error of a finished task that ended with one; a null Error otherwise.
template <class T> Error errorOf(const QFuture<T> &task)
{
    Error error;
    task_detail::classify(task, &error, nullptr);
    return error;
}

// The exception of a finished task that ended with one (errors are not exceptions here); null
// otherwise.
template <class T> std::exception_ptr exceptionOf(const QFuture<T> &task)
{
    std::exception_ptr exception;
    task_detail::classify(task, nullptr, &exception);
    return exception;
}

template <class T> class TaskCompletionSource
{
public:
    TaskCompletionSource() : m_state(std::make_shared<State>()) { m_state->promise.start(); }

    QFuture<T> task() const { return m_state->future; }

    template <class U = T>
    requires(!std::is_void_v<T>) bool setResult(U &&result) const
    {
        if (!claim())
            return false;
        m_state->promise.addResult(std::forward<U>(result));
        m_state->promise.finish();
        return true;
    }
    bool setResult() const requires std::is_void_v<T>
    {
        if (!claim())
            return false;
        m_state->promise.finish();
        return true;
    }
    bool setError(const Error &error) const
    {
        return setException(std::make_exception_ptr(TaskError(error)));
    }
    bool setException(std::exception_ptr exception) const
    {
        if (!claim())
            return false;
        m_state->promise.setException(std::move(exception));
        m_state->promise.finish();
        return true;
    }
    bool cancel() const
    {
        if (!claim())
            return false;
        m_state->future.cancel();
        m_state->promise.finish();
        return true;
    }

private:
    struct State
    {
        QPromise<T> promise;
        QFuture<T> future = promise.future();
        std::atomic<bool> claimed{false};
    };

    bool claim() const { return !m_state->claimed.exchange(true); }

    std::shared_ptr<State> m_state;
};

template <class T> QFuture<std::decay_t<T>> taskWithResult(T &&result)
{
    TaskCompletionSource<std::decay_t<T>> source;
    source.setResult(std::forward<T>(result));
    return source.task();
}
QFuture<void> taskWithResult();

template <class T = void> QFuture<T> taskWithError(const Error &error)
{
    TaskCompletionSource<T> source;
    source.setError(error);
    return source.task();
}

template <class T = void> QFuture<T> cancelledTask()
{
    TaskCompletionSource<T> source;
    source.cancel();
    return source.task();
}

namespace task_detail {
// Logs that a task's continuation was replaced by a later one before the task finished.
void reportDisplacedContinuation();
} // namespace task_detail

// Calls `done` once `task` has finished, whatever the outcome, on the thread that finished it (at once
// when it already has). When a later continuation takes this one's place first (a task keeps one),
// `done` gets a cancelled task at that moment instead.
template <class T> void whenFinished(const QFuture<T> &task, std::function<void(const QFuture<T> &)> done)
{
    auto shared = std::make_shared<std::function<void(const QFuture<T> &)>>(std::move(done));
    QFuture<T> copy = task;
    copy.then(QtFuture::Launch::Sync, [shared](const QFuture<T> &finished) { (*shared)(finished); })
        .onCanceled([shared, copy] {
            if (copy.isFinished()) {
                (*shared)(copy);
                return;
            }
            // Replaced before the task finished: this continuation will never see the outcome, and
            // the task must not be read (its result would be waited for).
            task_detail::reportDisplacedContinuation();
            (*shared)(cancelledTask<T>());
        });
}

// Where a continuation runs: at once on the thread that finished the task (the default), or as an
// operation on an OperationQueue.
class TaskExecutor
{
public:
    TaskExecutor() = default;
    static TaskExecutor immediate() { return {}; }
    // The queue must outlive the tasks continued on it; a continuation whose queue is gone is cancelled.
    static TaskExecutor operationQueue(OperationQueue *queue);

    // Runs `block`, or drops it unrun when its operation is cancelled or the queue is gone.
    void execute(std::function<void()> block) const;

private:
    QPointer<OperationQueue> m_queue;
    bool m_onQueue = false;
};

namespace task_detail {
template <class R, class F, class T>
void runContinuation(const TaskCompletionSource<R> &source, F &f, const QFuture<T> &finished)
{
    try {
        if constexpr (std::is_void_v<R>) {
            f(finished);
            source.setResult();
        } else {
            source.setResult(f(finished));
        }
    } catch (...) {
        source.setException(std::current_exception());
    }
}

// Cancels a continuation's task when the block that would have run it is dropped unrun (after a run
// the task is already finished and the cancellation does nothing).
struct CancelGuard
{
    std::function<void()> onDrop;
    ~CancelGuard()
    {
        if (onDrop)
            onDrop();
    }
};
} // namespace task_detail

// Continues `task` with `f(finishedTask)` on `executor`, whatever the task's outcome; the returned task
// ends with what `f` returns, or with the TaskError or exception `f` throws. A continuation that the
// executor never runs (its operation was cancelled) leaves the returned task cancelled.
template <class T, class F>
auto continueWith(const QFuture<T> &task, const TaskExecutor &executor, F &&f)
    -> QFuture<std::invoke_result_t<std::decay_t<F> &, const QFuture<T> &>>
{
    using R = std::invoke_result_t<std::decay_t<F> &, const QFuture<T> &>;
    TaskCompletionSource<R> source;
    auto function = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    whenFinished<T>(task, [source, function, executor](const QFuture<T> &finished) {
        auto guard = std::make_shared<task_detail::CancelGuard>();
        guard->onDrop = [source] { source.cancel(); };
        executor.execute([source, function, finished, guard] {
            task_detail::runContinuation<R>(source, *function, finished);
        });
    });
    return source.task();
}

namespace task_detail {
template <class T> bool isNil(const T &value)
{
    if constexpr (std::is_pointer_v<T>)
        return value == nullptr;
    else if constexpr (requires { value == nullptr; })
        return value == nullptr;
    else if constexpr (std::is_same_v<T, QVariant>)
        return value.isNull();
    else if constexpr (requires { value.has_value(); })
        return !value.has_value();
    else
        return false;
}

// Finishes `source` from what the collected tasks ended with (see taskForCollectingResultOfAllTasks).
template <class T>
void finishCollection(const TaskCompletionSource<std::optional<QList<T>>> &source, int cancelled,
                      const QList<std::exception_ptr> &exceptions, const QList<Error> &errors,
                      QList<T> results);
QVariantList exceptionList(const QList<std::exception_ptr> &exceptions);
QVariantList errorList(const QList<Error> &errors);
} // namespace task_detail

// One task for all of `tasks`, finished when the last of them has: cancelled when any was cancelled;
// else failed with the exception when one threw, or with a TaskMultipleExceptionsException holding
// them all under "exceptions"; else failed with the error when one failed, or with a TaskErrorDomain
// error (code 80175001) holding them all under "errors"; else the list of the results that are not nil,
// in the order of `tasks`. An empty `tasks` gives nil (no list at all).
template <class T>
QFuture<std::optional<QList<T>>> taskForCollectingResultOfAllTasks(const QList<QFuture<T>> &tasks)
{
    using Collection = std::optional<QList<T>>;
    if (tasks.isEmpty())
        return taskWithResult(Collection{});

    struct State
    {
        TaskCompletionSource<Collection> source;
        std::atomic<int> unfinished;
        std::atomic<int> cancelled{0};
        QMutex mutex;
        QList<std::exception_ptr> exceptions; // guarded by mutex
        QList<Error> errors;                  // guarded by mutex
        QList<std::optional<T>> results;      // guarded by mutex; one slot per task, in task order
    };
    auto state = std::make_shared<State>();
    state->unfinished.store(int(tasks.size()));
    state->results.resize(tasks.size());
    for (qsizetype index = 0; index < tasks.size(); ++index) {
        whenFinished<T>(tasks.at(index), [state, index](const QFuture<T> &finished) {
            Error error;
            std::exception_ptr exception;
            switch (task_detail::classify(finished, &error, &exception)) {
            case TaskOutcome::Cancelled:
                state->cancelled.fetch_add(1);
                break;
            case TaskOutcome::Exception: {
                QMutexLocker lock(&state->mutex);
                state->exceptions.append(exception);
                break;
            }
            case TaskOutcome::Error: {
                QMutexLocker lock(&state->mutex);
                state->errors.append(error);
                break;
            }
            case TaskOutcome::Result: {
                T result = finished.result();
                if (!task_detail::isNil(result)) {
                    QMutexLocker lock(&state->mutex);
                    state->results[index] = std::move(result);
                }
                break;
            }
            }
            if (state->unfinished.fetch_sub(1) != 1)
                return;
            QList<T> results;
            {
                QMutexLocker lock(&state->mutex);
                for (auto &slot : state->results) {
                    if (slot)
                        results.append(std::move(*slot));
                }
            }
            task_detail::finishCollection<T>(state->source, state->cancelled.load(), state->exceptions,
                                             state->errors, std::move(results));
        });
    }
    return state->source.task();
}

namespace task_detail {
template <class T>
void finishCollection(const TaskCompletionSource<std::optional<QList<T>>> &source, int cancelled,
                      const QList<std::exception_ptr> &exceptions, const QList<Error> &errors,
                      QList<T> results)
{
    if (cancelled > 0) {
        source.cancel();
    } else if (exceptions.size() == 1) {
        source.setException(exceptions.first());
    } else if (exceptions.size() > 1) {
        source.setException(
            std::make_exception_ptr(Exception(kTaskMultipleExceptionsName, kTaskMultipleExceptionsReason,
                                              {{kTaskExceptionsKey, exceptionList(exceptions)}})));
    } else if (errors.size() == 1) {
        source.setError(errors.first());
    } else if (errors.size() > 1) {
        source.setError(
            Error(kTaskErrorDomain, kTaskMultipleErrorsCode, {{kTaskErrorsKey, errorList(errors)}}));
    } else {
        source.setResult(std::optional<QList<T>>(std::move(results)));
    }
}
} // namespace task_detail

} // namespace platform

Q_DECLARE_METATYPE(std::exception_ptr)
