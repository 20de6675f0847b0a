#include "Models/WindowInitializer.h"

void WindowInitializer::run()
{
    // Filled with the screens, which live in the UI library above this one.
}
