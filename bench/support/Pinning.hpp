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

/// Confines the calling thread to `cpus` (none: left as it is).
inline void pinThisThreadTo(const std::vector<int>& cpus) {
    if (cpus.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

/// Pins the calling thread to one CPU while it lives, then gives the thread its former set back:
/// a thread started meanwhile (by a library call, say) is born on that CPU and stays there. A
/// negative CPU pins nothing.
class ScopedPin {
public:
    explicit ScopedPin(int cpu) {
        CPU_ZERO(&before_);
        restore_ = cpu >= 0 && pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) == 0;
        if (restore_) pinThisThread(cpu);
    }
    ~ScopedPin() {
        if (restore_) pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
    }
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;

private:
    cpu_set_t before_;
    bool restore_ = false;
};

/// Pins the calling thread to the last CPU it may use (threads it starts later inherit that);
/// false when the set could not be read.
inline bool pinToLastCpu() {
    const auto cpus = allowedCpus();
    if (cpus.empty()) return false;
    pinThisThread(cpus.back());
    return true;
}

}  // namespace benchsupport
