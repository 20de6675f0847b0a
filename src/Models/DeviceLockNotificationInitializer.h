// Start-up step: relays the desktop's screen lock as "TWLockNotificationManager.TWLockNotification".
#pragma once

class DeviceLockNotificationInitializer
{
public:
    static void run();
};
