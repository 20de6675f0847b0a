// Work run in a forked child process, so that what it costs (memory above all: a process's peak
// only grows) is its own and not that of the cases run before it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <type_traits>

namespace benchsupport {

// Runs `work` in a forked child and answers what it answered, handed back through a pipe; `failed`
// when the child could not be started or answered nothing.
template <class T> T resultInChild(const std::function<T()> &work, T failed)
{
    static_assert(std::is_trivially_copyable_v<T>, "the result crosses a pipe as bytes");
    int channel[2];
    if (pipe(channel) != 0)
        return failed;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        close(channel[0]);
        close(channel[1]);
        return failed;
    }
    if (pid == 0) {
        close(channel[0]);
        const T result = work();
        (void)!write(channel[1], &result, sizeof result);
        _exit(0);
    }
    close(channel[1]);
    T result = failed;
    if (read(channel[0], &result, sizeof result) != sizeof result)
        result = failed;
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

} // namespace benchsupport
