/*
 * Opens the clip store at start-up and registers its database extensions. run names the database
 * on the shared model manager and opens it through openStore, which retries while the open fails
 * if a wait callback was set. It then reports any files the open set aside and registers the
 * relationship extension, two views and five one-column secondary indexes. oneColumnIndex builds
 * each index from a function that reads one value off a model object; objects of another class,
 * and invalid values, leave the column empty for that row.
 */
#include "Models/VeskDatabaseInitializer.h"

#include "Helpers/TWAppAlerts.h"
#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWNotebook.h"
#include "Models/TWTag.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexSetup.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/VeskDatabase.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <cassert>
#include <type_traits>

namespace {

// The object as a T (a subclass counts), or null: what dynamic_cast answers, for the index blocks
// that run for every row written. An archivable class's meta-object names its C++ base as its
// super class (Q_GADGET over the first base), so the meta-object chain is the class chain, and
// walking it costs a few pointer compares where a failed dynamic_cast searches every base of a
// class with several (a clip is also a relationship node).
template <class T> const T *modelCast(const platform::Object *object)
{
    // platform::Object matches every object, so the guid index receives each object unchanged and
    // tells notebooks and tags apart itself.
    if constexpr (std::is_same_v<T, platform::Object>) {
        return object;
    } else {
        const T *typed = object && object->archiveMetaObject()->inherits(&T::staticMetaObject)
                             ? static_cast<const T *>(object)
                             : nullptr;
        // In debug builds, each cast checks that the meta-object walk gives the same answer as
        // dynamic_cast.
        assert(typed == dynamic_cast<const T *>(object));
        return typed;
    }
}

// One column filled from the object when `value` answers something for it. The callback runs on
// whichever connection writes, so it touches only its arguments.
template <class T>
std::shared_ptr<VeskDatabaseSecondaryIndex>
oneColumnIndex(const QString &column, SecondaryIndexColumnType type, QVariant (*value)(const T &object))
{
    // The setup declares the single column that the block below fills.
    VeskDatabaseSecondaryIndexSetup setup;
    setup.addColumn(column, type);
    return VeskDatabaseSecondaryIndex::initWithSetup(
        setup,
        [column, value](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                        const platform::ObjectPtr &object, const platform::ObjectPtr &) {
            // Subclasses of the model class count too.
            if (const T *typed = modelCast<T>(object.get())) {
                const QVariant v = value(*typed);
                // An invalid QVariant, as text gives for a null string, leaves the column unset
                // for this row.
                if (v.isValid())
                    dict.insert(column, v);
            }
        },
        SecondaryIndexBlockType::Object);
}

// A text, or nothing for a null one.
QVariant text(const QString &value)
{
    // Null and empty differ here: an empty string is indexed, a null one is not.
    return value.isNull() ? QVariant() : QVariant(value);
}

void registerExtension(VeskDatabase &database, const std::shared_ptr<VeskDatabaseExtension> &extension,
                       const QString &name)
{
    // The program goes on without it (its look-ups find nothing), but the failure must show.
    if (!extension || !database.registerExtension(extension, name))
        TW_LOG_ERROR(
            QStringLiteral("VeskDatabaseInitializer: cannot register the extension \"%1\"").arg(name));
}

} // namespace

namespace {

// Set by setStoreWait; while it is null, openStore rethrows the first failure instead of waiting.
VeskDatabaseInitializer::StoreWait g_storeWait = nullptr;

QString storeText(const char *text)
{
    return QCoreApplication::translate("VeskDatabaseInitializer", text);
}

// Opens the store, waiting with the user while it cannot be opened (a full disk fills for a while).
std::shared_ptr<VeskDatabase> openStore(VeskModelManager &manager)
{
    try {
        // A platform::Exception from here means the store did not open.
        return manager.database();
    } catch (const platform::Exception &) {
        if (!g_storeWait)
            throw;
    }
    const QString path = manager.sqliteStorePath();
    // The reason is worked out from the manager's open report and the store's folder, before the
    // user is asked to wait.
    QString reason = VeskDatabaseInitializer::unavailableReason(manager.openReport(), path);
    TW_LOG_ERROR(
        QStringLiteral("VeskDatabaseInitializer: %1 (%2); start-up waits until it can").arg(reason, path));
    // g_storeWait shows the reason and calls this retry function; it returns an empty string once
    // the store opens, or the current reason otherwise.
    const bool opened = g_storeWait(reason, [&manager, &path, &reason]() -> QString {
        try {
            manager.database();
            return QString();
        } catch (const platform::Exception &) {
            const QString now = VeskDatabaseInitializer::unavailableReason(manager.openReport(), path);
            // Only a changed reason is logged, so repeated identical failures add nothing to the
            // log.
            if (now != reason)
                TW_LOG_ERROR(QStringLiteral("VeskDatabaseInitializer: %1").arg(now));
            // reason is captured by reference, so the next retry compares against the latest text.
            reason = now;
            return now;
        }
    });
    // A false answer is only logged; the next line tries once more either way.
    if (!opened)
        TW_LOG_ERROR(
            QStringLiteral("VeskDatabaseInitializer: start-up given up while the store could not be opened"));
    // Throws the model manager's exception when it still cannot be opened.
    const std::shared_ptr<VeskDatabase> database = manager.database();
    TW_LOG_INFO(QStringLiteral("VeskDatabaseInitializer: the store %1 is open; start-up goes on").arg(path));
    return database;
}

// The user's clips are where the store put them, and the user is told where, once.
void tellWhatTheOpenSetAside(const VeskDatabaseOpenReport &report)
{
    // An empty path means the open moved nothing aside, and no alert is queued.
    if (!report.corruptFileMovedTo.isEmpty())
        TWAppAlerts::presentWhenShown(
            {storeText("Clips Could Not Be Read"),
             storeText("Tarnwick could not read its store of clips and began a new, empty one. "
                       "The earlier clips are kept in the file %1.")
                 .arg(report.corruptFileMovedTo),
             storeText("OK")});
    // logWasFromAnotherMoment chooses between the two explanations for the moved log file.
    if (!report.foreignLogMovedTo.isEmpty())
        TWAppAlerts::presentWhenShown(
            {storeText("Clips Opened Without a Log"),
             (report.logWasFromAnotherMoment
                  ? storeText(
                        "A log of changes beside Tarnwick's store of clips was written on a later state of "
                        "the store than the file beside it (a copy of the file put back?), so the clips "
                        "were opened without it. The log is kept in the file %1.")
                  : storeText(
                        "A log of changes beside Tarnwick's store of clips belonged to another store, so "
                        "the clips were opened without it. The log is kept in the file %1."))
                 .arg(report.foreignLogMovedTo),
             storeText("OK")});
}

} // namespace

void VeskDatabaseInitializer::setStoreWait(StoreWait wait)
{
    g_storeWait = wait;
}

QString VeskDatabaseInitializer::unavailableReason(const VeskDatabaseOpenReport &report, const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    struct statvfs disk = {};
    // When statvfs fails, known is false, and only the SQLite code and the folder's writability
    // decide the reason.
    const bool known = ::statvfs(QFile::encodeName(folder).constData(), &disk) == 0;
    // SQLite's extended result codes keep the primary code in the low 8 bits, so an extended
    // read-only code counts as SQLITE_READONLY.
    const int code = report.failureCode & 0xff;
    QString why;
    // The checks go in order and the first match wins: a disk that is both full and read-only
    // reads as full. f_bavail counts blocks free to unprivileged users, and zero counts as full
    // even when SQLite reported another code.
    if (code == SQLITE_FULL || (known && disk.f_bavail == 0))
        why = storeText("the disk is full");
    else if (code == SQLITE_READONLY || (known && (disk.f_flag & ST_RDONLY)))
        why = storeText("the disk is read-only");
    else if (code == SQLITE_PERM || code == SQLITE_AUTH || !QFileInfo(folder).isWritable())
        why = storeText("it may not write to the folder %1").arg(folder);
    else
        why = storeText("its store %1 cannot be opened (%2)")
                  .arg(path,
                       report.failureMessage.isEmpty() ? storeText("see the log") : report.failureMessage);
    // For a full disk this gives "Tarnwick cannot store clips: the disk is full".
    return storeText("Tarnwick cannot store clips: %1").arg(why);
}

void VeskDatabaseInitializer::run()
{
    const std::shared_ptr<VeskModelManager> manager = VeskModelManager::sharedManager();
    // The name must be set before openStore, which opens the database under it.
    manager->setDatabaseName(databaseName());
    const std::shared_ptr<VeskDatabase> database = openStore(*manager);
    // The report is read after the open, so it describes this open.
    tellWhatTheOpenSetAside(manager->openReport());
    // Reached only with an open store: openStore throws otherwise, and no extension is registered.
    initializeDatabase(*database);
}

void VeskDatabaseInitializer::initializeDatabase(VeskDatabase &database)
{
    // Each failed registration is logged and the remaining ones still go ahead.
    registerExtension(database, std::make_shared<VeskDatabaseRelationship>(), relationshipName());
    registerExtension(database, sessionView(), sessionViewName());
    registerExtension(database, notebookView(), notebookViewName());
    registerExtension(database, collectionUrlIndex(), urlIndexName());
    registerExtension(database, collectionSessionStateIndex(), sessionStateIndexName());
    registerExtension(database, collectionDigestIndex(), digestIndexName());
    registerExtension(database, collectionGuidIndex(), guidIndexName());
    registerExtension(database, collectionDefaultNotebookIndex(), defaultNotebookIndexName());
}

std::shared_ptr<VeskDatabaseSecondaryIndex> VeskDatabaseInitializer::collectionUrlIndex()
{
    // Sessions without a URL have a null url and get no row in this index.
    return oneColumnIndex<TWClipSession>(QStringLiteral("url"), SecondaryIndexColumnType::Text,
                                         [](const TWClipSession &session) { return text(session.url()); });
}

std::shared_ptr<VeskDatabaseSecondaryIndex> VeskDatabaseInitializer::collectionSessionStateIndex()
{
    return oneColumnIndex<TWClipSession>(QStringLiteral("state"), SecondaryIndexColumnType::Text,
                                         [](const TWClipSession &session) { return text(session.state()); });
}

std::shared_ptr<VeskDatabaseSecondaryIndex> VeskDatabaseInitializer::collectionDigestIndex()
{
    // Only TWClip objects and their subclasses fill the digest column.
    return oneColumnIndex<TWClip>(QStringLiteral("digest"), SecondaryIndexColumnType::Text,
                                  [](const TWClip &clip) { return text(clip.digest()); });
}

std::shared_ptr<VeskDatabaseSecondaryIndex> VeskDatabaseInitializer::collectionGuidIndex()
{
    // Notebooks and tags share one guid column; any other object gives an invalid value and is not
    // indexed.
    return oneColumnIndex<platform::Object>(QStringLiteral("guid"), SecondaryIndexColumnType::Text,
                                            [](const platform::Object &object) {
                                                if (const auto *notebook = modelCast<TWNotebook>(&object))
                                                    return text(notebook->evernoteGuid());
                                                if (const auto *tag = modelCast<TWTag>(&object))
                                                    return text(tag->evernoteGuid());
                                                return QVariant();
                                            });
}

std::shared_ptr<VeskDatabaseSecondaryIndex> VeskDatabaseInitializer::collectionDefaultNotebookIndex()
{
    // The value is always valid, so every notebook is indexed, with 1 for the default notebook and
    // 0 for the rest.
    return oneColumnIndex<TWNotebook>(
        QStringLiteral("defaultNotebook"), SecondaryIndexColumnType::Integer,
        [](const TWNotebook &notebook) { return QVariant(qint64(notebook.isDefaultNotebook() ? 1 : 0)); });
}
