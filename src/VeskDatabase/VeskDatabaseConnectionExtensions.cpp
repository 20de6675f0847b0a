// A connection's part of extension registration: the registration and unregistration
// transactions (run on the database's registration connection), the class record in "vesk2", the
// connection's registration records, and the drop of extensions an earlier run left in the file.
#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"

#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "VeskDatabase/VeskMemoryTable.h"
#include "platform/ClassRegistry.h"

#include <cassert>

namespace {

// The key under which each registered name's class name is stored; the next registration of that
// name compares the stored value with its own class.
const QString kClassKey = QStringLiteral("class");

// Used only for log text, so that a name with no class record prints a visible marker instead of
// an empty argument.
QString orNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("(null)") : text;
}

} // namespace

// Succeeds only if the extension gives a connection and a read-write transaction, createIfNeeded
// succeeds, and the commit is not rolled back. Every other outcome, including a thrown exception,
// leaves the extension with no name and the connection's registration maps copied back from the
// database's.
bool VeskDatabaseConnection::registerExtension(const std::shared_ptr<VeskDatabaseExtension> &extension,
                                               const QString &name)
{
    return onQueue([&] {
        // Extension code running here holds the write queue, like a read-write block.
        const VeskRunningTransactionScope running(this, true);
        VeskDatabaseReadWriteTransaction transaction(this);
        bool registered = false;
        // Runs on every exit, including the early return and a rethrow, so the changed flag is
        // always false again once the block ends.
        VeskScopeExit cleanUp([&] {
            if (!registered) {
                extension->setRegisteredName(QString());
                restoreRegisteredExtensions();
            }
            m_registeredExtensionsChanged = false;
        });

        bool ready = false;
        try {
            if (!preReadWriteTransaction(transaction))
                return false;
            // The name is set before the extension's connection is made; cleanUp clears it again
            // if registration does not succeed.
            extension->setRegisteredName(name);
            const auto extensionConnection = extension->newConnection(shared_from_this());
            const auto extensionTransaction =
                extensionConnection ? extensionConnection->newReadWriteTransaction(transaction) : nullptr;
            // Called before createIfNeeded, so tables of another class recorded under this name
            // are dropped in the same transaction before the new class creates its own, and a
            // rollback restores both.
            const bool needsClassValue = willRegisterExtension(extension, name, transaction);
            ready = extensionTransaction && extensionTransaction->createIfNeeded();
            if (ready) {
                // The in-memory maps change only after createIfNeeded succeeded; if the commit
                // then fails, cleanUp replaces them with the database's copy.
                didRegisterExtension(extension, name, transaction, needsClassValue);
                addRegisteredExtensionConnection(extensionConnection, name);
                transaction.addRegisteredExtensionTransaction(extensionTransaction, name);
            } else {
                // Undoes the class record, any dropped tables and whatever createIfNeeded wrote.
                transaction.rollback();
            }
        } catch (...) {
            // Ends the transaction before the exception leaves the block, so the write lock taken
            // by preReadWriteTransaction is released; cleanUp then restores the maps.
            transaction.rollback();
            postReadWriteTransaction(transaction);
            throw;
        }
        postReadWriteTransaction(transaction);
        // A failed COMMIT rolls the transaction back too.
        registered = ready && !transaction.isRolledBack();
        return registered;
    });
}

// Returns whether the class record must be written. No record: true. Same class: false. A previous
// class name: true, and nothing is dropped. Example: recorded "A", new class "B" whose
// previousClassNames holds "A" gives true with tables kept. Any other recorded class gives true
// after trying to drop that class's tables.
bool VeskDatabaseConnection::willRegisterExtension(const std::shared_ptr<VeskDatabaseExtension> &extension,
                                                   const QString &name,
                                                   VeskDatabaseReadWriteTransaction &transaction)
{
    const QString className = extension->className();
    const QString recorded = transaction.stringValueForKey(kClassKey, name);
    if (recorded.isNull())
        return true;
    if (recorded == className)
        return false;
    // An older version of the same extension: its tables and settings carry over.
    if (extension->extensionClass().previousClassNames.contains(recorded))
        return true;

    VESK_CONNECTION_LOG_WARN(QStringLiteral("Dropping tables for previously registered extension with "
                                            "name(%1), class(%2) for new class(%3)")
                                 .arg(name, recorded, className));
    // Only a class found among extension classes can drop its tables and values; a name the
    // platform registry knows but that is not an extension class, or an unknown name, is only
    // logged, and the new record still replaces it.
    if (const auto recordedClass = VeskDatabaseExtensionClass::classNamed(recorded)) {
        if (recordedClass->dropTablesForRegisteredName)
            recordedClass->dropTablesForRegisteredName(name, transaction);
        transaction.removeAllValuesForExtension(name);
    } else if (platform::ClassRegistry::contains(recorded)) {
        VESK_CONNECTION_LOG_ERROR(QStringLiteral("Unable to drop tables for previously registered extension "
                                                 "with name(%1), invalid class(%2)")
                                      .arg(name, recorded));
    } else {
        VESK_CONNECTION_LOG_ERROR(QStringLiteral("Unable to drop tables for previously registered extension "
                                                 "with name(%1), unknown class(%2)")
                                      .arg(name, recorded));
    }
    return true;
}

void VeskDatabaseConnection::didRegisterExtension(const std::shared_ptr<VeskDatabaseExtension> &extension,
                                                  const QString &name,
                                                  VeskDatabaseReadWriteTransaction &transaction,
                                                  bool needsClassValue)
{
    // A later unregistration in this run finds the class by the name it wrote.
    VeskDatabaseExtensionClass::registerClass(extension->extensionClass());
    // Skipped when the same class is already recorded, so re-registering writes nothing to the
    // class record.
    if (needsClassValue)
        transaction.setStringValue(extension->className(), kClassKey, name);
    m_registeredExtensions.insert(name, extension);
    m_extensionsOrder.append(name);
    m_extensionDependencies.insert(name, extension->dependencies());
    m_extensionsReady = false;
    // While set, dropUnregisteredExtensions does nothing; cleanUp in the calling block clears it
    // again.
    m_registeredExtensionsChanged = true;
}

// Unregisters the name and, in the same transaction, every extension that depends on it directly
// or through others. The names of those unregistered are cleared only if the commit is not rolled
// back.
void VeskDatabaseConnection::unregisterExtension(const QString &name)
{
    onQueue([&] {
        const VeskRunningTransactionScope running(this, true);
        VeskDatabaseReadWriteTransaction transaction(this);
        std::vector<std::shared_ptr<VeskDatabaseExtension>> unregistered;
        bool committed = false;
        VeskScopeExit cleanUp([&] {
            // Names are cleared only once the file agrees; an extension left in the records keeps
            // its name, so its settings never fall through to the store's own rows.
            if (committed) {
                for (const auto &extension : unregistered)
                    extension->setRegisteredName(QString());
            } else {
                restoreRegisteredExtensions();
            }
            m_registeredExtensionsChanged = false;
        });

        // The extension is fetched first because _unregisterExtension removes it from
        // m_registeredExtensions.
        auto unregisterOne = [&](const QString &one) {
            const auto extension = m_registeredExtensions.value(one);
            if (_unregisterExtension(one, transaction) && extension)
                unregistered.push_back(extension);
        };
        try {
            if (!preReadWriteTransaction(transaction))
                return;
            // Dependants are searched even when this name itself could not be unregistered.
            unregisterOne(name);
            // Dependants, depth first. A dependant that cannot be unregistered stays in the records;
            // the visited set keeps the search from finding it (or a cycle) again.
            QStringList stack{name};
            QSet<QString> visited{name};
            // Example: dependencies {B:{A}, C:{B}, D:{A}}, unregistering A. Stack [A] finds B,
            // then [A,B] finds C, [A,B,C] finds nothing and pops, then B pops, then A finds D. All
            // three are unregistered, in an order set by the hash's iteration.
            while (!stack.isEmpty()) {
                const QString top = stack.last();
                QString dependant;
                // The loop breaks before unregisterOne changes m_extensionDependencies, so the
                // iterator is never used after the map is modified.
                for (auto it = m_extensionDependencies.cbegin(); it != m_extensionDependencies.cend(); ++it) {
                    if (!visited.contains(it.key()) && it.value().contains(top)) {
                        dependant = it.key();
                        break;
                    }
                }
                if (dependant.isNull()) {
                    stack.removeLast();
                    continue;
                }
                visited.insert(dependant);
                unregisterOne(dependant);
                stack.append(dependant);
            }
        } catch (...) {
            transaction.rollback();
            postReadWriteTransaction(transaction);
            throw;
        }
        postReadWriteTransaction(transaction);
        committed = !transaction.isRolledBack();
    });
}

// Returns false, touching neither the file nor the maps, when no class record exists or the
// recorded class is not an extension class. Otherwise it drops that class's tables and values and
// removes the name from the maps, the extension connections and the transaction's extension
// transactions.
bool VeskDatabaseConnection::_unregisterExtension(const QString &name,
                                                  VeskDatabaseReadWriteTransaction &transaction)
{
    const QString className = transaction.stringValueForKey(kClassKey, name);
    std::optional<VeskDatabaseExtensionClass> extensionClass;
    if (className.isNull()) {
        VESK_CONNECTION_LOG_WARN(
            QStringLiteral("Unable to unregister extension(%1). Doesn't appear to be registered.").arg(name));
    } else {
        extensionClass = VeskDatabaseExtensionClass::classNamed(className);
        if (!extensionClass && !platform::ClassRegistry::contains(className))
            VESK_CONNECTION_LOG_ERROR(
                QStringLiteral("Unable to unregister extension(%1) with unknown class(%2)")
                    .arg(name, className));
    }
    // Also reached when there is no record, so that case logs both the warning and this error,
    // with orNull standing in for the missing class.
    if (!extensionClass) {
        VESK_CONNECTION_LOG_ERROR(QStringLiteral("Unable to unregister extension(%1) with improper class(%2)")
                                      .arg(name, orNull(className)));
        return false;
    }

    if (extensionClass->dropTablesForRegisteredName)
        extensionClass->dropTablesForRegisteredName(name, transaction);
    transaction.removeAllValuesForExtension(name);
    didUnregisterExtension(name);
    removeRegisteredExtensionConnection(name);
    transaction.removeRegisteredExtensionTransaction(name);
    return true;
}

void VeskDatabaseConnection::didUnregisterExtension(const QString &name)
{
    // Names passed from dropUnregisteredExtensions are never in the map, so for them the changed
    // flag and ready state stay as they were.
    if (!m_registeredExtensions.contains(name))
        return;
    m_registeredExtensions.remove(name);
    m_extensionsOrder.removeAll(name);
    m_extensionDependencies.remove(name);
    m_extensionsReady = false;
    m_registeredExtensionsChanged = true;
}

void VeskDatabaseConnection::addRegisteredExtensionConnection(
    const std::shared_ptr<VeskDatabaseExtensionConnection> &extension, const QString &name)
{
    m_extensions.insert(name, extension);
}

void VeskDatabaseConnection::removeRegisteredExtensionConnection(const QString &name)
{
    m_extensions.remove(name);
}

// The three maps are read in one snapshot-queue block so they match one another; adopting them
// happens outside it.
void VeskDatabaseConnection::restoreRegisteredExtensions()
{
    QHash<QString, std::shared_ptr<VeskDatabaseExtension>> extensions;
    QStringList order;
    QHash<QString, QSet<QString>> dependencies;
    m_database->m_snapshotQueue->sync([&] {
        extensions = m_database->m_registeredExtensions;
        order = m_database->m_extensionsOrder;
        dependencies = m_database->m_extensionDependencies;
    });
    adoptRegisteredExtensions(extensions, order, dependencies);
}

// Extension connections whose names are no longer registered are erased. Example: database {A,B},
// connections for A, B and C; C is erased and 2 == 2 makes the connection ready. With only A's
// connection, 1 != 2 leaves it not ready.
void VeskDatabaseConnection::adoptRegisteredExtensions(
    const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &extensions, const QStringList &order,
    const QHash<QString, QSet<QString>> &dependencies)
{
    m_registeredExtensions = extensions;
    m_extensionsOrder = order;
    m_extensionDependencies = dependencies;
    for (auto it = m_extensions.begin(); it != m_extensions.end();) {
        if (!m_registeredExtensions.contains(it.key()))
            it = m_extensions.erase(it);
        else
            ++it;
    }
    m_extensionsReady = m_extensions.size() == m_registeredExtensions.size();
}

// Drops, in the given transaction, extensions that the database reports as registered before but
// that this connection has not registered. Skipped while a registration or unregistration of this
// connection has changed the maps.
void VeskDatabaseConnection::dropUnregisteredExtensions(VeskDatabaseReadWriteTransaction &transaction)
{
    if (m_registeredExtensionsChanged)
        return;
    const QStringList names = m_database->takePreviouslyRegisteredExtensionNames();
    for (const QString &name : names) {
        if (!m_registeredExtensions.contains(name))
            _unregisterExtension(name, transaction);
    }
}

// ---- memory tables

bool VeskDatabaseConnection::registerTable(const std::shared_ptr<VeskMemoryTable> &table, const QString &name)
{
    // A null table or a name already in use is refused, so the first table registered under a name
    // stays.
    return onQueue([&] {
        if (!table || m_registeredTables.contains(name))
            return false;
        m_registeredTables.insert(name, table);
        m_registeredTablesChanged = true;
        return true;
    });
}

void VeskDatabaseConnection::unregisterTableWithName(const QString &name)
{
    onQueue([&] {
        // The changed flag is set only when a table was actually removed.
        if (m_registeredTables.remove(name) > 0)
            m_registeredTablesChanged = true;
    });
}

QHash<QString, std::shared_ptr<VeskMemoryTable>> VeskDatabaseConnection::registeredTables() const
{
    // Returns a copy made on the queue, so the caller can iterate it without the queue.
    return onQueue([&] { return m_registeredTables; });
}

// The file is checkpointed only when that pays; the tables' pruning is cheap and bounds their
// memory, so it runs every time.
void VeskDatabaseConnection::checkpointFrom(quint64 snapshot)
{
    if (m_database->checkpointPays())
        m_database->asyncCheckpoint(snapshot);
    // Each registered table is handed the same snapshot as the file's checkpoint.
    for (const auto &table : std::as_const(m_registeredTables))
        table->asyncCheckpoint(snapshot);
}
