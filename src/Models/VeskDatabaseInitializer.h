// Start-up step: opens the store file and registers its extensions.
#pragma once

#include <QString>

#include <memory>

class VeskDatabaseView;

class VeskDatabaseInitializer
{
public:
    static void run();

    // The application's two views, each a new, unregistered view; the start-up registers the
    // sessions view second and the notebooks view third, under the names below.
    //
    // Sessions grouped by the day key of their creation date ("20241230", local time), newest
    // session first; a session without a creation date is in no group.
    static std::shared_ptr<VeskDatabaseView> sessionView();
    // Every notebook in the group "all", by a plain case-sensitive comparison of their names.
    static std::shared_ptr<VeskDatabaseView> notebookView();

    // The names the screens and the access layer reach the views by.
    static QString sessionViewName() { return QStringLiteral("recent-sessions-by-date-numeric"); }
    static QString notebookViewName() { return QStringLiteral("notebooks"); }
    // The group of the notebooks view.
    static QString notebookViewGroup() { return QStringLiteral("all"); }
    // The collections the views take: the stored classes' names.
    static QString sessionCollection() { return QStringLiteral("TWClipSession"); }
    static QString notebookCollection() { return QStringLiteral("TWNotebook"); }
};
