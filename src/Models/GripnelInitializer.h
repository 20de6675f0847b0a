// Start-up step: wires the clipboard watcher to the application's life cycle.
#pragma once

class GripnelInitializer
{
public:
    static void run();
};
