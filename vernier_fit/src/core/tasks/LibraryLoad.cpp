// What happens when the library is loaded and unloaded: the code table is built, the thread
// counts are read, OpenCV's pool is sized, the global scheduler starts and the solver's logger
// is quietened; at unload the scheduler stops and joins its workers without running what is
// still queued.
#include <memory>

#include <glog/logging.h>

#include "core/tasks/Scheduler.hpp"
#include "core/tasks/ThreadSettings.hpp"
#include "vrnf/ErrorCodes.hpp"

namespace vrnf {

namespace {

class LibraryRuntime {
public:
    LibraryRuntime() {
        errorMessageTable();
        workerCount = readThreadCountEnv("VRNF_SCHEDULER_THREADS", 2, 2);
        applyOpenCvThreadsFromEnv();
        scheduler = std::make_unique<MultiThreadScheduler>(workerCount);
        exchangeGlobalScheduler(scheduler.get());
        // Ceres logs through glog: fatal messages only, to standard error, never to log files.
        FLAGS_minloglevel = google::GLOG_FATAL;
        FLAGS_logtostderr = true;
    }
    ~LibraryRuntime() {
        // Frames cancelled while the scheduler stops queue their continuations on it, so that
        // they are destroyed too and every waiter wakes.
        exchangeGlobalScheduler(scheduler.get());
        scheduler.reset();
        exchangeGlobalScheduler(nullptr);
    }

    std::size_t workerCount = 0;

private:
    std::unique_ptr<MultiThreadScheduler> scheduler;
};

LibraryRuntime runtime;

}  // namespace

std::size_t schedulerThreadCount() { return runtime.workerCount; }

}  // namespace vrnf
