// Start-up step: sets up the note service's client and the send queue, and refreshes notebooks and
// tags when due.
#pragma once

class EvernoteInitializer
{
public:
    static void run();
};
