// Extension registration on the database: the checks, the registration connection whose
// read-write transactions register and unregister, and what is registered as of the newest commit.
#include "VeskDatabase/VeskDatabasePrivate.h"

#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"
#include "VeskDatabase/VeskDatabaseExtension.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace {

// The name given to the connection that registrationConnection makes.
const QString kRegistrationConnectionName = QStringLiteral("VeskDatabase_extensionRegistrationConnection");

} // namespace

// A registration waits for the write queue and then for readers that have not read yet: from
// inside a transaction or a registration of this database it would wait for itself.
bool VeskDatabase::mayWaitForRegistration(const char *what) const
{
    // Only transactions whose connection belongs to this very database count; a running
    // transaction of another database does not stop the wait.
    const bool inside = std::any_of(veskRunningTransactions().begin(), veskRunningTransactions().end(),
                                    [this](const VeskRunningTransaction &running) {
                                        return running.connection->database().get() == this;
                                    });
    // Off both queues and outside every transaction of this database, the caller may block.
    // Otherwise the error is logged and nothing is waited for.
    if (!inside && !isOnWriteQueue() && !isOnSnapshotQueue())
        return true;
    VESK_DATABASE_LOG_ERROR(QStringLiteral("Error %1 extension: called from inside a transaction block or an "
                                           "extension callback of this database; use the asynchronous form")
                                .arg(QLatin1String(what)));
    return false;
}

bool VeskDatabase::registerExtension(const std::shared_ptr<VeskDatabaseExtension> &extension,
                                     const QString &name)
{
    if (!mayWaitForRegistration("registering"))
        return false;
    // The checks and the registration run as one block on the write queue, and the caller blocks
    // until that block's answer returns.
    return m_writeQueue->sync([&] { return _registerExtension(extension, name); });
}

void VeskDatabase::asyncRegisterExtension(const std::shared_ptr<VeskDatabaseExtension> &extension,
                                          const QString &name, std::function<void(bool ready)> completion,
                                          platform::DispatchQueuePtr completionQueue)
{
    // The block holds the database through shared_from_this until it has run, so the database must
    // already be owned by a shared_ptr.
    m_writeQueue->async([self = shared_from_this(), extension, name, completion = std::move(completion),
                         completionQueue = std::move(completionQueue)] {
        // False until the registration returns, so a registration that throws reports false.
        bool ready = false;
        // An extension that throws has nobody to reach here; its caller still hears the answer.
        VeskScopeExit complete([&] {
            if (completion)
                (completionQueue ? completionQueue : platform::DispatchQueue::main())
                    ->async([completion, ready] { completion(ready); });
        });
        ready = self->_registerExtension(extension, name);
    });
}

void VeskDatabase::unregisterExtension(const QString &name)
{
    if (!mayWaitForRegistration("unregistering"))
        return;
    m_writeQueue->sync([&] { _unregisterExtension(name); });
}

void VeskDatabase::asyncUnregisterExtension(const QString &name, platform::DispatchBlock completion,
                                            platform::DispatchQueuePtr completionQueue)
{
    // No result comes back: the completion is posted once the unregistration block ends, whatever
    // happened inside it.
    m_writeQueue->async([self = shared_from_this(), name, completion = std::move(completion),
                         completionQueue = std::move(completionQueue)] {
        VeskScopeExit complete([&] {
            if (completion)
                (completionQueue ? completionQueue : platform::DispatchQueue::main())->async(completion);
        });
        self->_unregisterExtension(name);
    });
}

bool VeskDatabase::_registerExtension(const std::shared_ptr<VeskDatabaseExtension> &extension,
                                      const QString &name)
{
    // Reached only through the write queue, where registrationConnection asserts the same.
    assert(isOnWriteQueue());
    if (!extension) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error registering extension: extension parameter is nil"));
        return false;
    }
    if (name.isEmpty()) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Error registering extension: extensionName parameter is nil or empty string"));
        return false;
    }
    // A non-empty registeredName means the object is already registered, under this name or
    // another, and it is refused either way.
    if (!extension->registeredName().isEmpty()) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Error registering extension: extension is already registered"));
        return false;
    }
    // One copy of the registered set, taken through the snapshot queue, serves both the name check
    // and the extension's own support check.
    const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> registered = registeredExtensions();
    if (registered.contains(name)) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Error registering extension: extensionName(%1) already registered").arg(name));
        return false;
    }
    // The extension sees the database and the extensions already registered, so it may refuse a
    // setup or a set of companions it cannot work with.
    if (!extension->supportsDatabase(shared_from_this(), registered)) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Error registering extension: extension doesn't database type or configuration"));
        return false;
    }
    // The registration connection's result is the answer both the synchronous and the asynchronous
    // callers receive.
    return registrationConnection()->registerExtension(extension, name);
}

void VeskDatabase::_unregisterExtension(const QString &name)
{
    assert(isOnWriteQueue());
    if (name.isEmpty()) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Error unregistering extension: extensionName parameter is nil or empty string"));
        return;
    }
    // A non-empty name goes straight to the registration connection, with no lookup in the
    // registered set first.
    registrationConnection()->unregisterExtension(name);
}

// The connection is let go a fixed time after it was made, not after its last use; the release
// holds the database until it has run.
const std::shared_ptr<VeskDatabaseConnection> &VeskDatabase::registrationConnection()
{
    assert(isOnWriteQueue());
    if (m_registrationConnection)
        return m_registrationConnection;
    m_registrationConnection = newConnection();
    m_registrationConnection->setName(kRegistrationConnectionName);
    // Each new connection gets a new number. A release scheduled for generation 1 that fires after
    // generation 2 was made sees 1 != 2 and leaves the newer connection alone.
    const quint64 generation = ++m_registrationConnectionGeneration;
    // The delay comes from the lifetime read now, so a later setRegistrationConnectionLifetime
    // affects only connections made after it. Zero, negative and NaN lifetimes give a zero delay.
    m_writeQueue->after(
        veskLifetimeDelay(m_registrationConnectionLifetime.load()),
        [self = shared_from_this(), generation] {
            // Runs on the write queue, like every other use of the connection here.
            if (self->m_registrationConnectionGeneration == generation)
                self->m_registrationConnection.reset();
        });
    // This is a reference to the member, and the timer's reset empties it, so callers use it
    // within the current write-queue block.
    return m_registrationConnection;
}

double VeskDatabase::registrationConnectionLifetime() const
{
    // Atomic, so the lifetime may be read and set from any thread.
    return m_registrationConnectionLifetime.load();
}

void VeskDatabase::setRegistrationConnectionLifetime(double seconds)
{
    m_registrationConnectionLifetime.store(seconds);
}

// ---- what is registered

template <class F> auto VeskDatabase::onSnapshotQueue(F &&f) const
{
    // Already on the snapshot queue the function runs inline, because a sync onto the queue it
    // runs on would wait for itself.
    if (isOnSnapshotQueue())
        return f();
    // Elsewhere it runs as a block on the snapshot queue. Each accessor below returns a copy taken
    // there, not a view that later changes.
    return m_snapshotQueue->sync(std::forward<F>(f));
}

std::shared_ptr<VeskDatabaseExtension> VeskDatabase::registeredExtension(const QString &name) const
{
    return onSnapshotQueue([&] { return m_registeredExtensions.value(name); });
}

QHash<QString, std::shared_ptr<VeskDatabaseExtension>> VeskDatabase::registeredExtensions() const
{
    return onSnapshotQueue([&] { return m_registeredExtensions; });
}

QStringList VeskDatabase::extensionsOrder() const
{
    return onSnapshotQueue([&] { return m_extensionsOrder; });
}

QHash<QString, QSet<QString>> VeskDatabase::extensionDependencies() const
{
    return onSnapshotQueue([&] { return m_extensionDependencies; });
}

QHash<QString, std::shared_ptr<VeskMemoryTable>> VeskDatabase::registeredTables() const
{
    return onSnapshotQueue([&] { return m_registeredTables; });
}

QStringList VeskDatabase::takePreviouslyRegisteredExtensionNames()
{
    // A lock-free first look: once the names were taken, callers get an empty list without a trip
    // to the snapshot queue.
    if (!m_previouslyRegisteredExtensionNamesPending.load(std::memory_order_acquire))
        return {};
    return onSnapshotQueue([&] {
        // The exchange runs on the snapshot queue, so only one caller takes the names. A second
        // caller that passed the first look gets an empty list.
        if (!m_previouslyRegisteredExtensionNamesPending.exchange(false))
            return QStringList();
        // The list is copied, not cleared; only the flag marks it as taken.
        return m_previouslyRegisteredExtensionNames;
    });
}
