// The application's two views. Their callbacks read the stored objects' archived properties by
// name ("createdAt", "name"), so they work on whatever class the store hands back for those
// collections; they run on the writing connection's queue and touch only their arguments and the
// day-key formatter they keep.
#include "Models/VeskDatabaseInitializer.h"

#include "Helpers/TWDateHelpers.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "platform/Object.h"

#include <QDateTime>
#include <QMetaProperty>

namespace {

QVariant archivedProperty(const platform::ObjectPtr &object, const char *name)
{
    if (!object)
        return {};
    const QMetaObject *meta = object->archiveMetaObject();
    const int index = meta->indexOfProperty(name);
    return index < 0 ? QVariant() : meta->property(index).readOnGadget(object->gadget());
}

QDateTime createdAt(const platform::ObjectPtr &object)
{
    return archivedProperty(object, "createdAt").toDateTime();
}

int sign(int comparison)
{
    return comparison < 0 ? -1 : comparison > 0 ? 1 : 0;
}

} // namespace

std::shared_ptr<VeskDatabaseView> VeskDatabaseInitializer::sessionView()
{
    const QString sessions = sessionCollection();
    // A copy: the thread's own formatter ends with the thread, the view may outlive it.
    const TWDateFormatter dayKeys = TWDateHelpers::cachedNumericDateFormatter();
    auto grouping = VeskDatabaseViewGrouping::withObjectBlock(
        [sessions, dayKeys](const QString &collection, const QString &,
                            const platform::ObjectPtr &object) -> std::optional<QString> {
            if (collection != sessions)
                return std::nullopt;
            const QDateTime date = createdAt(object);
            if (!date.isValid())
                return std::nullopt;
            return dayKeys.stringFromDate(date);
        });
    auto sorting = VeskDatabaseViewSorting::withObjectBlock(
        [sessions](const QString &, const QString &collection1, const QString &,
                   const platform::ObjectPtr &object1, const QString &collection2, const QString &,
                   const platform::ObjectPtr &object2) {
            if (collection1 != sessions || collection2 != sessions)
                return 0;
            const QDateTime first = createdAt(object1);
            const QDateTime second = createdAt(object2);
            // Newer first; within one day group both dates are valid.
            return first > second ? -1 : second > first ? 1 : 0;
        });
    VeskDatabaseViewOptions options;
    options.setAllowedCollections(QSet<QString>{sessions});
    return std::make_shared<VeskDatabaseView>(std::move(grouping), std::move(sorting), QStringLiteral("2"),
                                              options);
}

std::shared_ptr<VeskDatabaseView> VeskDatabaseInitializer::notebookView()
{
    auto grouping = VeskDatabaseViewGrouping::withKeyBlock(
        [](const QString &, const QString &) -> std::optional<QString> { return notebookViewGroup(); });
    auto sorting = VeskDatabaseViewSorting::withObjectBlock(
        [](const QString &, const QString &, const QString &, const platform::ObjectPtr &object1,
           const QString &, const QString &, const platform::ObjectPtr &object2) {
            return sign(QString::compare(archivedProperty(object1, "name").toString(),
                                         archivedProperty(object2, "name").toString(), Qt::CaseSensitive));
        });
    VeskDatabaseViewOptions options;
    options.setAllowedCollections(QSet<QString>{notebookCollection()});
    return std::make_shared<VeskDatabaseView>(std::move(grouping), std::move(sorting), QStringLiteral("1"),
                                              options);
}
