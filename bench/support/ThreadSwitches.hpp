#pragma once
// Context switches of this process's live threads whose name starts with a given prefix, from
// /proc: says which of a run's switches a library's own long-lived threads (a link's reader and
// scheduler, say) took, beside the callers' threads. Threads that have ended are not counted, so
// take it around a run of threads that outlive it; a thread of the run counts its own.

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace benchsupport {

inline std::uint64_t threadSwitches(const char* prefix) {
    std::uint64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        char name[64] = {};
        if (FILE* comm = std::fopen((dir + "/comm").c_str(), "r")) {
            if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = 0;
            std::fclose(comm);
        }
        if (std::strncmp(name, prefix, std::strlen(prefix)) != 0) continue;
        FILE* status = std::fopen((dir + "/status").c_str(), "r");
        if (status == nullptr) continue;
        char line[128];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned long long count = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &count) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &count) == 1)
                total += count;
        }
        std::fclose(status);
    }
    closedir(tasks);
    return total;
}

/// Context switches of the calling thread so far, voluntary or not.
inline std::uint64_t ownThreadSwitches() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_nvcsw) + static_cast<std::uint64_t>(usage.ru_nivcsw);
}

}  // namespace benchsupport
