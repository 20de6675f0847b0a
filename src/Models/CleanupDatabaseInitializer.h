// Start-up step: sessions that an earlier run left "sending" become "failed", and image copies of
// web clips that are gone are removed.
#pragma once

class CleanupDatabaseInitializer
{
public:
    static void run();
    // Every session stored as "sending" (the program ended during its send) becomes "failed" with
    // the unknown-error title and message, in one model transaction; its error kind stays as it was.
    // One whose note the service is known to have (its sent clips' removal was refused) has that
    // removal finished instead, in the same transaction: it is never offered to send again.
    static void updateSendingState();
    // Removes the image copies of local web pages whose clip is no longer stored.
    static void removeLeftoverWebClipImages();
};
