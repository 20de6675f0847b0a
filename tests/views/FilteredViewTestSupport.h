// Filtered views over the row view "v" (rows grouped by their object's group and sorted by its sort
// value): filters on a row's sort value or key, registering filtered views, and what a full rebuild
// of a filtered view holds, read from its parent.
#pragma once

#include "ViewTestSupport.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseFilteredView.h"

#include <map>

namespace viewtest {

inline const QString kFiltered = QStringLiteral("f");
inline const QString kRowCollection = QStringLiteral("c");

// Object kind: rows whose sort value `accepts` takes; counts its calls into `calls` when given.
inline VeskDatabaseViewFiltering sortFilter(std::function<bool(int)> accepts,
                                            std::shared_ptr<std::atomic<int>> calls = nullptr)
{
    return VeskDatabaseViewFiltering::withObjectBlock(
        [accepts = std::move(accepts), calls](const QString &, const QString &, const QString &,
                                              const platform::ObjectPtr &object) {
            if (calls)
                ++*calls;
            return accepts(sortOf(object));
        });
}

// Key kind: rows whose key `accepts` takes.
inline VeskDatabaseViewFiltering keyFilter(std::function<bool(const QString &)> accepts)
{
    return VeskDatabaseViewFiltering::withKeyBlock(
        [accepts = std::move(accepts)](const QString &, const QString &, const QString &key) {
            return accepts(key);
        });
}

class FilteredViewTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override { return rowView(); }

    bool registerFiltered(const QString &name, const QString &parent, VeskDatabaseViewFiltering filtering,
                          const QString &tag = QStringLiteral("1"),
                          const VeskDatabaseViewOptions &options = {})
    {
        auto view = std::make_shared<VeskDatabaseFilteredView>(parent, std::move(filtering), tag, options);
        if (!m_database->registerExtension(view, name))
            return false;
        m_filtered[name] = view;
        return true;
    }

    void setRow(Write &transaction, const QString &key, const QString &group, int sort)
    {
        transaction.setObject(row(group, sort), key, kRowCollection);
    }

    // The filtered view's transaction object in a read-write transaction.
    static VeskDatabaseFilteredViewTransaction &filtered(Write &transaction, const QString &name = kFiltered)
    {
        auto view = std::dynamic_pointer_cast<VeskDatabaseFilteredViewTransaction>(transaction.ext(name));
        if (!view)
            throw std::runtime_error("no filtered view transaction");
        return *view;
    }

    // What a full rebuild gives: the rows of `parent` that `accepts` takes (given the key and the
    // row's sort value), in the parent's order, as contents() writes a view.
    QString rebuilt(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &parent,
                    const std::function<bool(const QString &key, int sort)> &accepts)
    {
        QStringList groups;
        read(
            connection,
            [&](ViewTransaction &view) {
                QStringList names = view.allGroups();
                names.sort();
                for (const QString &group : std::as_const(names)) {
                    QStringList keys;
                    view.enumerateKeysAndObjectsInGroup(group, [&](const QString &, const QString &key,
                                                                   const platform::ObjectPtr &object, quint32,
                                                                   bool &) {
                        if (accepts(key, sortOf(object)))
                            keys << key;
                    });
                    if (!keys.isEmpty())
                        groups << QStringLiteral("%1[%2]").arg(group, keys.join(QLatin1Char(' ')));
                }
            },
            parent);
        return groups.join(QLatin1Char(' '));
    }

    std::map<QString, std::shared_ptr<VeskDatabaseFilteredView>> m_filtered;
};

} // namespace viewtest
