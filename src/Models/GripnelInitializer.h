// Start-up step: wires the clipboard watcher to the application's life cycle.
//
//   entering the background                          -> start
//   entering the foreground, termination, screen lock -> stop
//   termination                                      -> then waits (at most kQuitClipWait) for the
//                                                       clip operations already under way
//   a stored clip                                    -> the "clipped" sound
//
// A launch while signed out marks whatever the clipboard holds as seen: it is never clipped.
#pragma once

#include "platform/NotificationCenter.h"

#include <chrono>
#include <vector>

class TWGripnel;

class GripnelInitializer
{
public:
    // How long the end of the program waits for clips being made.
    static constexpr std::chrono::milliseconds kQuitClipWait{5000};

    static void run();

    // Registers `gripnel`'s observers on the default centre and, when not `signedIn`, marks the
    // current clipboard as seen. Answers the registrations (the shared watcher keeps them for life).
    static std::vector<platform::ObserverToken> observe(TWGripnel &gripnel, bool signedIn);

    // The note service session is signed in.
    static bool isSignedIn();
};
