#pragma once
// System calls and context switches of the whole process, its threads included, counted by the
// kernel's own event counters (perf_event_open: the raw system-call entry tracepoint and the
// context-switch software event). Open it before the process starts any thread: a counter
// follows only threads created after it (inherit), and then counts them too once they have
// ended. The tracepoints' ids are read from tracefs; where the system has none mounted, the
// process mounts one of its own in a private mount namespace (the system's mounts stay as they
// are). Where the kernel still refuses the counters (no right to mount, a strict
// perf_event_paranoid), the figures say "unavailable" and why() says why, instead of guessing. Besides the total, the
// calls a socket exchange and its waits make are counted by name, each on its own entry tracepoint.
//
// The counters count only between enable() and disable() (a Counting scope): a tracepoint in use
// costs every system call of the process some time, so left on it would slow the side that makes
// more calls in the timed rounds too, and the ratios would not compare like with like.

#include <linux/perf_event.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace benchsupport {

class SystemCallCount {
public:
    // The calls counted by name; a name the kernel has no tracepoint for counts nothing.
    static constexpr std::array<const char*, 13> kNames = {
        "sendmsg", "sendto", "write", "recvfrom", "recvmsg", "readv", "read",
        "poll",    "ppoll",  "epoll_wait", "epoll_pwait", "epoll_ctl", "futex"};

    SystemCallCount() {
        switches_ = open(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES);
        if (switches_ < 0) why_ = std::string("the context-switch counter was refused: ") + std::strerror(errno);
        long id = tracepointId("raw_syscalls/sys_enter");
        if (id < 0 && mountPrivateTracefs()) id = tracepointId("raw_syscalls/sys_enter");
        if (id >= 0) {
            calls_ = open(PERF_TYPE_TRACEPOINT, static_cast<std::uint64_t>(id));
            if (calls_ < 0 && why_.empty())
                why_ = std::string("the system-call tracepoint was refused: ") + std::strerror(errno);
        }
        if (!available() && why_.empty()) why_ = "tracefs has no raw_syscalls/sys_enter tracepoint";
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "syscalls/sys_enter_%s", kNames[i]);
            const long named = tracepointId(name);
            if (named >= 0) named_[i] = open(PERF_TYPE_TRACEPOINT, static_cast<std::uint64_t>(named));
        }
    }
    ~SystemCallCount() {
        if (calls_ >= 0) close(calls_);
        if (switches_ >= 0) close(switches_);
        for (int fd : named_)
            if (fd >= 0) close(fd);
    }
    SystemCallCount(const SystemCallCount&) = delete;
    SystemCallCount& operator=(const SystemCallCount&) = delete;

    bool available() const { return calls_ >= 0 && switches_ >= 0; }
    /// Why the counters are unavailable (empty when they are available).
    const std::string& why() const { return why_; }

    // Switches all counters on or off, in this process's threads and those it starts later.
    void enable() const { control(PERF_EVENT_IOC_ENABLE); }
    void disable() const { control(PERF_EVENT_IOC_DISABLE); }

    // The counters on for the scope's life.
    class Counting {
    public:
        explicit Counting(const SystemCallCount& counter) : counter_(counter) { counter_.enable(); }
        ~Counting() { counter_.disable(); }
        Counting(const Counting&) = delete;
        Counting& operator=(const Counting&) = delete;

    private:
        const SystemCallCount& counter_;
    };

    struct Sample {
        std::uint64_t calls = 0;
        std::uint64_t switches = 0;
        std::array<std::uint64_t, kNames.size()> named{};  // by kNames
    };
    Sample now() const {
        Sample sample{value(calls_), value(switches_), {}};
        for (std::size_t i = 0; i < kNames.size(); ++i) sample.named[i] = value(named_[i]);
        return sample;
    }

private:
    static int open(std::uint32_t type, std::uint64_t config) {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = type;
        attr.config = config;
        attr.inherit = 1;
        attr.exclude_hv = 1;
        attr.disabled = 1;  // on only while counting; an inherited counter follows its parent's state
        return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }
    // No tracefs: mount one where the system would, seen by this process (and the threads it
    // starts) alone. Needs the right to mount (CAP_SYS_ADMIN); the reason goes to why_ if not.
    bool mountPrivateTracefs() {
        const auto refused = [this](const char* step) {
            if (why_.empty()) why_ = std::string("no tracefs, and ") + step + " was refused: " + std::strerror(errno);
            return false;
        };
        if (unshare(CLONE_NEWNS) != 0) return refused("a private mount namespace");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return refused("making its mounts private");
        if (mount("tracefs", "/sys/kernel/tracing", "tracefs", 0, nullptr) != 0)
            return refused("a private tracefs mount");
        return true;
    }
    static long tracepointId(const char* name) {
        for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
            char path[256];
            std::snprintf(path, sizeof path, "%s%s/id", root, name);
            if (FILE* file = std::fopen(path, "r")) {
                long id = -1;
                if (std::fscanf(file, "%ld", &id) != 1) id = -1;
                std::fclose(file);
                if (id >= 0) return id;
            }
        }
        return -1;
    }
    void control(unsigned long request) const {
        for (int fd : {calls_, switches_})
            if (fd >= 0) ioctl(fd, request, 0);
        for (int fd : named_)
            if (fd >= 0) ioctl(fd, request, 0);
    }
    static std::uint64_t value(int fd) {
        std::uint64_t count = 0;
        if (fd < 0 || read(fd, &count, sizeof count) != sizeof count) return 0;
        return count;
    }
    int calls_ = -1;
    int switches_ = -1;
    std::string why_;
    std::array<int, kNames.size()> named_ = [] {
        std::array<int, kNames.size()> none{};
        none.fill(-1);
        return none;
    }();
};

}  // namespace benchsupport
