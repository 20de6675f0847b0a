// Start-up step: opens the store file and registers its extensions.
#pragma once

class VeskDatabaseInitializer
{
public:
    static void run();
};
