// Tasks: completion sources, outcomes, continuations on an operation queue, and the collection of
// several tasks.
#include "common/TestSupport.h"
#include "platform/BlockOperation.h"
#include "platform/OperationQueue.h"
#include "platform/Task.h"

#include <QThread>

#include <gtest/gtest.h>

#include <semaphore>

using namespace platform;

namespace {

// Two errors in one domain that differ only by code, so a test reading errorOf can tell which one
// came through and, in the collection table, in what order several were gathered.
const Error kFirst(QStringLiteral("Test"), 1);
const Error kSecond(QStringLiteral("Test"), 2);

// Results are wrapped as QVariant so that tasks with different kinds of values fit one
// QList<QFuture<QVariant>> for taskForCollectingResultOfAllTasks.
QFuture<QVariant> resultTask(QVariant value)
{
    return taskWithResult(std::move(value));
}
QFuture<QVariant> errorTask(const Error &error)
{
    return taskWithError<QVariant>(error);
}
// An exception outcome is set through a completion source; the tests later rethrow it and read
// back its reason (or, when several are merged, its name).
QFuture<QVariant> exceptionTask(const QString &reason)
{
    TaskCompletionSource<QVariant> source;
    source.setException(std::make_exception_ptr(Exception(QStringLiteral("TestException"), reason)));
    return source.task();
}

} // namespace

TEST(Task, OutcomesAndTheFirstSetWins)
{
    TaskCompletionSource<int> source;
    // The first outcome set is kept: setError answers true, and the later setResult and cancel
    // answer false and leave the task failed with kFirst.
    EXPECT_TRUE(source.setError(kFirst));
    EXPECT_FALSE(source.setResult(3));
    EXPECT_FALSE(source.cancel());
    EXPECT_EQ(outcomeOf(source.task()), TaskOutcome::Error);
    EXPECT_EQ(errorOf(source.task()), kFirst);

    EXPECT_EQ(outcomeOf(taskWithResult(5)), TaskOutcome::Result);
    EXPECT_EQ(outcomeOf(cancelledTask<int>()), TaskOutcome::Cancelled);
    EXPECT_EQ(outcomeOf(exceptionTask(QStringLiteral("x"))), TaskOutcome::Exception);
    // An exception outcome carries no Error, so errorOf is null while exceptionOf holds the thrown
    // object.
    EXPECT_TRUE(errorOf(exceptionTask(QStringLiteral("x"))).isNull());
    EXPECT_TRUE(exceptionOf(exceptionTask(QStringLiteral("x"))));
}

// A continuation that takes the value runs only after a success; an error passes through it unchanged.
TEST(Task, SuccessOnlyContinuationsLetErrorsThrough)
{
    bool ran = false;
    // A continuation taking an int is skipped on failure: ran stays false and the chained task
    // ends with kFirst unchanged.
    auto chained = taskWithError<int>(kFirst).then([&](int value) {
        ran = true;
        return value + 1;
    });
    EXPECT_FALSE(ran);
    EXPECT_EQ(errorOf(chained), kFirst);
    // On success the value goes through: 1 becomes 2.
    EXPECT_EQ(taskWithResult(1).then([](int value) { return value + 1; }).result(), 2);
}

TEST(Task, ExecutorOnAnOperationQueueRunsContinuationsAsOperations)
{
    OperationQueue queue;
    const TaskExecutor executor = TaskExecutor::operationQueue(&queue);
    TaskCompletionSource<int> source;
    // Atomic because the continuation writes it on a queue thread while the test thread reads it.
    std::atomic<QThread *> ranOn{nullptr};
    // continueWith hands over the finished future itself, so the continuation runs for every
    // outcome and must check it.
    auto continued = continueWith(source.task(), executor, [&](const QFuture<int> &finished) {
        ranOn = QThread::currentThread();
        if (outcomeOf(finished) == TaskOutcome::Error)
            throw TaskError(errorOf(finished));
        return finished.result() * 2;
    });
    // The result is set after the continuation is attached; finishing the source puts the
    // continuation on the queue, and 21 becomes 42.
    source.setResult(21);
    ASSERT_TRUE(testsupport::waitFor([&] { return continued.isFinished(); }));
    EXPECT_EQ(continued.result(), 42);
    // The continuation ran as a queue operation, not on the test's thread.
    EXPECT_NE(ranOn.load(), QThread::currentThread());

    // The continuation sees a failure too, and what it throws is the chain's outcome.
    auto failed =
        continueWith(taskWithError<int>(kSecond), executor,
                     [](const QFuture<int> &finished) -> int { throw TaskError(errorOf(finished)); });
    ASSERT_TRUE(testsupport::waitFor([&] { return failed.isFinished(); }));
    EXPECT_EQ(errorOf(failed), kSecond);
}

TEST(Task, CancellingTheQueueCancelsContinuationsNotYetRun)
{
    OperationQueue queue;
    // With one slot held by a blocked operation, the continuation can only wait in the queue, so
    // it is still pending when the queue is cancelled.
    queue.setMaxConcurrentOperationCount(1);
    std::binary_semaphore release(0);
    queue.addOperation([&] { release.acquire(); }); // holds the queue's only slot
    bool ran = false;
    auto continued = continueWith(taskWithResult(1), TaskExecutor::operationQueue(&queue),
                                  [&](const QFuture<int> &) { ran = true; });
    // Chained from the continuation's task, so the cancellation has to pass through then to reach
    // it.
    auto next = continued.then([] { return 7; });
    queue.cancelAllOperations();
    // Released only after cancelling, so the continuation was still waiting when
    // cancelAllOperations ran.
    release.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return next.isFinished(); }));
    EXPECT_FALSE(ran);
    // Both the continuation's task and the task chained from it end cancelled, and the
    // continuation never ran.
    EXPECT_EQ(outcomeOf(continued), TaskOutcome::Cancelled);
    EXPECT_EQ(outcomeOf(next), TaskOutcome::Cancelled);
}

// Whether the queue is gone before the task finishes, or goes with the continuation still waiting in
// it, the continuation's task ends cancelled rather than never.
TEST(Task, AContinuationWhoseQueueIsGoneEndsCancelled)
{
    bool ran = false;
    auto record = [&](const QFuture<int> &) { ran = true; };

    TaskCompletionSource<int> source;
    QFuture<void> afterQueueWent;
    {
        OperationQueue queue;
        // The queue is destroyed here, before the source has finished.
        afterQueueWent = continueWith(source.task(), TaskExecutor::operationQueue(&queue), record);
    }
    source.setResult(1);
    // Checked without waiting: with no queue left, the continuation's task is finished as soon as
    // the source is.
    ASSERT_TRUE(afterQueueWent.isFinished());
    EXPECT_EQ(outcomeOf(afterQueueWent), TaskOutcome::Cancelled);

    QFuture<void> waitingInQueue;
    // Shared: the operation holding the slot may still be running after the queue and this test are gone.
    auto release = std::make_shared<std::binary_semaphore>(0);
    {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        // Captures the shared pointer by value so that the operation keeps the semaphore alive.
        queue.addOperation([release] { release->acquire(); }); // holds the queue's only slot
        waitingInQueue = continueWith(taskWithResult(1), TaskExecutor::operationQueue(&queue), record);
    }
    // Released after the queue's scope has ended, letting the blocked operation finish.
    release->release();
    ASSERT_TRUE(testsupport::waitFor([&] { return waitingInQueue.isFinished(); }));
    EXPECT_EQ(outcomeOf(waitingInQueue), TaskOutcome::Cancelled);
    EXPECT_FALSE(ran);
}

// A task keeps one continuation: a second one takes the place of the first, which then sees a
// cancelled task at once instead of running with a task that has not finished.
TEST(Task, ASecondContinuationTakesThePlaceOfTheFirst)
{
    TaskCompletionSource<int> source;
    // Counts calls that saw a task not yet finished; the test expects none.
    std::atomic<int> ranUnfinished{0};
    auto doubled = [&](const QFuture<int> &finished) {
        if (!finished.isFinished()) {
            ++ranUnfinished;
            return -1;
        }
        if (outcomeOf(finished) == TaskOutcome::Cancelled)
            return 0;
        return finished.result() * 2;
    };
    // Immediate executor: the continuation runs on whichever thread finishes the task, with no
    // queue in between.
    auto first = continueWith(source.task(), TaskExecutor::immediate(), doubled);
    // Replaces the first continuation, which then runs at once with a cancelled task and answers
    // 0, while this one keeps waiting.
    auto second = continueWith(source.task(), TaskExecutor::immediate(), doubled);
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.result(), 0);
    EXPECT_FALSE(second.isFinished());

    // Because the executor is immediate, setResult runs the second continuation before it returns,
    // so 21 becomes 42 without any waiting.
    source.setResult(21);
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(second.result(), 42);
    EXPECT_EQ(ranUnfinished.load(), 0);
}

TEST(Task, CollectingTasksTable)
{
    // A list used as a single result, so the collected list holds one element, QVariant(list),
    // rather than the list's items.
    const QVariantList list{1, 2};
    struct Case
    {
        const char *name;
        QList<QFuture<QVariant>> tasks;
        TaskOutcome outcome;
        std::function<void(const QFuture<std::optional<QList<QVariant>>> &)> check;
    };
    // From these cases the collected outcome ranks cancelled above exception, exception above
    // error, and error above result; null results are dropped, and an empty collection yields no
    // list at all.
    const Case cases[] = {
        {"nothing collected is nil",
         {},
         TaskOutcome::Result,
         [](const auto &t) { EXPECT_FALSE(t.result().has_value()); }},
        {"nil results are dropped",
         {resultTask(list), resultTask(QVariant())},
         TaskOutcome::Result,
         [&](const auto &t) { EXPECT_EQ(*t.result(), QList<QVariant>{QVariant(list)}); }},
        {"results in the order of the tasks",
         {resultTask(1), resultTask(2), resultTask(3)},
         TaskOutcome::Result,
         [](const auto &t) {
             EXPECT_EQ(*t.result(), (QList<QVariant>{1, 2, 3}));
         }},
        {"cancelled beats failure",
         {errorTask(kFirst), cancelledTask<QVariant>(), exceptionTask(QStringLiteral("x"))},
         TaskOutcome::Cancelled,
         [](const auto &) {}},
        {"one error is the error",
         {resultTask(1), errorTask(kFirst)},
         TaskOutcome::Error,
         [](const auto &t) { EXPECT_EQ(errorOf(t), kFirst); }},
        {"several errors are one with \"errors\"",
         {errorTask(kFirst), resultTask(1), errorTask(kSecond)},
         TaskOutcome::Error,
         [](const auto &t) {
             // Several errors become one error in the task domain with the multiple-errors code,
             // keeping each original error in task order under kTaskErrorsKey.
             const Error error = errorOf(t);
             EXPECT_EQ(error.domain, kTaskErrorDomain);
             EXPECT_EQ(error.code, kTaskMultipleErrorsCode);
             const QVariantList errors = error.userInfo.value(kTaskErrorsKey).toList();
             ASSERT_EQ(errors.size(), 2);
             EXPECT_EQ(errors[0].value<Error>(), kFirst);
             EXPECT_EQ(errors[1].value<Error>(), kSecond);
         }},
        {"an exception beats errors",
         {errorTask(kFirst), exceptionTask(QStringLiteral("only"))},
         TaskOutcome::Exception,
         [](const auto &t) {
             try {
                 std::rethrow_exception(exceptionOf(t));
             } catch (const Exception &e) {
                 EXPECT_EQ(e.reason(), QStringLiteral("only"));
             }
         }},
        {"several exceptions are one with \"exceptions\"",
         {exceptionTask(QStringLiteral("a")), exceptionTask(QStringLiteral("b"))},
         TaskOutcome::Exception,
         [](const auto &t) {
             try {
                 std::rethrow_exception(exceptionOf(t));
             } catch (const Exception &e) {
                 EXPECT_EQ(e.name(), kTaskMultipleExceptionsName);
                 EXPECT_EQ(e.reason(), QStringLiteral("There were multiple exceptions."));
                 EXPECT_EQ(e.userInfo().value(kTaskExceptionsKey).toList().size(), 2);
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every task in the table has already finished, so the collection is expected to finish
        // right away, with no waiting.
        auto collected = taskForCollectingResultOfAllTasks(c.tasks);
        ASSERT_TRUE(collected.isFinished());
        EXPECT_EQ(outcomeOf(collected), c.outcome);
        c.check(collected);
    }
}

TEST(Task, ACollectionFinishesOnlyWithItsLastTask)
{
    TaskCompletionSource<QVariant> late;
    // errorTask has already failed, but the collection must still wait for the late task before
    // finishing.
    auto collected =
        taskForCollectingResultOfAllTasks(QList<QFuture<QVariant>>{errorTask(kFirst), late.task()});
    EXPECT_FALSE(collected.isFinished());
    QThread *finisher = QThread::create([late] { late.setResult(QVariant(5)); });
    finisher->start();
    ASSERT_TRUE(testsupport::waitFor([&] { return collected.isFinished(); }));
    // The finisher thread is waited for before it is deleted, because Qt does not allow destroying
    // a QThread that is still running.
    finisher->wait();
    delete finisher;
    // The late success does not override the earlier failure; the collection ends with kFirst.
    EXPECT_EQ(errorOf(collected), kFirst);
}
