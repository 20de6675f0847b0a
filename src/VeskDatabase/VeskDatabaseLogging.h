// Store-internal: the store's log calls. Stand-in until the leveled logging layer is available to
// the store; it prefixes each line with the source file's base name like the real one.
#pragma once

#include <QDebug>
#include <QFileInfo>
#include <QString>

#define VESK_LOG_ERROR(msg)                                                                                  \
    (qCritical().noquote() << QFileInfo(QStringLiteral(__FILE__)).baseName() + QStringLiteral(": ") + (msg))
#define VESK_LOG_WARN(msg)                                                                                   \
    (qWarning().noquote() << QFileInfo(QStringLiteral(__FILE__)).baseName() + QStringLiteral(": ") + (msg))
