/*
 * Validates a full-text search configuration and builds it as a text-only row index. Column names
 * are checked and then de-duplicated. Options are checked against the fts4 names and turned into
 * plain-token strings. The public block type is mapped onto the row index's block kind before the
 * base is constructed. Instances come only from initWithColumnNames, because the constructor needs
 * the private Passkey, so they are always owned by a shared_ptr and newConnection can call
 * shared_from_this.
 */
#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearch.h"

#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearchConnection.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"

#include <QRegularExpression>

VESK_REGISTER_EXTENSION_CLASS(VeskDatabaseFullTextSearch)

namespace {

const char *const kUnit = "VeskDatabaseFullTextSearch";

// Unit, class and statement names handed to the VeskDatabaseRowIndex base through the constructor.
const VeskDatabaseRowIndexTexts kTexts = {
    kUnit,
    "VeskDatabaseFullTextSearchConnection",
    "VeskDatabaseFullTextSearchTransaction",
    "FTS",
    "insertRowidStatement",
    "setRowidStatement",
    "removeRowidStatement",
};

// The options fts4 knows.
bool isKnownOption(const QString &name)
{
    static const QStringList known = {
        QStringLiteral("tokenize"),   QStringLiteral("prefix"),     QStringLiteral("compress"),
        QStringLiteral("uncompress"), QStringLiteral("content"),    QStringLiteral("languageid"),
        QStringLiteral("matchinfo"),  QStringLiteral("notindexed"), QStringLiteral("order"),
    };
    // Matched case-insensitively, so "Tokenize" is accepted and stored under the key as given.
    return known.contains(name, Qt::CaseInsensitive);
}

// One plain token: the only text that can stand unquoted in the definition and end nothing.
bool isPlainToken(const QString &text)
{
    // The anchors and + mean an empty string never matches, which is how non-textual values get
    // refused below.
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_]+$"));
    return token.match(text).hasMatch();
}

// The options as text, or nothing when one is not accepted (logged).
std::optional<QVariantMap> acceptedOptions(const QVariantMap &options)
{
    QVariantMap accepted;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QVariant &value = it.value();
        // Strings and integers only. A bool is refused even where veskIsNumber counts it. A float
        // such as 2.5 leaves text empty and so fails isPlainToken, while an int 2 becomes "2".
        const bool textual =
            value.typeId() == QMetaType::QString ||
            (veskIsNumber(value) && !veskIsFloatingNumber(value) && value.typeId() != QMetaType::Bool);
        const QString text = textual ? value.toString() : QString();
        // One bad entry refuses the whole map: {prefix: 2.5} logs the key with the value's class
        // name and yields nullopt.
        if (!isKnownOption(it.key()) || !isPlainToken(text)) {
            VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("initWithColumnNames: Invalid option: %1(%2)")
                                            .arg(it.key(), textual ? text : veskClassName(value)));
            return std::nullopt;
        }
        // Values are kept in string form, so options() returns text ready for the table
        // definition.
        accepted.insert(it.key(), text);
    }
    return accepted;
}

VeskDatabaseRowIndexBlockKind rowIndexBlockKind(FullTextSearchBlockType type)
{
    switch (type) {
    case FullTextSearchBlockType::Key:
        return VeskDatabaseRowIndexBlockKind::Key;
    case FullTextSearchBlockType::Object:
        return VeskDatabaseRowIndexBlockKind::Object;
    case FullTextSearchBlockType::Metadata:
        return VeskDatabaseRowIndexBlockKind::Metadata;
    case FullTextSearchBlockType::Row:
        break;
    }
    // Row ends here, and so would any other value, but initWithColumnNames rejects those first.
    return VeskDatabaseRowIndexBlockKind::Row;
}

QStringList uniqueNames(const QStringList &names)
{
    QStringList unique;
    for (const QString &name : names) {
        // Keeps first occurrences in order: ["title", "body", "title"] gives ["title", "body"].
        if (!unique.contains(name))
            unique << name;
    }
    return unique;
}

} // namespace

std::shared_ptr<VeskDatabaseFullTextSearch>
VeskDatabaseFullTextSearch::initWithColumnNames(const QStringList &columnNames,
                                                VeskDatabaseFullTextSearchBlock block,
                                                FullTextSearchBlockType blockType, int version)
{
    return initWithColumnNames(columnNames, QVariantMap(), std::move(block), blockType, version);
}

std::shared_ptr<VeskDatabaseFullTextSearch>
VeskDatabaseFullTextSearch::initWithColumnNames(const QStringList &columnNames, const QVariantMap &options,
                                                VeskDatabaseFullTextSearchBlock block,
                                                FullTextSearchBlockType blockType, int version)
{
    // An empty list or a bad name returns null without logging; only the block and option checks
    // log.
    if (columnNames.isEmpty())
        return nullptr;
    // fts4 reads any argument holding "=" as an option, quoted or not.
    for (const QString &name : columnNames) {
        if (name.contains(QLatin1Char('"')) || name.contains(QLatin1Char('=')))
            return nullptr;
    }
    // Without a block nothing is ever indexed; an unknown kind would be read as some other kind.
    const qint32 type = qint32(blockType);
    if (!block || type < qint32(FullTextSearchBlockType::Key) ||
        type > qint32(FullTextSearchBlockType::Row)) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("initWithColumnNames: Invalid block or blockType"));
        return nullptr;
    }
    const std::optional<QVariantMap> accepted = acceptedOptions(options);
    if (!accepted)
        return nullptr;
    // Checks ran on the raw list, so a duplicate name is validated too before uniqueNames drops
    // it.
    return std::make_shared<VeskDatabaseFullTextSearch>(Passkey{}, uniqueNames(columnNames), *accepted,
                                                        std::move(block), blockType, version);
}

VeskDatabaseFullTextSearch::VeskDatabaseFullTextSearch(Passkey, const QStringList &columnNames,
                                                       const QVariantMap &options,
                                                       VeskDatabaseFullTextSearchBlock block,
                                                       FullTextSearchBlockType blockType, int version)
    : VeskDatabaseRowIndex(
          columnNames, QList<SecondaryIndexColumnType>(columnNames.size(), SecondaryIndexColumnType::Text),
          std::move(block), rowIndexBlockKind(blockType), version, kTexts),
      m_options(options), m_blockType(blockType)
{
}

bool VeskDatabaseFullTextSearch::supportsDatabase(
    const std::shared_ptr<VeskDatabase> &, const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &)
{
    return true;
}

std::shared_ptr<VeskDatabaseExtensionConnection>
VeskDatabaseFullTextSearch::newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    // The connection holds a shared_ptr to this object, so the search stays alive as long as any
    // connection made from it.
    return std::make_shared<VeskDatabaseFullTextSearchConnection>(
        std::static_pointer_cast<VeskDatabaseFullTextSearch>(shared_from_this()), connection);
}

QString VeskDatabaseFullTextSearch::tableNameForRegisteredName(const QString &registeredName)
{
    // For example "notes" gives "fts_notes". tableNameFor and the drop path both use this, so a
    // drop reaches the table the index created.
    return QStringLiteral("fts_") + registeredName;
}

void VeskDatabaseFullTextSearch::dropTablesForRegisteredName(const QString &registeredName,
                                                             VeskDatabaseReadWriteTransaction &transaction)
{
    dropIndexTable(transaction, tableNameForRegisteredName(registeredName), kUnit,
                   QStringLiteral("%1 - Failed dropping FTS table (%2): %3 %4"), true);
}

QStringList VeskDatabaseFullTextSearch::previousClassNames()
{
    return {QStringLiteral("VeskCollectionsDatabaseFullTextSearch")};
}
