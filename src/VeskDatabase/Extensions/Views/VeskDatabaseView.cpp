/*
 * Implements the base view's definition and its callbacks. Each grouping, sorting and find
 * callback dispatches on its kind (key, object, metadata or row) to the one stored function that
 * kind uses. The definition keeps the grouping, sorting, version tag and options that a view's
 * connections and transactions read. Table names are derived from the registered name alone, so a
 * view's tables are found again only under that same name. dropTablesForRegisteredName removes
 * them through a read-write transaction's connection, and vsk_quotedViewTableName quotes the names
 * for SQL.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Logging.h"

#include <sqlite3.h>

VESK_REGISTER_EXTENSION_CLASS(VeskDatabaseView)

// ---- callbacks

std::optional<QString> VeskDatabaseViewGrouping::groupFor(const QString &collection, const QString &key,
                                                          const platform::ObjectPtr &object,
                                                          const platform::ObjectPtr &metadata) const
{
    // The Object and Metadata kinds share m_withValue and differ only in which value they pass to
    // it, so a callback sees just the part of the row its kind declares.
    std::optional<QString> group;
    switch (m_type) {
    case ViewBlockType::Key:
        group = m_withKey(collection, key);
        break;
    case ViewBlockType::Object:
        group = m_withValue(collection, key, object);
        break;
    case ViewBlockType::Metadata:
        group = m_withValue(collection, key, metadata);
        break;
    case ViewBlockType::Row:
        group = m_withRow(collection, key, object, metadata);
        break;
    }
    // The view tells "no group" from a group by the optional alone; a null string is the group "".
    if (group && group->isNull())
        group = QStringLiteral("");
    return group;
}

int VeskDatabaseViewSorting::compare(const QString &group, const QString &collection1, const QString &key1,
                                     const platform::ObjectPtr &object1, const platform::ObjectPtr &metadata1,
                                     const QString &collection2, const QString &key2,
                                     const platform::ObjectPtr &object2,
                                     const platform::ObjectPtr &metadata2) const
{
    // Both rows belong to the same group, which is passed first; as with grouping, the Object and
    // Metadata kinds hand the callback only their declared value from each row.
    switch (m_type) {
    case ViewBlockType::Key:
        return m_withKey(group, collection1, key1, collection2, key2);
    case ViewBlockType::Object:
        return m_withValue(group, collection1, key1, object1, collection2, key2, object2);
    case ViewBlockType::Metadata:
        return m_withValue(group, collection1, key1, metadata1, collection2, key2, metadata2);
    case ViewBlockType::Row:
        return m_withRow(group, collection1, key1, object1, metadata1, collection2, key2, object2, metadata2);
    }
    // Reached only for a type outside the four kinds; the two rows then compare as equal.
    return 0;
}

int VeskDatabaseViewFind::find(const QString &collection, const QString &key, const platform::ObjectPtr &object,
                               const platform::ObjectPtr &metadata) const
{
    switch (m_type) {
    case ViewBlockType::Key:
        return m_withKey(collection, key);
    case ViewBlockType::Object:
        return m_withValue(collection, key, object);
    case ViewBlockType::Metadata:
        return m_withValue(collection, key, metadata);
    case ViewBlockType::Row:
        return m_withRow(collection, key, object, metadata);
    }
    // As in compare, a type outside the four kinds gives 0.
    return 0;
}

// ---- the definition

VeskDatabaseView::VeskDatabaseView(VeskDatabaseViewGrouping grouping, VeskDatabaseViewSorting sorting,
                                   const QString &versionTag, const VeskDatabaseViewOptions &options)
    : m_grouping(std::move(grouping)), m_sorting(std::move(sorting)),
      m_versionTag(versionTag.isNull() ? QStringLiteral("") : versionTag), m_options(options)
{
}

// A null version tag becomes "", as in the constructor, so a tag that was left out and an empty
// tag compare as the same tag.
void VeskDatabaseView::setCallbacks(VeskDatabaseViewGrouping grouping, VeskDatabaseViewSorting sorting,
                                    const QString &versionTag)
{
    m_grouping = std::move(grouping);
    m_sorting = std::move(sorting);
    m_versionTag = versionTag.isNull() ? QStringLiteral("") : versionTag;
}

QString VeskDatabaseView::mapTableName() const
{
    return mapTableNameForRegisteredName(registeredName());
}

QString VeskDatabaseView::pageTableName() const
{
    return pageTableNameForRegisteredName(registeredName());
}

QString VeskDatabaseView::pageMetadataTableName() const
{
    return pageMetadataTableNameForRegisteredName(registeredName());
}

// For example, the registered name "unsent-sessions" gives view_unsent-sessions_map. The name goes
// in unquoted, so any SQL that uses it must pass it through vsk_quotedViewTableName.
QString VeskDatabaseView::mapTableNameForRegisteredName(const QString &registeredName)
{
    return QStringLiteral("view_%1_map").arg(registeredName);
}

QString VeskDatabaseView::pageTableNameForRegisteredName(const QString &registeredName)
{
    return QStringLiteral("view_%1_page").arg(registeredName);
}

QString VeskDatabaseView::pageMetadataTableNameForRegisteredName(const QString &registeredName)
{
    return QStringLiteral("view_%1_pageMetadata").arg(registeredName);
}

// A registration stored under this older class name is taken as this class rather than being
// dropped and built again.
QStringList VeskDatabaseView::previousClassNames()
{
    return {QStringLiteral("VeskCollectionsDatabaseView")};
}

namespace {

// IF EXISTS lets a view whose tables were never built be dropped without error. A failure is only
// logged, not returned, so the caller goes on to its next table.
void dropTable(sqlite3 *db, const QString &table, const char *failure)
{
    const QByteArray sql =
        QStringLiteral("DROP TABLE IF EXISTS %1;").arg(vsk_quotedViewTableName(table)).toUtf8();
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        VESK_LOG_ERROR(QStringLiteral("dropTablesForRegisteredName - %1 (%2): %3 %4")
                           .arg(QLatin1String(failure), table, QString::number(rc),
                                QString::fromUtf8(sqlite3_errmsg(db))));
}

} // namespace

void VeskDatabaseView::dropTablesForRegisteredName(const QString &registeredName,
                                                   VeskDatabaseReadWriteTransaction &transaction)
{
    // The drops run on the handle of the transaction's own connection. Afterwards each table name
    // is unregistered from that connection.
    sqlite3 *db = transaction.connection()->db();
    dropTable(db, mapTableNameForRegisteredName(registeredName), "Failed dropping map table");
    dropTable(db, pageTableNameForRegisteredName(registeredName), "Failed dropping page table");
    VeskDatabaseConnection &connection = *transaction.connection();
    connection.unregisterTableWithName(mapTableNameForRegisteredName(registeredName));
    connection.unregisterTableWithName(pageTableNameForRegisteredName(registeredName));
    connection.unregisterTableWithName(pageMetadataTableNameForRegisteredName(registeredName));
}

// A plain view needs nothing else from the store, so every database is accepted; the filtered view
// overrides this to check its parent.
bool VeskDatabaseView::supportsDatabase(const std::shared_ptr<VeskDatabase> &,
                                        const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &)
{
    return true;
}

std::shared_ptr<VeskDatabaseExtensionConnection>
VeskDatabaseView::newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    // shared_from_this requires the view to be owned by a shared_ptr already, as registering a
    // std::make_shared instance ensures. The connection keeps the definition alive through its
    // shared pointer.
    return std::make_shared<VeskDatabaseViewConnection>(
        std::static_pointer_cast<VeskDatabaseView>(shared_from_this()), connection);
}

// Doubles every embedded double quote and wraps the result in double quotes, which is SQL
// identifier quoting: a"b becomes "a""b".
QString vsk_quotedViewTableName(const QString &tableName)
{
    QString quoted = tableName;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
