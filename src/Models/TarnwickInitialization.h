// The ordered start-up list. Launch runs it once, on the main thread, before anything is shown; a
// test run (TWAppHelpers::isTests) runs only the logging step.
//
// The window step (WindowInitializer) builds screens, which live in the user interface library above
// this one: the program hands its `run` in (setWindowInitializer) before launching. A process that
// never does (one without screens) keeps the entry, which then does nothing.
#pragma once

#include "Models/TWInitializer.h"

#include <QList>

class TarnwickInitialization
{
public:
    // Every step, in the order a normal launch runs them.
    static QList<TWInitializer> allInitializers();
    // The steps of this process: all of them, or only logging in a test run.
    static QList<TWInitializer> initializers();
    // The window step's `run`; null leaves the entry empty.
    static void setWindowInitializer(void (*run)());
    // Writes "run initializers" to the console and runs initializers() one after the other.
    static void runInitializers();
};
