/*
 * Out-of-line parts of the task helpers. It builds the text TaskError reports and a finished void
 * task. It also sets where a TaskExecutor runs a block. The rest logs a displaced continuation and
 * packs collected exceptions or errors into QVariant lists for the user info of a collection's
 * failure.
 */
#include "platform/Task.h"

#include "platform/BlockOperation.h"
#include "platform/Logging.h"
#include "platform/OperationQueue.h"

namespace platform {

TaskError::TaskError(Error error) : m_error(std::move(error))
{
    // Built once here so that what() can return a pointer that stays valid as long as the
    // exception lives.
    m_what = QStringLiteral("%1 %2: %3")
                 .arg(m_error.domain)
                 .arg(m_error.code)
                 .arg(m_error.localizedDescription())
                 .toStdString();
}

QFuture<void> taskWithResult()
{
    TaskCompletionSource<void> source;
    source.setResult();
    return source.task();
}

TaskExecutor TaskExecutor::operationQueue(OperationQueue *queue)
{
    TaskExecutor executor;
    // A QPointer becomes null when the queue is destroyed, which execute() checks.
    executor.m_queue = queue;
    executor.m_onQueue = true;
    return executor;
}

void TaskExecutor::execute(std::function<void()> block) const
{
    if (!m_onQueue) {
        block();
        return;
    }
    // With the queue gone the block is dropped unrun; in continueWith its CancelGuard then cancels
    // the continuation's task.
    if (OperationQueue *queue = m_queue.data())
        queue->addOperation(BlockOperation::create(std::move(block)));
}

namespace task_detail {

void reportDisplacedContinuation()
{
    TW_LOG_ERROR(QStringLiteral("A task was given a second continuation before it finished; the first one "
                                "ends cancelled"));
}

QVariantList exceptionList(const QList<std::exception_ptr> &exceptions)
{
    QVariantList list;
    for (const auto &exception : exceptions)
        list.append(QVariant::fromValue(exception));
    return list;
}

QVariantList errorList(const QList<Error> &errors)
{
    QVariantList list;
    for (const auto &error : errors)
        list.append(QVariant::fromValue(error));
    return list;
}

} // namespace task_detail

} // namespace platform
