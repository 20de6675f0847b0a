/*
 * Repairs what an earlier run of the program left behind, in two steps. Sessions still stored as
 * sending either become failed with the unknown error, or, if they hold sent clip keys, have those
 * sent clips deleted. Image copies of web clips whose clip is no longer in the store are then
 * removed from disk.
 */
#include "Models/CleanupDatabaseInitializer.h"

#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWDatabaseManager.h"
#include "Models/VeskDatabaseInitializer.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QSet>

void CleanupDatabaseInitializer::run()
{
    // This step runs first, so the image copies of clips deleted here count as leftovers in the
    // next step and are removed in the same start-up.
    updateSendingState();
    removeLeftoverWebClipImages();
}

void CleanupDatabaseInitializer::removeLeftoverWebClipImages()
{
    // The predicate keeps a copy whose key still finds a stored clip; the return value is the
    // number of files removed.
    const int removed = CreateWebClipTempFileOperation::removeLeftoverTemporaryFiles(
        [](const QString &key) { return TWClip::find(key) != nullptr; });
    if (removed > 0)
        TW_LOG_INFO(QStringLiteral("removed %1 leftover web clip image copies").arg(removed));
}

void CleanupDatabaseInitializer::updateSendingState()
{
    // The session-state index finds only sessions whose state equals the sending value.
    const TWClipSession::List sending = TWClipSession::findWithIndex(
        VeskDatabaseInitializer::sessionStateIndexName(),
        VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE state = ?"), TWClipSessionStateSending));
    if (sending.isEmpty())
        return;
    // Both texts are translated once, outside the loop, so every failed session gets the same
    // title and message.
    const QString title =
        QCoreApplication::translate("TWClipSession", qPrintable(TWClipSessionErrorTitleUnknown));
    const QString message =
        QCoreApplication::translate("TWClipSession", qPrintable(TWClipSessionErrorMessageUnknown));
    TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &t) {
        for (const TWClipSession::Ptr &session : sending) {
            // The service has its note: what is left is the removal of the sent clips, never a send.
            if (!session->sentClipKeys().isEmpty()) {
                const QStringList keys = session->sentClipKeys();
                // The key list becomes a set here, and the deletion joins the surrounding
                // transaction t. The continue leaves that session's state as it was.
                TWDatabaseManager::deleteSentClips(session->key(), QSet<QString>(keys.cbegin(), keys.cend()),
                                                   t);
                continue;
            }
            session->setState(TWClipSessionStateFailed);
            session->setErrorTitle(title);
            session->setErrorMessage(message);
            session->save();
        }
    });
}
