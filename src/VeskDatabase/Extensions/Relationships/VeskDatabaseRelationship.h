// The relationship extension: named, directed edges between stored rows, or from a stored row to a
// file, kept in one table of the store file ("relationship_<registered name>"), with delete rules
// applied when a read-write transaction commits:
//
//     database->registerExtension(std::make_shared<VeskDatabaseRelationship>(),
//                                 QStringLiteral("relationship"));
//
// Objects that implement VeskDatabaseRelationshipNode declare their own edges each time they are
// written; VeskDatabaseRelationshipTransaction (reached with ext() and the registered name) adds and
// removes edges by hand and answers questions about edges. During a read-write transaction the
// extension only records what changed; before the COMMIT it writes the edge rows and applies the
// rules, removing or telling the rows at the other end of edges that lost an end, and once the
// COMMIT has succeeded it removes the files its rules name, on its own serial queue.
//
// Only one relationship extension may be registered with a database at a time.
#pragma once

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipOptions.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "platform/DispatchQueue.h"

#include <QSet>

#include <memory>
#include <mutex>

class VeskDatabaseRelationship : public VeskDatabaseExtension
{
    VESK_EXTENSION_CLASS(VeskDatabaseRelationship)

public:
    // `version` is the caller's version of its edge declarations: registering with another one
    // rebuilds every declared edge from the stored objects (edges added by hand stay).
    explicit VeskDatabaseRelationship(int version = 0,
                                      const VeskDatabaseRelationshipOptions &options = {});
    ~VeskDatabaseRelationship() override;

    int version() const { return m_version; }
    const VeskDatabaseRelationshipOptions &options() const { return m_options; }

    // The table under the registered name; null while unregistered.
    QString tableName() const;
    // The serial queue "VeskDatabaseRelationship.fileManager" that removes files, made on first use.
    platform::DispatchQueuePtr fileManagerQueue() const;

    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &database,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered) override;
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;

    static QString tableNameForRegisteredName(const QString &registeredName);
    static void dropTablesForRegisteredName(const QString &registeredName,
                                            VeskDatabaseReadWriteTransaction &transaction);

    // Queues the removal of `paths` on the file queue; a path that cannot be removed is logged and
    // left. Directories are never removed with their contents.
    void removeFilesAfterCommit(QSet<QString> paths) const;

private:
    const int m_version;
    const VeskDatabaseRelationshipOptions m_options;
    mutable std::once_flag m_fileManagerQueueOnce;
    mutable platform::DispatchQueuePtr m_fileManagerQueue;
};
