#include "Models/VeskDatabaseInitializer.h"

void VeskDatabaseInitializer::run()
{
    // Filled by the database set-up: opening "Tarnwick" and registering the extensions.
}
