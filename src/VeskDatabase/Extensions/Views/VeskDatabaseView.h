// A view keeps rows of the store grouped and sorted, so that list screens can ask for the row at an
// index of a group without sorting anything themselves. The caller describes it with two
// callbacks: the grouping callback names a row's group (or leaves the row out), the sorting
// callback orders two rows of one group. Each callback declares what it is given besides collection
// and key (ViewBlockType): the view reads a row's object or metadata only when a callback needs it.
//
// The definition is registered once under a name of the caller's choice; that name prefixes the
// view's tables ("view_<name>_map", "view_<name>_page") and its settings rows. It is shared by every
// connection without a lock: its callbacks run only inside read-write transactions, which the
// store runs one at a time, on the queue of the connection that runs the transaction. Callbacks
// must therefore not start a transaction on that connection.
//
//     auto view = std::make_shared<VeskDatabaseView>(
//         VeskDatabaseViewGrouping::withObjectBlock(
//             [](const QString &, const QString &, const platform::ObjectPtr &session)
//                 -> std::optional<QString> { return dayKeyOf(session); }),
//         VeskDatabaseViewSorting::withObjectBlock(newestFirst), QStringLiteral("2"));
//     database->registerExtension(view, QStringLiteral("recent-sessions-by-date-numeric"));
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewOptions.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTypes.h"
#include "VeskDatabase/VeskDatabaseExtension.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A view callback of one of the four kinds: it holds the function of its kind's shape, and its
// kind says which. The Object and the Metadata kind share one shape. Grouping, sorting (and
// filtering) callbacks are made this way, so that a callback and a kind that disagree cannot be
// built.
template <class WithKeyBlock, class WithValueBlock, class WithRowBlock> class VeskViewCallback
{
public:
    using WithKey = WithKeyBlock;
    using WithObject = WithValueBlock;
    using WithMetadata = WithValueBlock;
    using WithRow = WithRowBlock;

    ViewBlockType type() const { return m_type; }

protected:
    template <class Derived>
    static Derived make(ViewBlockType type, WithKey key, WithValueBlock value, WithRow row)
    {
        Derived callback;
        callback.m_type = type;
        callback.m_withKey = std::move(key);
        callback.m_withValue = std::move(value);
        callback.m_withRow = std::move(row);
        return callback;
    }

    ViewBlockType m_type = ViewBlockType::Key;
    WithKey m_withKey;
    WithValueBlock m_withValue; // object or metadata, as m_type says
    WithRow m_withRow;
};

// Gives a row its group, or no group when the row is not in the view. Any string is a group, the
// empty one included.
class VeskDatabaseViewGrouping
    : public VeskViewCallback<
          std::function<std::optional<QString>(const QString &collection, const QString &key)>,
          std::function<std::optional<QString>(const QString &collection, const QString &key,
                                               const platform::ObjectPtr &objectOrMetadata)>,
          std::function<std::optional<QString>(const QString &collection, const QString &key,
                                               const platform::ObjectPtr &object,
                                               const platform::ObjectPtr &metadata)>>
{
public:
    static VeskDatabaseViewGrouping withKeyBlock(WithKey block)
    {
        return make<VeskDatabaseViewGrouping>(ViewBlockType::Key, std::move(block), {}, {});
    }
    static VeskDatabaseViewGrouping withObjectBlock(WithObject block)
    {
        return make<VeskDatabaseViewGrouping>(ViewBlockType::Object, {}, std::move(block), {});
    }
    static VeskDatabaseViewGrouping withMetadataBlock(WithMetadata block)
    {
        return make<VeskDatabaseViewGrouping>(ViewBlockType::Metadata, {}, std::move(block), {});
    }
    static VeskDatabaseViewGrouping withRowBlock(WithRow block)
    {
        return make<VeskDatabaseViewGrouping>(ViewBlockType::Row, {}, {}, std::move(block));
    }

    // Calls the callback with what its kind declares; the object or metadata it does not declare
    // is not passed on (and need not be read).
    std::optional<QString> groupFor(const QString &collection, const QString &key,
                                    const platform::ObjectPtr &object,
                                    const platform::ObjectPtr &metadata) const;

private:
    friend VeskViewCallback;
    VeskDatabaseViewGrouping() = default;
};

// Compares two rows of one group: -1 when row 1 sorts before row 2, 1 when after; any other value
// counts as "same". Where the view places a row, the row being placed is row 1.
class VeskDatabaseViewSorting
    : public VeskViewCallback<
          std::function<int(const QString &group, const QString &collection1, const QString &key1,
                            const QString &collection2, const QString &key2)>,
          std::function<int(const QString &group, const QString &collection1, const QString &key1,
                            const platform::ObjectPtr &objectOrMetadata1, const QString &collection2,
                            const QString &key2, const platform::ObjectPtr &objectOrMetadata2)>,
          std::function<int(const QString &group, const QString &collection1, const QString &key1,
                            const platform::ObjectPtr &object1, const platform::ObjectPtr &metadata1,
                            const QString &collection2, const QString &key2,
                            const platform::ObjectPtr &object2, const platform::ObjectPtr &metadata2)>>
{
public:
    static VeskDatabaseViewSorting withKeyBlock(WithKey block)
    {
        return make<VeskDatabaseViewSorting>(ViewBlockType::Key, std::move(block), {}, {});
    }
    static VeskDatabaseViewSorting withObjectBlock(WithObject block)
    {
        return make<VeskDatabaseViewSorting>(ViewBlockType::Object, {}, std::move(block), {});
    }
    static VeskDatabaseViewSorting withMetadataBlock(WithMetadata block)
    {
        return make<VeskDatabaseViewSorting>(ViewBlockType::Metadata, {}, std::move(block), {});
    }
    static VeskDatabaseViewSorting withRowBlock(WithRow block)
    {
        return make<VeskDatabaseViewSorting>(ViewBlockType::Row, {}, {}, std::move(block));
    }

    // Calls the callback with what its kind declares.
    int compare(const QString &group, const QString &collection1, const QString &key1,
                const platform::ObjectPtr &object1, const platform::ObjectPtr &metadata1,
                const QString &collection2, const QString &key2, const platform::ObjectPtr &object2,
                const platform::ObjectPtr &metadata2) const;

private:
    friend VeskViewCallback;
    VeskDatabaseViewSorting() = default;
};

// Places a row relative to a wanted run of rows of a sorted group: -1 when the row lies before
// the run, 1 when after it, anything else inside it. It is given what a grouping callback of the
// same kind is given.
class VeskDatabaseViewFind
    : public VeskViewCallback<
          std::function<int(const QString &collection, const QString &key)>,
          std::function<int(const QString &collection, const QString &key,
                            const platform::ObjectPtr &objectOrMetadata)>,
          std::function<int(const QString &collection, const QString &key, const platform::ObjectPtr &object,
                            const platform::ObjectPtr &metadata)>>
{
public:
    static VeskDatabaseViewFind withKeyBlock(WithKey block)
    {
        return make<VeskDatabaseViewFind>(ViewBlockType::Key, std::move(block), {}, {});
    }
    static VeskDatabaseViewFind withObjectBlock(WithObject block)
    {
        return make<VeskDatabaseViewFind>(ViewBlockType::Object, {}, std::move(block), {});
    }
    static VeskDatabaseViewFind withMetadataBlock(WithMetadata block)
    {
        return make<VeskDatabaseViewFind>(ViewBlockType::Metadata, {}, std::move(block), {});
    }
    static VeskDatabaseViewFind withRowBlock(WithRow block)
    {
        return make<VeskDatabaseViewFind>(ViewBlockType::Row, {}, {}, std::move(block));
    }

    // False for a callback made empty (no function).
    bool isValid() const
    {
        switch (m_type) {
        case ViewBlockType::Key:
            return bool(m_withKey);
        case ViewBlockType::Object:
        case ViewBlockType::Metadata:
            return bool(m_withValue);
        case ViewBlockType::Row:
            return bool(m_withRow);
        }
        return false;
    }
    int find(const QString &collection, const QString &key, const platform::ObjectPtr &object,
             const platform::ObjectPtr &metadata) const;

private:
    friend VeskViewCallback;
    VeskDatabaseViewFind() = default;
};

class VeskDatabaseView : public VeskDatabaseExtension
{
    VESK_EXTENSION_CLASS(VeskDatabaseView)
public:
    // A null version tag is the empty tag "". The callbacks are not checked.
    VeskDatabaseView(VeskDatabaseViewGrouping grouping, VeskDatabaseViewSorting sorting,
                     const QString &versionTag = QString(), const VeskDatabaseViewOptions &options = {});

    const VeskDatabaseViewGrouping &groupingBlock() const { return m_grouping; }
    const VeskDatabaseViewSorting &sortingBlock() const { return m_sorting; }
    ViewBlockType groupingBlockType() const { return m_grouping.type(); }
    ViewBlockType sortingBlockType() const { return m_sorting.type(); }
    // The caller's version of the two callbacks; never null.
    const QString &versionTag() const { return m_versionTag; }
    // A copy: changing it changes nothing in the view.
    VeskDatabaseViewOptions options() const { return m_options; }
    bool isPersistent() const { return m_options.isPersistent(); }
    bool isAllowedCollection(const QString &collection) const
    {
        return m_options.isAllowedCollection(collection);
    }

    // Replaces the callbacks and the tag; only the view's read-write transaction does this, while it
    // holds the store's write lock (the callbacks run nowhere else). A null tag is "".
    void setCallbacks(VeskDatabaseViewGrouping grouping, VeskDatabaseViewSorting sorting,
                      const QString &versionTag);

    // Names of the view's storage under its registered name.
    QString mapTableName() const;
    QString pageTableName() const;
    QString pageMetadataTableName() const;
    static QString mapTableNameForRegisteredName(const QString &registeredName);
    static QString pageTableNameForRegisteredName(const QString &registeredName);
    static QString pageMetadataTableNameForRegisteredName(const QString &registeredName);

    // ---- the extension contract
    // Earlier releases recorded views under this name; their tables are kept.
    static QStringList previousClassNames();
    // Drops the view's tables inside `transaction`; a failure is logged and the next goes on.
    static void dropTablesForRegisteredName(const QString &registeredName,
                                            VeskDatabaseReadWriteTransaction &transaction);
    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &database,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered) override;
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;

private:
    VeskDatabaseViewGrouping m_grouping;
    VeskDatabaseViewSorting m_sorting;
    QString m_versionTag;
    const VeskDatabaseViewOptions m_options;
};

// SQL text of a table name: quoted, with quotes inside doubled.
QString vsk_quotedViewTableName(const QString &tableName);
