// Decides which kind of clip a clipboard change holds and queues one operation for it.
//
// The kinds are asked in a fixed order (clipCreationClasses): image, address, web page, text, and
// the catch-all; the first that takes the clipboard gets it. The creator's queue is its own (the
// note sends and the image probes have theirs), of the default width: clip operations of different
// changes may run at once, and the store serialises their writes.
//
// Content marked secret never reaches a kind: the creator queues nothing for it.
#pragma once

#include "Helpers/TWPasteboard.h"
#include "Models/CreateClipOperation.h"
#include "platform/OperationQueue.h"

#include <QList>
#include <QString>

#include <memory>

class TWDatabaseManager;
class TWLocationManager;

// The class operations of one clip kind.
struct ClipCreationClass
{
    using Make = std::shared_ptr<CreateClipOperation> (*)(const TWPasteboardSnapshot &pasteboard,
                                                          std::shared_ptr<TWDatabaseManager> databaseManager,
                                                          TWLocationManager *locationManager);
    QString className;
    bool (*canHandlePasteboard)(const TWPasteboardSnapshot &pasteboard) = nullptr;
    Make operationWithPasteboard = nullptr;

    template <class Kind> static ClipCreationClass of(const QString &className)
    {
        return {className, &Kind::canHandlePasteboard,
                [](const TWPasteboardSnapshot &pasteboard, std::shared_ptr<TWDatabaseManager> databaseManager,
                   TWLocationManager *locationManager) -> std::shared_ptr<CreateClipOperation> {
                    return std::make_shared<Kind>(pasteboard, std::move(databaseManager), locationManager);
                }};
    }
};

class ClipCreator
{
public:
    // The shared creator: a queue of its own, the shared access layer and location manager. Made on
    // first use, on the GUI thread.
    static ClipCreator &sharedInstance();

    // `locationManager` may be null (no locations).
    ClipCreator(std::shared_ptr<platform::OperationQueue> queue,
                std::shared_ptr<TWDatabaseManager> databaseManager, TWLocationManager *locationManager);

    const std::shared_ptr<platform::OperationQueue> &queue() const { return m_queue; }
    const std::shared_ptr<TWDatabaseManager> &databaseManager() const { return m_databaseManager; }
    TWLocationManager *locationManager() const { return m_locationManager; }

    // The kinds in the order they are asked.
    static const QList<ClipCreationClass> &clipCreationClasses();
    // The kind that takes `pasteboard` (the first in order that answers yes), or null; always null
    // for content marked secret.
    static const ClipCreationClass *clipCreationClassForPasteboard(const TWPasteboardSnapshot &pasteboard);
    // A new operation of that kind, or null.
    static std::shared_ptr<CreateClipOperation>
    operationWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                            std::shared_ptr<TWDatabaseManager> databaseManager,
                            TWLocationManager *locationManager);

    // Queues the operation for `pasteboard` and returns at once with it (null when nothing is queued).
    std::shared_ptr<CreateClipOperation> createWithPasteboard(const TWPasteboardSnapshot &pasteboard);

private:
    const std::shared_ptr<platform::OperationQueue> m_queue;
    const std::shared_ptr<TWDatabaseManager> m_databaseManager;
    TWLocationManager *const m_locationManager;
};
