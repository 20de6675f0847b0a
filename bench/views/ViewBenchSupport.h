// Small pieces both view benches use: raw SQL on a handle and timing the best of several rounds.
#pragma once

#include "../common/BenchSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace viewbench {

inline void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
}

using benchsupport::secondsOf;

// Seconds per call of `op` (given the call's number), the best of `rounds` runs of `ops` calls.
inline double bestPerOp(int rounds, int ops, const std::function<void(int)> &op)
{
    double best = 1e300;
    for (int round = 0; round < rounds; ++round)
        best = std::min(best, secondsOf([&] {
                                  for (int i = 0; i < ops; ++i)
                                      op(i);
                              }) / ops);
    return best;
}

} // namespace viewbench
