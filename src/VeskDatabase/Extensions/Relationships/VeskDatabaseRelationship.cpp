#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipConnection.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipEdge.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipPrivate.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <QFile>

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

VESK_REGISTER_EXTENSION_CLASS(VeskDatabaseRelationship)

using namespace veskrelationship;

VeskDatabaseRelationship::VeskDatabaseRelationship(int version,
                                                   const VeskDatabaseRelationshipOptions &options)
    : m_version(version), m_options(options)
{
}

VeskDatabaseRelationship::~VeskDatabaseRelationship() = default;

QString VeskDatabaseRelationship::tableName() const
{
    const QString name = registeredName();
    return name.isEmpty() ? QString() : tableNameForRegisteredName(name);
}

QString VeskDatabaseRelationship::tableNameForRegisteredName(const QString &registeredName)
{
    return QStringLiteral("relationship_") + registeredName;
}

platform::DispatchQueuePtr VeskDatabaseRelationship::fileManagerQueue() const
{
    std::call_once(m_fileManagerQueueOnce, [this] {
        m_fileManagerQueue =
            platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabaseRelationship.fileManager"));
    });
    return m_fileManagerQueue;
}

bool VeskDatabaseRelationship::supportsDatabase(
    const std::shared_ptr<VeskDatabase> &,
    const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered)
{
    for (const auto &extension : registered) {
        // The table's index names ("name", "src", "dst") are one namespace for the whole file.
        if (std::dynamic_pointer_cast<VeskDatabaseRelationship>(extension)) {
            VESK_RELATIONSHIP_LOG_WARN(
                kExtensionUnit,
                QStringLiteral("Only 1 VeskDatabaseRelationship instance is supported at a time"));
            return false;
        }
    }
    return true;
}

std::shared_ptr<VeskDatabaseExtensionConnection>
VeskDatabaseRelationship::newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    return std::make_shared<VeskDatabaseRelationshipConnection>(
        std::static_pointer_cast<VeskDatabaseRelationship>(shared_from_this()), connection);
}

void VeskDatabaseRelationship::dropTablesForRegisteredName(const QString &registeredName,
                                                           VeskDatabaseReadWriteTransaction &transaction)
{
    sqlite3 *db = transaction.connection()->db();
    const QString table = tableNameForRegisteredName(registeredName);
    const QByteArray sql =
        (QStringLiteral("DROP TABLE IF EXISTS ") + veskQuotedIdentifier(table) + QLatin1Char(';')).toUtf8();
    const int rc = veskExecuteSingleStatement(db, sql, kExtensionUnit);
    if (rc != SQLITE_DONE)
        VESK_RELATIONSHIP_LOG_ERROR(
            kExtensionUnit, QStringLiteral("dropTablesForRegisteredName - Failed dropping table (%1): %2 %3")
                                .arg(table, QString::number(rc), veskErrorMessage(db)));
}

void VeskDatabaseRelationship::removeFilesAfterCommit(QSet<QString> paths) const
{
    if (paths.isEmpty())
        return;
    fileManagerQueue()->async([paths = std::move(paths)] {
        for (const QString &path : paths) {
            // Removes a file or a link itself, never what a link points to, and a directory only
            // when it is empty: an edge that names a folder must not take a tree of files with it.
            std::error_code error;
            // The file system reads a path up to its first NUL: such a path would name another file.
            // A relative path (from an archived edge, or a file of older versions) would be taken
            // from the process's working directory.
            if (path.contains(QChar(0)) || !VeskDatabaseRelationshipEdge::isAcceptedFilePath(path))
                error = std::make_error_code(std::errc::invalid_argument);
            else
                std::filesystem::remove(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
            if (error)
                VESK_RELATIONSHIP_LOG_WARN(kExtensionUnit,
                                           QStringLiteral("Error removing file at path(filePath): %1 (%2)")
                                               .arg(QString::fromStdString(error.message()), path));
        }
    });
}
