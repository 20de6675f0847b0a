// Start-up step: the size of the shared web cache, 4 MiB in memory and 20 MiB on disk.
//
// The shared web cache is the web engine's default profile. This library does not link the web
// engine (only the screens that show pages do), so run() records the sizes and the code that makes
// the first web view hands the default profile to applyToProfile(). The web engine keeps its
// in-memory cache by its own measure, so only the disk size can be applied.
#pragma once

#include <QtGlobal>

class CacheInitializer
{
public:
    static constexpr qint64 kMemoryCapacity = 4 * 1024 * 1024;
    static constexpr qint64 kDiskCapacity = 20 * 1024 * 1024;

    static void run();
    static bool hasRun();

    // Gives a web engine profile (QWebEngineProfile) the disk cache at its default path, once run()
    // has set the shared cache up; before that the profile keeps its own settings.
    template <class Profile> static void applyToProfile(Profile &profile)
    {
        if (!hasRun())
            return;
        profile.setHttpCacheType(Profile::DiskHttpCache);
        profile.setHttpCacheMaximumSize(int(kDiskCapacity));
    }
};
