#pragma once
// Helpers for tests that fork while other threads hold or wait for the library's locks.

#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "cloud/telemetry/TmpIdsStore.hpp"

namespace testsupport {

/// Whether thread `tid` of this process sleeps (blocked in a wait), read from /proc.
inline bool threadSleeps(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

/// Whether every thread of this process but the calling one sleeps.
inline bool otherThreadsSleep() {
    const auto self = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto name = task.path().filename().string();
        if (name != self && !threadSleeps(static_cast<pid_t>(std::stol(name)))) return false;
    }
    return true;
}

/// A thread that holds the ids lock (its in-process mutex too) from construction until it is
/// let go.
class IdsLockHolder {
public:
    IdsLockHolder()
        : thread([this] {
              auto lock = tavk::utility::lockTmpIds();
              std::unique_lock guard(mutex);
              held = true;
              changed.notify_all();
              changed.wait(guard, [this] { return released; });
          }) {
        std::unique_lock guard(mutex);
        changed.wait(guard, [this] { return held; });
    }
    IdsLockHolder(const IdsLockHolder&) = delete;
    IdsLockHolder& operator=(const IdsLockHolder&) = delete;
    ~IdsLockHolder() {
        release();
        thread.join();
    }
    void release() {
        std::lock_guard guard(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    std::thread thread;
};

}  // namespace testsupport
