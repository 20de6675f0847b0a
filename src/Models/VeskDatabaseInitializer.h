// Start-up step: opens the store file and registers its extensions.
#pragma once

#include "VeskDatabase/VeskDatabaseOpenReport.h"

#include <QString>

#include <functional>
#include <memory>

class VeskDatabase;
class VeskDatabaseSecondaryIndex;
class VeskDatabaseView;

class VeskDatabaseInitializer
{
public:
    // Opens the store file "Tarnwick" of the shared model manager and registers the extensions.
    // When the file cannot be opened, the installed store wait says why and start-up goes on once it
    // opens; without one, or when the user gives up, the model manager's exception is thrown: the
    // program cannot go on. What the open set aside (a damaged file, a log of another database) is
    // told to the user once the window shows.
    static void run();

    // Shows `reason` to the user and calls `tryAgain` until it answers an empty text (the store is
    // open: true) or the user gives up (false); `tryAgain` answers the new reason otherwise.
    using StoreWait = bool (*)(const QString &reason, const std::function<QString()> &tryAgain);
    // Main thread, before start-up; the user interface installs its window.
    static void setStoreWait(StoreWait wait);
    // The words for a store that cannot be opened, "Tarnwick cannot store clips: ...".
    static QString unavailableReason(const VeskDatabaseOpenReport &report, const QString &path);
    // Registers, in this order, the relationship extension, the two views and the five indexes. A
    // registration that fails is logged with the extension's name; that extension is then missing
    // and the rest are still registered.
    static void initializeDatabase(VeskDatabase &database);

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

    // The five one-column indexes, each new and unregistered: a session's "url" and "state", a
    // clip's "digest", a notebook's or tag's service identifier "guid" (one index for both, so a
    // query is read through the model class it wants), and every notebook's "defaultNotebook"
    // (1 or 0). A row whose value is missing has no index row.
    static std::shared_ptr<VeskDatabaseSecondaryIndex> collectionUrlIndex();
    static std::shared_ptr<VeskDatabaseSecondaryIndex> collectionSessionStateIndex();
    static std::shared_ptr<VeskDatabaseSecondaryIndex> collectionDigestIndex();
    static std::shared_ptr<VeskDatabaseSecondaryIndex> collectionGuidIndex();
    static std::shared_ptr<VeskDatabaseSecondaryIndex> collectionDefaultNotebookIndex();

    static QString relationshipName() { return QStringLiteral("relationship"); }
    static QString urlIndexName() { return QStringLiteral("url-index"); }
    static QString sessionStateIndexName() { return QStringLiteral("session-state-index"); }
    static QString digestIndexName() { return QStringLiteral("digest-index"); }
    static QString guidIndexName() { return QStringLiteral("guid-index"); }
    static QString defaultNotebookIndexName() { return QStringLiteral("defaultNotebook-index"); }

    // The store file's name in the data folder.
    static QString databaseName() { return QStringLiteral("Tarnwick"); }
};
