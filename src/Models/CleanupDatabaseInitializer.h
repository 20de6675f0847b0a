// Start-up step: sessions that an earlier run left "sending" become "failed".
#pragma once

class CleanupDatabaseInitializer
{
public:
    static void run();
};
