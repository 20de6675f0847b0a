// A secondary index: typed lookup columns for the stored rows its block chooses, in a table of its
// own ("secondaryIndex_<registered name>", one SQLite index per column), queried with SQL
// conditions through VeskDatabaseSecondaryIndexTransaction:
//
//     VeskDatabaseSecondaryIndexSetup setup;
//     setup.addColumn(QStringLiteral("url"), SecondaryIndexColumnType::Text);
//     auto index = VeskDatabaseSecondaryIndex::initWithSetup(
//         setup,
//         [](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
//            const platform::ObjectPtr &object, const platform::ObjectPtr &) {
//             if (auto session = std::dynamic_pointer_cast<TWClipSession>(object); session &&
//             !session->url().isNull())
//                 dict.insert(QStringLiteral("url"), session->url());
//         },
//         SecondaryIndexBlockType::Object);
//     database->registerExtension(index, QStringLiteral("url-index"));
//
// Integer columns take numbers, Real columns numbers and dates (seconds since 2001-01-01 UTC), Text
// columns strings; a value of another type is stored as NULL with a warning.
#pragma once

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseRowIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexSetup.h"

// What the block is given of a row besides the dictionary, its collection and its key.
enum class SecondaryIndexBlockType : qint32
{
    Key = 1031,
    Object = 1032,
    Metadata = 1033,
    Row = 1034,
};

using VeskDatabaseSecondaryIndexBlock = VeskDatabaseRowIndex::Block;

class VeskDatabaseSecondaryIndex : public VeskDatabaseRowIndex
{
    VESK_EXTENSION_CLASS(VeskDatabaseSecondaryIndex)
    struct Passkey
    {
    };

public:
    // Null (logged) for a setup without columns, a missing block or a block type outside the four.
    static std::shared_ptr<VeskDatabaseSecondaryIndex>
    initWithSetup(const VeskDatabaseSecondaryIndexSetup &setup, VeskDatabaseSecondaryIndexBlock block,
                  SecondaryIndexBlockType blockType, int version = 0);

    VeskDatabaseSecondaryIndex(Passkey, const VeskDatabaseSecondaryIndexSetup &setup,
                               VeskDatabaseSecondaryIndexBlock block, SecondaryIndexBlockType blockType,
                               int version);

    const VeskDatabaseSecondaryIndexSetup &setup() const { return m_setup; }
    SecondaryIndexBlockType blockType() const { return m_blockType; }

    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &database,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered) override;
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;

    static QString tableNameForRegisteredName(const QString &registeredName);
    static void dropTablesForRegisteredName(const QString &registeredName,
                                            VeskDatabaseReadWriteTransaction &transaction);
    // Files of the earlier store kept this index under another class name; its tables carry over.
    static QStringList previousClassNames();

protected:
    QString tableNameFor(const QString &registeredName) const override
    {
        return tableNameForRegisteredName(registeredName);
    }

private:
    const VeskDatabaseSecondaryIndexSetup m_setup;
    const SecondaryIndexBlockType m_blockType;
};
