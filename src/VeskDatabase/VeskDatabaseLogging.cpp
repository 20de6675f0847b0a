#include "VeskDatabase/VeskDatabaseLogging.h"

#include <QDebug>

// Until the leveled logging layer is available to the store, messages go to Qt's log.
void veskLogError(const QString &message)
{
    qCritical().noquote() << message;
}

void veskLogWarn(const QString &message)
{
    qWarning().noquote() << message;
}
