#include "Models/EvernoteInitializer.h"

void EvernoteInitializer::run()
{
    // Filled with the API client: its configuration from TWSettings and the launch refresh.
}
