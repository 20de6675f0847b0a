// Start-up step: the preview sound when a session is about to be previewed and the sent sound when a
// note has been created.
#pragma once

class TWSoundManagerInitializer
{
public:
    static void run();
    static void playPreview();
    static void playSent();
};
