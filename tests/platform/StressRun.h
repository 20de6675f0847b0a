// Helpers for the races that only show over many repetitions: a stress case runs round after round
// until its time budget is spent (so the suite stays bounded on a slow machine and under sanitizers),
// and waits inside a round spin instead of sleeping, since a round is over in microseconds.
#pragma once

#include <chrono>
#include <thread>

namespace stress {

using Clock = std::chrono::steady_clock;

// Calls `round` until `budget` has passed or `maxRounds` rounds were run; answers the rounds run. A
// machine too busy to run `minRounds` rounds within the budget gets the time they take, so that the
// case always does enough to find what it looks for.
template <class Round>
int runRounds(std::chrono::milliseconds budget, int minRounds, int maxRounds, Round round)
{
    const auto end = Clock::now() + budget;
    int rounds = 0;
    while (rounds < maxRounds && (rounds < minRounds || Clock::now() < end)) {
        round();
        ++rounds;
    }
    return rounds;
}

// Yields until `done` answers true or `timeout` passes; answers the last value of `done`.
template <class Done> bool spinUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= end)
            return done();
        std::this_thread::yield();
    }
    return true;
}

// Keeps the calling thread busy for `duration`, standing in for a handler's work: a call that lasts
// a while is what a racing removal or cancel has to wait for.
inline void busyFor(std::chrono::microseconds duration)
{
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
    }
}

} // namespace stress
