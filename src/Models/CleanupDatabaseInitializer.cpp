#include "Models/CleanupDatabaseInitializer.h"

#include "Models/TWClipSession.h"
#include "Models/VeskDatabaseInitializer.h"

#include <QCoreApplication>

void CleanupDatabaseInitializer::run()
{
    updateSendingState();
}

void CleanupDatabaseInitializer::updateSendingState()
{
    const TWClipSession::List sending = TWClipSession::findWithIndex(
        VeskDatabaseInitializer::sessionStateIndexName(),
        VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE state = ?"), TWClipSessionStateSending));
    if (sending.isEmpty())
        return;
    const QString title =
        QCoreApplication::translate("TWClipSession", qPrintable(TWClipSessionErrorTitleUnknown));
    const QString message =
        QCoreApplication::translate("TWClipSession", qPrintable(TWClipSessionErrorMessageUnknown));
    TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &) {
        for (const TWClipSession::Ptr &session : sending) {
            session->setState(TWClipSessionStateFailed);
            session->setErrorTitle(title);
            session->setErrorMessage(message);
            session->save();
        }
    });
}
