#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Runs a function in a child made by fork and returns the text it produced; empty when the
// child failed, crashed or did not finish in time (it is killed then). For state a library
// keeps once per process (cached settings, process-wide engines).
inline std::optional<std::string> runInForkedChild(const std::function<std::string()>& body,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        int code = 0;
        try {
            const std::string out = body();
            std::size_t done = 0;
            while (done < out.size()) {
                const auto n = ::write(fds[1], out.data() + done, out.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        } catch (...) {
            code = 1;
        }
        ::close(fds[1]);
        // No exit handlers: static objects of the parent may wait for threads the child lacks.
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}
