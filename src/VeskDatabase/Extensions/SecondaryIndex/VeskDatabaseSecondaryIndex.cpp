/*
 * Builds the secondary-index extension. initWithSetup checks the setup, block and block type, then
 * constructs the index through a passkey-guarded constructor. That constructor hands the column
 * names, column types, block and mapped row-index kind to VeskDatabaseRowIndex, together with the
 * fixed strings in kTexts. newConnection gives each store connection its own
 * VeskDatabaseSecondaryIndexConnection, which holds a shared pointer back to this index. The
 * static table helpers derive the table name from the registered name alone, so dropping tables
 * needs only that name and a read-write transaction.
 */
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexConnection.h"

VESK_REGISTER_EXTENSION_CLASS(VeskDatabaseSecondaryIndex)

namespace {

const char *const kUnit = "VeskDatabaseSecondaryIndex";

// VeskDatabaseRowIndexTexts is filled by position, so these seven strings must stay in the order
// of its fields.
const VeskDatabaseRowIndexTexts kTexts = {
    kUnit,
    "VeskDatabaseSecondaryIndexConnection",
    "VeskDatabaseSecondaryIndexTransaction",
    "secondary index",
    "insertStatement",
    "updateStatement",
    "removeStatement",
};

// Collects each column's type in iteration order, so entry i lines up with name i from
// columnNames().
QList<SecondaryIndexColumnType> setupColumnTypes(const VeskDatabaseSecondaryIndexSetup &setup)
{
    QList<SecondaryIndexColumnType> types;
    for (const VeskDatabaseSecondaryIndexColumn &column : setup)
        types << column.type();
    return types;
}

// The first three map one to one. Row, and any value not matched by the switch, ends at the final
// return as Row.
VeskDatabaseRowIndexBlockKind rowIndexBlockKind(SecondaryIndexBlockType type)
{
    switch (type) {
    case SecondaryIndexBlockType::Key:
        return VeskDatabaseRowIndexBlockKind::Key;
    case SecondaryIndexBlockType::Object:
        return VeskDatabaseRowIndexBlockKind::Object;
    case SecondaryIndexBlockType::Metadata:
        return VeskDatabaseRowIndexBlockKind::Metadata;
    case SecondaryIndexBlockType::Row:
        break;
    }
    return VeskDatabaseRowIndexBlockKind::Row;
}

} // namespace

std::shared_ptr<VeskDatabaseSecondaryIndex>
VeskDatabaseSecondaryIndex::initWithSetup(const VeskDatabaseSecondaryIndexSetup &setup,
                                          VeskDatabaseSecondaryIndexBlock block,
                                          SecondaryIndexBlockType blockType, int version)
{
    // Each failed check logs and answers null, so callers must test the result before registering
    // it.
    if (setup.count() == 0) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("initWithSetup: Invalid setup: empty"));
        return nullptr;
    }
    if (!block) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("initWithSetup: Invalid block: NULL"));
        return nullptr;
    }
    // The enum is checked as a raw integer because a value cast from outside Key..Row would
    // otherwise reach rowIndexBlockKind and quietly become Row.
    const qint32 type = qint32(blockType);
    if (type < qint32(SecondaryIndexBlockType::Key) || type > qint32(SecondaryIndexBlockType::Row)) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("initWithSetup: Invalid blockType"));
        return nullptr;
    }
    // Passkey is private, so this factory is the only route to construction from outside, while
    // make_shared can still reach the public constructor.
    return std::make_shared<VeskDatabaseSecondaryIndex>(Passkey{}, setup, std::move(block), blockType,
                                                        version);
}

// The base is built first, from names and types derived from the setup; m_setup then keeps its own
// copy for setup().
VeskDatabaseSecondaryIndex::VeskDatabaseSecondaryIndex(Passkey, const VeskDatabaseSecondaryIndexSetup &setup,
                                                       VeskDatabaseSecondaryIndexBlock block,
                                                       SecondaryIndexBlockType blockType, int version)
    : VeskDatabaseRowIndex(setup.columnNames(), setupColumnTypes(setup), std::move(block),
                           rowIndexBlockKind(blockType), version, kTexts),
      m_setup(setup), m_blockType(blockType)
{
}

bool VeskDatabaseSecondaryIndex::supportsDatabase(
    const std::shared_ptr<VeskDatabase> &database,
    const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &)
{
    if (database)
        return true;
    VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("VeskDatabaseSecondaryIndex only supports VeskDatabase, not "
                                               "VeskDatabase.You want VeskDatabaseSecondaryIndex."));
    return false;
}

std::shared_ptr<VeskDatabaseExtensionConnection>
VeskDatabaseSecondaryIndex::newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    // shared_from_this needs this index to be owned by a shared_ptr already, which initWithSetup
    // ensures. The new connection then keeps the index alive.
    return std::make_shared<VeskDatabaseSecondaryIndexConnection>(
        std::static_pointer_cast<VeskDatabaseSecondaryIndex>(shared_from_this()), connection);
}

QString VeskDatabaseSecondaryIndex::tableNameForRegisteredName(const QString &registeredName)
{
    // Example: registered name "url-index" gives table "secondaryIndex_url-index". tableNameFor
    // uses the same rule, so the name used to drop the table agrees with the name it was created
    // under.
    return QStringLiteral("secondaryIndex_") + registeredName;
}

void VeskDatabaseSecondaryIndex::dropTablesForRegisteredName(const QString &registeredName,
                                                             VeskDatabaseReadWriteTransaction &transaction)
{
    // The table is dropped by the derived name alone, so no index object has to be constructed to
    // remove it.
    dropIndexTable(transaction, tableNameForRegisteredName(registeredName), kUnit,
                   QStringLiteral("%1 - Failed dropping table (%2): %3 %4"), false);
}

QStringList VeskDatabaseSecondaryIndex::previousClassNames()
{
    return {QStringLiteral("VeskCollectionsDatabaseSecondaryIndex")};
}
