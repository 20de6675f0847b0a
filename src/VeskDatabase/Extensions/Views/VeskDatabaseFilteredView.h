// A filtered view holds the rows of another registered view, its parent, that a filtering callback
// accepts: in the parent's groups and in the parent's order. Everything else is the view's: the
// same tables and pages, reads, change records and mappings, so a list screen follows a filtered
// view exactly as it follows a view. It is filled from the parent rather than from the store,
// follows the parent through the store's hooks (the parent's hook for a row always runs first: the
// parent must be registered first), and is rebuilt incrementally when its filter, or the filter of
// a filtered parent, changes.
//
//     auto unread = std::make_shared<VeskDatabaseFilteredView>(
//         QStringLiteral("recent-sessions-by-date-numeric"),
//         VeskDatabaseViewFiltering::withObjectBlock(
//             [](const QString &group, const QString &collection, const QString &key,
//                const platform::ObjectPtr &session) { return !isSent(session); }),
//         QStringLiteral("1"));
//     database->registerExtension(unread, QStringLiteral("unsent-sessions"));
//
// The grouping and sorting callbacks are the parent's (copied at registration and whenever the
// parent's change); the version tag is the filter's. Of the options only persistence counts: the
// parent's allowed collections apply.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"

// Decides whether a row of the parent belongs to the filtered view; it is given the group the
// parent gave the row, then what its kind declares.
class VeskDatabaseViewFiltering
    : public VeskViewCallback<
          std::function<bool(const QString &group, const QString &collection, const QString &key)>,
          std::function<bool(const QString &group, const QString &collection, const QString &key,
                             const platform::ObjectPtr &objectOrMetadata)>,
          std::function<bool(const QString &group, const QString &collection, const QString &key,
                             const platform::ObjectPtr &object, const platform::ObjectPtr &metadata)>>
{
public:
    static VeskDatabaseViewFiltering withKeyBlock(WithKey block)
    {
        return make<VeskDatabaseViewFiltering>(ViewBlockType::Key, std::move(block), {}, {});
    }
    static VeskDatabaseViewFiltering withObjectBlock(WithObject block)
    {
        return make<VeskDatabaseViewFiltering>(ViewBlockType::Object, {}, std::move(block), {});
    }
    static VeskDatabaseViewFiltering withMetadataBlock(WithMetadata block)
    {
        return make<VeskDatabaseViewFiltering>(ViewBlockType::Metadata, {}, std::move(block), {});
    }
    static VeskDatabaseViewFiltering withRowBlock(WithRow block)
    {
        return make<VeskDatabaseViewFiltering>(ViewBlockType::Row, {}, {}, std::move(block));
    }

    // Calls the callback with what its kind declares.
    bool accepts(const QString &group, const QString &collection, const QString &key,
                 const platform::ObjectPtr &object, const platform::ObjectPtr &metadata) const;

private:
    friend VeskViewCallback;
    VeskDatabaseViewFiltering() = default;
};

class VeskDatabaseFilteredView : public VeskDatabaseView
{
    VESK_EXTENSION_CLASS(VeskDatabaseFilteredView)
public:
    // A null version tag is "".
    VeskDatabaseFilteredView(const QString &parentViewName, VeskDatabaseViewFiltering filtering,
                             const QString &versionTag = QString(),
                             const VeskDatabaseViewOptions &options = {});

    const QString &parentViewName() const { return m_parentViewName; }
    const VeskDatabaseViewFiltering &filteringBlock() const { return m_filtering; }
    ViewBlockType filteringBlockType() const { return m_filtering.type(); }

    // Only the filtered view's read-write transactions call these, under the store's write lock.
    void setFiltering(VeskDatabaseViewFiltering filtering, const QString &versionTag);
    void copyCallbacksOf(const VeskDatabaseView &parent);

    // ---- the extension contract
    // None: another class's registration under the same name is dropped and built again.
    static QStringList previousClassNames() { return {}; }
    // Refuses a parent that is not registered or is not a view (logged); else takes the parent's
    // grouping and sorting.
    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &database,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered) override;
    QSet<QString> dependencies() const override { return {m_parentViewName}; }
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;

private:
    const QString m_parentViewName;
    VeskDatabaseViewFiltering m_filtering;
};

class VeskDatabaseFilteredViewConnection : public VeskDatabaseViewConnection
{
public:
    VeskDatabaseFilteredViewConnection(std::shared_ptr<VeskDatabaseFilteredView> view,
                                       const std::shared_ptr<VeskDatabaseConnection> &databaseConnection);

    const std::shared_ptr<VeskDatabaseFilteredView> &filteredView() const { return m_filteredView; }

    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadTransaction(VeskDatabaseReadTransaction &transaction) override;
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction) override;

private:
    const std::shared_ptr<VeskDatabaseFilteredView> m_filteredView;
};

class VeskDatabaseFilteredViewTransaction : public VeskDatabaseViewTransaction
{
public:
    VeskDatabaseFilteredViewTransaction(std::shared_ptr<VeskDatabaseFilteredViewConnection> connection,
                                        VeskDatabaseReadTransaction &databaseTransaction);

    const VeskDatabaseFilteredView &filteredView() const { return *m_filteredView; }

    // Keeps, upgrades or builds the stored view by its settings ("classVersion", "persistent",
    // "parentViewName", "versionTag").
    bool createIfNeeded() override;
    // Empties the view and takes every row of the parent that the filter accepts, in the parent's
    // order (the sorting callback does not run).
    bool populateView() override;

    // The parent's hook for the same row has run: its group there decides.
    void handleInsertObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                            const platform::ObjectPtr &metadata, qint64 rowid) override;
    void handleUpdateObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                            const platform::ObjectPtr &metadata, qint64 rowid) override;
    void handleReplaceObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                             qint64 rowid) override;
    void handleReplaceMetadata(const platform::ObjectPtr &metadata, const VeskCollectionKey &collectionKey,
                               qint64 rowid) override;

    // The grouping and sorting are the parent's: throws VeskDatabaseException.
    void setGroupingBlock(VeskDatabaseViewGrouping grouping, VeskDatabaseViewSorting sorting,
                          const QString &versionTag) override;
    // Replaces the filter and brings the view up to it, changing only rows whose membership changed,
    // when the tag differs from the view's; views built on this one are told (flags 4). Read-write
    // transactions only. A rollback brings the old filter back.
    void setFilteringBlock(VeskDatabaseViewFiltering filtering, const QString &versionTag);
    // From the parent: flags 1 or 2 (its grouping or sorting changed) rebuild the view whole; else
    // (a filtered parent's filter changed) only the differences are applied. Passed on to views
    // built on this one.
    void viewDidRepopulate(const QString &registeredName, int flags) override;

    void repopulateViewDueToParentGroupingBlockChange();
    void repopulateViewDueToParentFilteringBlockChange();
    void repopulateViewDueToFilteringBlockChange();

    void rollbackTransaction() override;

protected:
    // Rows the sorting callback finds equal keep the parent's order, so that the rows placed by the
    // hooks stand as a build from the parent would place them.
    int compareWithRowAtIndex(qint64 rowid, const VeskCollectionKey &collectionKey,
                              const platform::ObjectPtr &object, const platform::ObjectPtr &metadata,
                              const QString &group, quint32 index) override;

private:
    // The parent's object in this store transaction; null (logged) when it has none.
    VeskDatabaseViewTransaction *parentTransaction();
    // What this view's rows were built from above it: the parent's version tag, and for a filtered
    // parent also what that was built from; null without a parent.
    QString parentVersionTag();
    // The filter on a row of the parent, reading its collection key and what the filter's kind needs
    // by rowid; false for a row the store no longer has.
    bool passesFilter(const QString &group, qint64 rowid, VeskCollectionKey *collectionKey);
    // The filter on a row some of whose parts are at hand (`*read` says which were read or given).
    bool passesFilter(const QString &group, const VeskCollectionKey &collectionKey, qint64 rowid,
                      platform::ObjectPtr *object, bool *objectRead, platform::ObjectPtr *metadata,
                      bool *metadataRead);
    // A row written whole: placed in the parent's group when the filter takes it, else taken out.
    void handleWrittenRow(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                          const platform::ObjectPtr &metadata, qint64 rowid, bool isNew);
    void handleReplace(const platform::ObjectPtr &value, const VeskCollectionKey &collectionKey, qint64 rowid,
                       bool isObject);
    // Inserts the parent's row at `index` of `group`, as a new group when the view has none.
    void insertAt(qint64 rowid, const VeskCollectionKey &collectionKey, const QString &group, quint32 index);
    // Removes the row at `index` of `group`; its collection key is read by rowid.
    void removeAt(qint64 rowid, const QString &group, quint32 index);
    // The rowid at `index` of this view's `group`, or nothing.
    std::optional<qint64> rowidAt(const QString &group, quint32 index);

    std::shared_ptr<VeskDatabaseFilteredView> m_filteredView;
    // The filter and tag before setFilteringBlock replaced them in this transaction.
    struct Filter
    {
        VeskDatabaseViewFiltering filtering;
        QString versionTag;
    };
    std::optional<Filter> m_replacedFilter;
};
