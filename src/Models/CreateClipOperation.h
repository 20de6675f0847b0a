// The base of the clip operations: one operation turns one clipboard change into clips.
//
// An operation runs its whole work inside start() on the clip creator's queue and is finished only
// when that work has returned; a kind that waits for something (a page fetch) waits there. It works
// on the snapshot the watcher took on the GUI thread, never on the live clipboard.
//
// Kinds derive from CreateClipOperation, override createClipWithPasteboard() and give the creator
// their class operations (canHandlePasteboard(), made through ClipCreationClass::of<Kind>()).
#pragma once

#include "Helpers/TWPasteboard.h"
#include "Models/TWClip.h"
#include "Models/TWLocation.h"
#include "platform/Operation.h"

#include <QString>

#include <atomic>

#include <memory>
#include <optional>

class TWDatabaseManager;
class TWLocationManager;

// Posted (no object) when a clip operation starts.
inline const QString ClipCreatorWillCreateClipNotification =
    QStringLiteral("ClipCreatorWillCreateClipNotification");
// Posted with the stored clip (for images the last one, possibly stored before) after a kind stored
// it; on the operation's thread.
inline const QString ClipCreatorDidCreateClipNotification =
    QStringLiteral("ClipCreatorDidCreateClipNotification");

class CreateClipOperation : public platform::Operation
{
public:
    // `locationManager` may be null: clips then carry no location.
    CreateClipOperation(TWPasteboardSnapshot pasteboard, std::shared_ptr<TWDatabaseManager> databaseManager,
                        TWLocationManager *locationManager);

    // No kind of the base handles anything.
    static bool canHandlePasteboard(const TWPasteboardSnapshot &) { return false; }

    const TWPasteboardSnapshot &pasteboard() const { return m_pasteboard; }
    const std::shared_ptr<TWDatabaseManager> &databaseManager() const { return m_databaseManager; }
    TWLocationManager *locationManager() const { return m_locationManager; }

    // Posts the will-create notification, runs the kind's work, and finishes when it has returned.
    void start() override;

    // The kind's name in log lines.
    virtual QString kindName() const = 0;

    // The last fix of `locationManager`, or none.
    static std::optional<TWLocation> currentLocation(TWLocationManager *locationManager);
    // Tells the watcher's sound and open screens about a stored clip.
    static void postDidCreateClip(const TWClip::Ptr &clip);
    // The store did not take a clip of this change (a full or read-only disk): the change is not
    // handled, and is clipped again once the store takes writes. Logs the failure and marks the
    // operation running on this thread, if any.
    static void reportClipNotStored();
    // A clip of this change could not be stored; read once the operation has finished.
    bool clipNotStored() const { return m_clipNotStored.load(); }

protected:
    // The kind's work, all of it done before it returns.
    virtual void createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                          TWDatabaseManager &databaseManager,
                                          TWLocationManager *locationManager) = 0;

private:
    const TWPasteboardSnapshot m_pasteboard;
    const std::shared_ptr<TWDatabaseManager> m_databaseManager;
    TWLocationManager *const m_locationManager;
    std::atomic<bool> m_clipNotStored{false};
};

// The catch-all kind: takes every clipboard no other kind takes, logs what it held (kinds and sizes,
// never the content) and stores nothing.
class FoundUnsupportedClipOperation : public CreateClipOperation
{
public:
    using CreateClipOperation::CreateClipOperation;
    static bool canHandlePasteboard(const TWPasteboardSnapshot &) { return true; }
    QString kindName() const override { return QStringLiteral("unsupported"); }

protected:
    void createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard, TWDatabaseManager &databaseManager,
                                  TWLocationManager *locationManager) override;
};
