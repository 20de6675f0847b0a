// The test-run check of the start-up list and the composition of the support mail.
#pragma once

#include "Helpers/TWMailComposer.h"

#include <QString>

class TWAppHelpers
{
public:
    // True when a class named "SpecHelpers" is registered in the process: the program's own test
    // binaries register one, and start-up then only sets up logging.
    static bool isTests();

    // A mail to `email` with `subject` and an empty plain-text body; with `includeLog`, a copy of the
    // newest log file is attached as "app.log" (text/plain) when there is one. The settings screen
    // hands it to a TWMailComposer.
    static TWMail supportEmailWithSubject(const QString &subject, const QString &email, bool includeLog);
};
