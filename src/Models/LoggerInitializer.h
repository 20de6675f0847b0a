// Start-up step: the console, system-log and rolling-file loggers.
#pragma once

#include <QString>

class LoggerInitializer
{
public:
    static void run();
    // The newest log file, or an empty string when there is none (before run, or no file yet).
    static QString logFilePath();
};
