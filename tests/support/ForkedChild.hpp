#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_TEST_ADDRESS_SANITIZER 1
#endif

namespace forkedchild {
// The AddressSanitizer runtime of this compiler does not take its allocator's locks around
// fork: a child forked while another thread was inside the allocator (a service's workers
// starting up, say) waits for that lock for ever. So, in such builds, fork only once no other
// thread is running or in a system call, giving up the wait after a while.
inline void waitForQuietThreads(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
#ifdef TARVIK_TEST_ADDRESS_SANITIZER
    const std::string self = std::to_string(::gettid());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        bool quiet = true;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            if (task.path().filename() == self) continue;
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the command name, which is in parentheses and may hold any text.
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() &&
                (line[close + 2] == 'R' || line[close + 2] == 'D')) {
                quiet = false;
                break;
            }
        }
        if (quiet) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    (void)limit;
#endif
}
}  // namespace forkedchild

// Runs a function in a child made by fork and returns the text it produced; empty when the
// child failed, crashed or did not finish in time (it is killed then). For state a library
// keeps once per process (cached settings, process-wide engines).
inline std::optional<std::string> runInForkedChild(const std::function<std::string()>& body,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    forkedchild::waitForQuietThreads();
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
