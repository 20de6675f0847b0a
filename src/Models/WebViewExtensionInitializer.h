// Start-up step kept in its place in the list; web views need nothing at start.
#pragma once

class WebViewExtensionInitializer
{
public:
    static void run();
};
