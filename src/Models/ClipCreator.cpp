/*
 * Routes each clipboard snapshot to the first clip kind whose canHandlePasteboard answers yes,
 * builds that kind's operation through its stored factory, and queues it. The kind table is a
 * function-local static built once. The shared instance binds the queue, the database manager and
 * the location manager that every operation receives.
 */
#include "Models/ClipCreator.h"

#include "Models/CreateImageClipOperation.h"
#include "Models/CreateTextClipOperation.h"
#include "Models/CreateURLClipOperation.h"
#include "Models/CreateWebClipOperation.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWLocationManager.h"
#include "platform/Logging.h"

ClipCreator &ClipCreator::sharedInstance()
{
    // The creator is made with new and never deleted, so the reference returned stays valid for
    // the whole run.
    static ClipCreator *creator =
        new ClipCreator(std::make_shared<platform::OperationQueue>(), TWDatabaseManager::sharedManager(),
                        &TWLocationManager::sharedManager());
    return *creator;
}

ClipCreator::ClipCreator(std::shared_ptr<platform::OperationQueue> queue,
                         std::shared_ptr<TWDatabaseManager> databaseManager,
                         TWLocationManager *locationManager)
    : m_queue(std::move(queue)), m_databaseManager(std::move(databaseManager)),
      m_locationManager(locationManager)
{
}

const QList<ClipCreationClass> &ClipCreator::clipCreationClasses()
{
    // FoundUnsupportedClipOperation answers yes to every snapshot, so it must stay last. A kind
    // placed after it would never be asked.
    static const QList<ClipCreationClass> classes{
        ClipCreationClass::of<CreateImageClipOperation>(QStringLiteral("CreateImageClipOperation")),
        ClipCreationClass::of<CreateURLClipOperation>(QStringLiteral("CreateURLClipOperation")),
        ClipCreationClass::of<CreateWebClipOperation>(QStringLiteral("CreateWebClipOperation")),
        ClipCreationClass::of<CreateTextClipOperation>(QStringLiteral("CreateTextClipOperation")),
        ClipCreationClass::of<FoundUnsupportedClipOperation>(QStringLiteral("FoundUnsupportedClipOperation")),
    };
    return classes;
}

const ClipCreationClass *ClipCreator::clipCreationClassForPasteboard(const TWPasteboardSnapshot &pasteboard)
{
    // Secret content is refused here, before any kind sees it, so kind lookups from other callers
    // skip it as well.
    if (pasteboard.isSecret())
        return nullptr;
    for (const ClipCreationClass &kind : clipCreationClasses()) {
        if (kind.canHandlePasteboard(pasteboard))
            return &kind;
    }
    return nullptr;
}

std::shared_ptr<CreateClipOperation>
ClipCreator::operationWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                     std::shared_ptr<TWDatabaseManager> databaseManager,
                                     TWLocationManager *locationManager)
{
    const ClipCreationClass *kind = clipCreationClassForPasteboard(pasteboard);
    // When no kind matches, the result is null and no operation is built.
    return kind ? kind->operationWithPasteboard(pasteboard, std::move(databaseManager), locationManager)
                : nullptr;
}

std::shared_ptr<CreateClipOperation> ClipCreator::createWithPasteboard(const TWPasteboardSnapshot &pasteboard)
{
    // Secret content is checked again here only to log the refusal; the lookup below would also
    // return null, but silently.
    if (pasteboard.isSecret()) {
        TW_LOG_INFO(QStringLiteral("clipboard content marked secret: not clipped"));
        return nullptr;
    }
    std::shared_ptr<CreateClipOperation> operation =
        operationWithPasteboard(pasteboard, m_databaseManager, m_locationManager);
    if (!operation)
        return nullptr;
    TW_LOG_INFO(QStringLiteral("clipboard change (%1): %2 clip queued")
                    .arg(pasteboard.summary(), operation->kindName()));
    // The operation is returned after queuing, so the caller can read clipNotStored() once it has
    // finished.
    m_queue->addOperation(operation);
    return operation;
}
