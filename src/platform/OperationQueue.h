// Runs operations on worker threads, in the order they were added, at most
// maxConcurrentOperationCount() at a time (by default as many as the machine has cores).
//
// operationCount() counts the operations added and not yet finished, running or waiting;
// operationCountChanged() is emitted once for every change of it, in order, from the thread that
// changed it (connect with a queued connection to touch widgets). A receiver connected directly must
// not wait for an operation of the same queue to finish: that finish waits for the emission.
//
// Destroying the queue cancels its operations and forgets them: waiting ones are never started and
// running ones finish on their own without reporting back.
#pragma once

#include "platform/Operation.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace platform {

namespace operation_detail {
struct QueueState;
}

class OperationQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(QObject *parent = nullptr);
    ~OperationQueue() override;

    // Adding an operation that is already in a queue, or finished, is a programming error and throws
    // platform::Exception.
    void addOperation(OperationPtr operation);
    // Wraps `block` in a BlockOperation and adds it.
    OperationPtr addOperation(std::function<void()> block);

    // The operations added and not yet finished, in the order they were added.
    QList<OperationPtr> operations() const;
    int operationCount() const;
    void cancelAllOperations();

    // kDefaultMaxConcurrentOperationCount means the number of cores. Values below 1 other than that one
    // are treated as 1.
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

Q_SIGNALS:
    void operationCountChanged(int count);

private:
    std::shared_ptr<operation_detail::QueueState> m_state;
};

} // namespace platform
