/*
 * Records in a process-wide atomic flag that the cache-size step has run.
 */
#include "Models/CacheInitializer.h"

#include <atomic>

namespace {
std::atomic<bool> g_cacheSetUp{false};
}

void CacheInitializer::run()
{
    g_cacheSetUp.store(true);
}

bool CacheInitializer::hasRun()
{
    return g_cacheSetUp.load();
}
