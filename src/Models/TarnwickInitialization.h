// The ordered start-up list. Launch runs it once, on the main thread, before anything is shown; a
// test run (TWAppHelpers::isTests) runs only the logging step.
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
    // Writes "run initializers" to the console and runs initializers() one after the other.
    static void runInitializers();
};
