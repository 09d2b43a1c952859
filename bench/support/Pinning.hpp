#pragma once
// Fixed CPUs for benchmark threads. A thread the scheduler may move lands, from one round to the
// next, beside a busy neighbour or away from it, with its caches warm or cold, and a figure's
// rounds swing with that rather than with the code; pinned, both sides of every round run where
// the other ran.

#include <pthread.h>
#include <sched.h>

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

/// Pins the calling thread to the last CPU it may use (threads it starts later inherit that);
/// false when the set could not be read.
inline bool pinToLastCpu() {
    const auto cpus = allowedCpus();
    if (cpus.empty()) return false;
    pinThisThread(cpus.back());
    return true;
}

}  // namespace benchsupport
