// A writer process killed at a random moment: the child reports each step it completed
// on a pipe; the parent kills it after some reports and learns the last step reported.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zam::test {

// Forks a child running `body` with the write end of a pipe; the body writes an int32_t
// after each completed step and never returns. The child is killed once it reported
// `killAfter` steps (or ended), a further `delayUs` microseconds passed and `meanwhile`
// (when given) returned: what the parent does while the child lives. Answers the last
// step the child reported before it died (0 for none) and how the child ended.
struct TKilledChild {
    int32_t lastReport = 0;
    int status = 0;
    // The child ended on its own with a failure, before the kill reached it.
    bool FailedBeforeKill() const { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }
};

inline TKilledChild KillChildAfterReports(const std::function<void(int reportFd)>& body, int killAfter,
                                          useconds_t delayUs, const std::function<void()>& meanwhile = {}) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("no pipe for the child");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("no child process");
    if (child == 0) {
        close(pipeFds[0]);
        body(pipeFds[1]);
        _exit(6); // the body must not return
    }
    close(pipeFds[1]);
    TKilledChild result;
    for (int got = 0; got < killAfter; ++got)
        if (read(pipeFds[0], &result.lastReport, sizeof result.lastReport) != ssize_t(sizeof result.lastReport))
            break;
    usleep(delayUs);
    if (meanwhile)
        meanwhile();
    kill(child, SIGKILL); // harmless if it already ended
    // Reports already in the pipe name steps that completed before the kill.
    for (int32_t more; read(pipeFds[0], &more, sizeof more) == ssize_t(sizeof more);)
        result.lastReport = more;
    close(pipeFds[0]);
    if (waitpid(child, &result.status, 0) != child)
        throw std::runtime_error("the child was lost");
    return result;
}

} // namespace zam::test
