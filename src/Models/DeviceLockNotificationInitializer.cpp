/*
 * Registers the screen-lock observer with the lock notification manager.
 */
#include "Models/DeviceLockNotificationInitializer.h"

#include "Models/TWLockNotificationManager.h"

void DeviceLockNotificationInitializer::run()
{
    TWLockNotificationManager::addObserver();
}
