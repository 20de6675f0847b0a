// Full-text search: for each stored row its block chooses, one row of text columns in an fts4
// table of its own ("fts_<registered name>"), searched with fts4 MATCH expressions through
// VeskDatabaseFullTextSearchTransaction, with or without a highlighted snippet of the match. It is
// built like the secondary index (VeskDatabaseRowIndex), with text columns only.
//
// fts4 options (tokenize=porter, prefix=2, ...) are written into the table's definition as they
// are, so only the known option names are accepted, each with a value that is one plain token
// (letters, digits, underscores); anything else refuses the whole configuration.
#pragma once

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseRowIndex.h"

#include <QVariantMap>

// What the block is given of a row besides the dictionary, its collection and its key.
enum class FullTextSearchBlockType : qint32
{
    Key = 201,
    Object = 202,
    Metadata = 203,
    Row = 204,
};

// The block puts a string under each column name it wants indexed; any other value leaves the
// column empty (with a warning).
using VeskDatabaseFullTextSearchBlock = VeskDatabaseRowIndex::Block;

class VeskDatabaseFullTextSearch : public VeskDatabaseRowIndex
{
    VESK_EXTENSION_CLASS(VeskDatabaseFullTextSearch)
    struct Passkey
    {
    };

public:
    // Null for no column names, a name holding a double quote, a missing block, a block type
    // outside the four or an option that is not accepted. A name given twice counts once, at its
    // first place.
    static std::shared_ptr<VeskDatabaseFullTextSearch>
    initWithColumnNames(const QStringList &columnNames, VeskDatabaseFullTextSearchBlock block,
                        FullTextSearchBlockType blockType, int version = 0);
    static std::shared_ptr<VeskDatabaseFullTextSearch>
    initWithColumnNames(const QStringList &columnNames, const QVariantMap &options,
                        VeskDatabaseFullTextSearchBlock block, FullTextSearchBlockType blockType,
                        int version = 0);

    VeskDatabaseFullTextSearch(Passkey, const QStringList &columnNames, const QVariantMap &options,
                               VeskDatabaseFullTextSearchBlock block, FullTextSearchBlockType blockType,
                               int version);

    // Option names to their values as they go into the table's definition.
    const QVariantMap &options() const { return m_options; }
    FullTextSearchBlockType blockType() const { return m_blockType; }

    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &database,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered) override;
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;

    static QString tableNameForRegisteredName(const QString &registeredName);
    static void dropTablesForRegisteredName(const QString &registeredName,
                                            VeskDatabaseReadWriteTransaction &transaction);
    static QStringList previousClassNames();

protected:
    QString tableNameFor(const QString &registeredName) const override
    {
        return tableNameForRegisteredName(registeredName);
    }

private:
    const QVariantMap m_options;
    const FullTextSearchBlockType m_blockType;
};
