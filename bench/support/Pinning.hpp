#pragma once
// Fixed CPUs for benchmark threads. A thread the scheduler may move lands, from one round to the
// next, beside a busy neighbour or away from it, with its caches warm or cold, and a figure's
// rounds swing with that rather than with the code; pinned, both sides of every round run where
// the other ran.

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace benchsupport {

/// The CPUs the process may run on, in order.
inline std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

inline void pinThisThread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

/// Pins this process's threads whose name starts with `prefix` (a library's own threads, which
/// the benchmark cannot pin from inside) to `cpu`; returns how many it pinned.
inline int pinThreadsNamed(const char* prefix, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    int pinned = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        char name[64] = {};
        if (FILE* comm = std::fopen((std::string("/proc/self/task/") + entry->d_name + "/comm").c_str(), "r")) {
            if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = 0;
            std::fclose(comm);
        }
        if (std::strncmp(name, prefix, std::strlen(prefix)) != 0) continue;
        if (sched_setaffinity(std::atoi(entry->d_name), sizeof set, &set) == 0) ++pinned;
    }
    closedir(tasks);
    return pinned;
}

/// Pins the calling thread to the last CPU it may use (threads it starts later inherit that);
/// false when the set could not be read.
inline bool pinToLastCpu() {
    const auto cpus = allowedCpus();
    if (cpus.empty()) return false;
    pinThisThread(cpus.back());
    return true;
}

}  // namespace benchsupport
