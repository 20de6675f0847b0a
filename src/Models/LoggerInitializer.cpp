/*
 * run passes the application's display name to the platform logging set-up.
 */
#include "Models/LoggerInitializer.h"

#include "platform/Logging.h"

#include <QGuiApplication>

void LoggerInitializer::run()
{
    platform::Logging::setUp(QGuiApplication::applicationDisplayName());
}

QString LoggerInitializer::logFilePath()
{
    return platform::Logging::logFilePath();
}
