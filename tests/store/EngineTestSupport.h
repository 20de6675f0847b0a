// Shared pieces of the connection, transaction, read and write tests: a store of text values whose
// decoding is counted, and a spy extension that records every hook call.
#pragma once

#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "common/TestSupport.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Value.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace storetest {

// Waits for `semaphore` long enough for anything but a fault: a lock protocol fault shows as a
// failed wait instead of a hang.
inline bool arrives(platform::DispatchSemaphore &semaphore)
{
    return semaphore.wait(std::chrono::seconds(10));
}

// A boxed text.
platform::ObjectPtr text(const QString &value);
// The text of a boxed text, "(null)" for none.
QString textOf(const platform::ObjectPtr &object);

// Opens a store of boxed texts (stored as their UTF-8 bytes) whose decodings are counted.
struct TextStore
{
    explicit TextStore(const QString &path, const VeskDatabaseOptions &options = {},
                       VeskDatabaseSanitizer objectSanitizer = {},
                       VeskDatabaseSanitizer metadataSanitizer = {});
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
};

// Records every hook call as one line, e.g. "insert c/k 3" or "removeMany c [a,b] [1,2]".
class SpyExtension : public VeskDatabaseExtension
{
public:
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;

    void record(const QString &line);
    QStringList takeCalls();

    // Makes every transaction object's commit step throw.
    std::atomic<bool> throwOnCommit{false};

private:
    std::mutex m_mutex;
    QStringList m_calls;
};

} // namespace storetest
