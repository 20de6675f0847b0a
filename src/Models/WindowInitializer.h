// Start-up step: the window, its navigation stack and, while signed out, the sign-in screen.
#pragma once

class WindowInitializer
{
public:
    static void run();
};
