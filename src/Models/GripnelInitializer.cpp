/*
 * Hooks the shared clipboard watcher to the application's life-cycle notifications and reads the
 * sign-in state once, at the moment run is called.
 */
#include "Models/GripnelInitializer.h"

#include "Models/CreateClipOperation.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWGripnel.h"
#include "Models/TWLockNotificationManager.h"
#include "evernote/Session.h"

void GripnelInitializer::run()
{
    observe(TWGripnel::sharedGripnel(), isSignedIn());
}

bool GripnelInitializer::isSignedIn()
{
    // A missing shared session counts as signed out, the same as an unauthenticated one.
    const std::shared_ptr<evernote::Session> session = evernote::Session::shared();
    return session && session->isAuthenticated();
}

std::vector<platform::ObserverToken> GripnelInitializer::observe(TWGripnel &gripnel, bool signedIn)
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    std::vector<platform::ObserverToken> tokens;
    // The handlers capture this raw pointer, so gripnel must outlive every registration the
    // returned tokens keep.
    TWGripnel *const watcher = &gripnel;
    tokens.push_back(center.addObserver(UIApplicationDidEnterBackgroundNotification, nullptr,
                                        [watcher](const platform::Notification &) { watcher->start(); }));
    // Entering the foreground and the screen lock share one stop handler, registered once per
    // name.
    for (const QString &name :
         {UIApplicationWillEnterForegroundNotification, TWLockNotificationManagerTWLockNotification}) {
        tokens.push_back(center.addObserver(name, nullptr,
                                            [watcher](const platform::Notification &) { watcher->stop(); }));
    }
    // A copy made just before quitting is still being clipped: its clip is stored before the program
    // ends, or, when that takes too long, made again at the next start.
    tokens.push_back(center.addObserver(UIApplicationWillTerminateNotification, nullptr,
                                        [watcher](const platform::Notification &) {
                                            watcher->stop();
                                            // The wait runs inside the notification handler, so
                                            // whoever posts the terminate notification is held for
                                            // up to 5000 ms.
                                            watcher->waitForClipOperations(kQuitClipWait);
                                        }));
    tokens.push_back(
        center.addObserver(ClipCreatorDidCreateClipNotification, nullptr,
                           [watcher](const platform::Notification &) { watcher->notifyClipCreation(); }));
    // Done after the observers are in place; it affects only what the clipboard holds now.
    if (!signedIn)
        gripnel.ignorePasteboardChange();
    return tokens;
}
