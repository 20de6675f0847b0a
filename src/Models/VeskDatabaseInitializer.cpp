#include "Models/VeskDatabaseInitializer.h"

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
#include "platform/Logging.h"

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
    if constexpr (std::is_same_v<T, platform::Object>) {
        return object;
    } else {
        const T *typed = object && object->archiveMetaObject()->inherits(&T::staticMetaObject)
                             ? static_cast<const T *>(object)
                             : nullptr;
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
    VeskDatabaseSecondaryIndexSetup setup;
    setup.addColumn(column, type);
    return VeskDatabaseSecondaryIndex::initWithSetup(
        setup,
        [column, value](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                        const platform::ObjectPtr &object, const platform::ObjectPtr &) {
            // Subclasses of the model class count too.
            if (const T *typed = modelCast<T>(object.get())) {
                const QVariant v = value(*typed);
                if (v.isValid())
                    dict.insert(column, v);
            }
        },
        SecondaryIndexBlockType::Object);
}

// A text, or nothing for a null one.
QVariant text(const QString &value)
{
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

void VeskDatabaseInitializer::run()
{
    const std::shared_ptr<VeskModelManager> manager = VeskModelManager::sharedManager();
    manager->setDatabaseName(databaseName());
    initializeDatabase(*manager->database());
}

void VeskDatabaseInitializer::initializeDatabase(VeskDatabase &database)
{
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
    return oneColumnIndex<TWClip>(QStringLiteral("digest"), SecondaryIndexColumnType::Text,
                                  [](const TWClip &clip) { return text(clip.digest()); });
}

std::shared_ptr<VeskDatabaseSecondaryIndex> VeskDatabaseInitializer::collectionGuidIndex()
{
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
    return oneColumnIndex<TWNotebook>(
        QStringLiteral("defaultNotebook"), SecondaryIndexColumnType::Integer,
        [](const TWNotebook &notebook) { return QVariant(qint64(notebook.isDefaultNotebook() ? 1 : 0)); });
}
