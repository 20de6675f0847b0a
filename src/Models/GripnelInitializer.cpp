#include "Models/GripnelInitializer.h"

void GripnelInitializer::run()
{
    // Filled with the clipboard watcher: its life-cycle observers and the signed-out skip.
}
