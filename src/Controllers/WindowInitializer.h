// Start-up step: the window with its navigation stack rooted at the collection screen, the sign-in
// screen over it while signed out (and again after a sign-out), and the look of the tag field's
// cells. The seventh step of the start-up list (TarnwickInitialization), which the program hands
// this step's `run`; a test run never calls it.
#pragma once

class WindowInitializer
{
public:
    static void run();
};
