/*
 * Assembles the start-up steps and runs them in order. The window step is a fixed entry whose run
 * goes through a function pointer set from outside, so the list keeps that step's position whether
 * or not a window initializer was handed in.
 */
#include "Models/TarnwickInitialization.h"

#include "Models/AnalyticInitializer.h"
#include "Models/CacheInitializer.h"
#include "Models/CleanupDatabaseInitializer.h"
#include "Models/DeviceLockNotificationInitializer.h"
#include "Models/EvernoteInitializer.h"
#include "Models/GripnelInitializer.h"
#include "Models/LoggerInitializer.h"
#include "Models/TWAppHelpers.h"
#include "Models/TWSoundManagerInitializer.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/WebViewExtensionInitializer.h"

namespace {

void (*g_windowInitializer)() = nullptr;

void runWindowInitializer()
{
    // Null when setWindowInitializer was never called or was given null, which makes the window
    // entry do nothing.
    if (g_windowInitializer)
        g_windowInitializer();
}

} // namespace

void TarnwickInitialization::setWindowInitializer(void (*run)())
{
    g_windowInitializer = run;
}

QList<TWInitializer> TarnwickInitialization::allInitializers()
{
    // clang-format off
    return {
        TW_INITIALIZER(LoggerInitializer),
        TW_INITIALIZER(VeskDatabaseInitializer),
        TW_INITIALIZER(CleanupDatabaseInitializer),
        TW_INITIALIZER(DeviceLockNotificationInitializer),
        TW_INITIALIZER(EvernoteInitializer),
        TW_INITIALIZER(GripnelInitializer),
        TWInitializer{QStringLiteral("WindowInitializer"), &runWindowInitializer},
        TW_INITIALIZER(TWSoundManagerInitializer),
        TW_INITIALIZER(WebViewExtensionInitializer),
        TW_INITIALIZER(CacheInitializer),
        TW_INITIALIZER(AnalyticInitializer),
    };
    // clang-format on
}

QList<TWInitializer> TarnwickInitialization::initializers()
{
    const QList<TWInitializer> all = allInitializers();
    // first(1) keeps only the first entry, LoggerInitializer, so the logger must stay first in
    // allInitializers for test runs to set up logging.
    return TWAppHelpers::isTests() ? all.first(1) : all;
}

void TarnwickInitialization::runInitializers()
{
    // Straight to the console: the logging framework is the first step and not set up yet.
    qInfo("run initializers");
    // Steps run synchronously in list order; each step finishes before the next begins.
    for (const TWInitializer &initializer : initializers())
        initializer.run();
}
