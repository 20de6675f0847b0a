// Store-internal: what the database object's source files share. Their messages name the unit
// VeskDatabase, whichever of the files logs them.
#pragma once

#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/VeskDatabase.h"

#include <algorithm>
#include <chrono>

#define VESK_DATABASE_LOG_ERROR(msg) VESK_UNIT_LOG_ERROR("VeskDatabase", msg)
#define VESK_DATABASE_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabase", msg)

// A lifetime in seconds as the delay of a timer. Negative and NaN lifetimes are none; a lifetime
// beyond a century, infinity included, is a century: no process lives that long, and a century of
// nanoseconds plus any clock's reading still fits the count, which 1e12 s would not.
inline std::chrono::nanoseconds veskLifetimeDelay(double seconds)
{
    constexpr double kLongest = 100.0 * 365.25 * 24 * 3600;
    if (!(seconds > 0))
        return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(seconds, kLongest)));
}
