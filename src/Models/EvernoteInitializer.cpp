#include "Models/EvernoteInitializer.h"

#include "Models/TWEvernoteManager.h"
#include "Models/TWNotebook.h"
#include "Models/TWTag.h"
#include "evernote/Session.h"

void EvernoteInitializer::run()
{
    // Taking the shared manager sets up the shared session (the service's address and the consumer
    // key and secret from the settings) and runs the launch resend, signed in or not: a signed-out
    // resend waits for the next sign-in.
    const std::shared_ptr<TWEvernoteManager> manager = TWEvernoteManager::sharedManager();
    if (!manager->session()->isAuthenticated())
        return;
    if (TWNotebook::count() == 0 || manager->shouldUpdateNotebooks())
        manager->updateNotebooks();
    else
        manager->validateAndUpdateDefaultNotebook();
    if (TWTag::count() == 0 || manager->shouldUpdateTags())
        manager->updateTags();
}
