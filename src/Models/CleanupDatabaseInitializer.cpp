#include "Models/CleanupDatabaseInitializer.h"

void CleanupDatabaseInitializer::run()
{
    // Filled with the access layer: the "sending" to "failed" pass over "session-state-index".
}
