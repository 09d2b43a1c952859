// Loads vernier_fit with dlopen, reports what its load started, optionally leaves work queued,
// unloads it with dlclose and reports what is left. Lines "key=value" on standard output.
//   vrnf_load_probe LIBRARY [queued]
#include <dlfcn.h>

#include <atomic>
#include <coroutine>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <opencv2/core.hpp>

#include "core/Scheduler.hpp"

namespace {

std::size_t threadCount() {
    std::size_t count = 0;
    for([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

std::atomic<bool> gateEntered{false};
std::atomic<bool> gateOpen{false};
std::atomic<bool> queuedRan{false};
std::atomic<bool> queuedDestroyed{false};

struct Raw {
    struct promise_type {
        bool reportDestruction = false;
        ~promise_type() {
            if(reportDestruction) queuedDestroyed = true;
        }
        Raw get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() {}
    };
    std::coroutine_handle<promise_type> handle;
};

Raw gate() {
    gateEntered = true;
    gateEntered.notify_all();
    while(!gateOpen) gateOpen.wait(false);
    co_return;
}

Raw queued() {
    queuedRan = true;
    co_return;
}

}  // namespace

int main(int argc, char** argv) {
    if(argc < 2) return 2;
    const bool leaveQueued = argc > 2 && std::strcmp(argv[2], "queued") == 0;
    // A sanitizer's runtime starts a thread of its own with the first thread: let it do so
    // before counting.
    std::thread([] {}).join();
    const std::size_t before = threadCount();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if(library == nullptr) {
        std::printf("error=%s\n", dlerror());
        return 1;
    }
    std::printf("threads_started=%zu\n", threadCount() - before);
    std::printf("opencv_threads=%d\n", cv::getNumThreads());
    std::fflush(stdout);

    std::thread opener;
    if(leaveQueued) {
        using GlobalScheduler = vrnf::Scheduler& (*)();
        auto global = reinterpret_cast<GlobalScheduler>(dlsym(library, "_ZN4vrnf15globalSchedulerEv"));
        if(global == nullptr) {
            std::printf("error=no globalScheduler\n");
            return 1;
        }
        auto& scheduler = static_cast<vrnf::MultiThreadScheduler&>(global());
        scheduler.schedule(gate().handle);
        while(!gateEntered) gateEntered.wait(false);
        // Queue work behind the gate, then let the gate go only once unloading has begun.
        for(std::size_t i = 1; i < scheduler.workerCount(); ++i) scheduler.schedule(gate().handle);
        Raw work = queued();
        work.handle.promise().reportDestruction = true;
        scheduler.schedule(work.handle);
        opener = std::thread([&scheduler] {
            while(!scheduler.isStopping()) std::this_thread::yield();
            gateOpen = true;
            gateOpen.notify_all();
        });
    }
    if(dlclose(library) != 0) {
        std::printf("error=%s\n", dlerror());
        return 1;
    }
    if(opener.joinable()) opener.join();
    std::printf("threads_after_unload=%zu\n", threadCount() - before);
    std::printf("library_still_loaded=%d\n", dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr ? 1 : 0);
    if(leaveQueued) {
        std::printf("queued_ran=%d\n", queuedRan ? 1 : 0);
        std::printf("queued_destroyed=%d\n", queuedDestroyed ? 1 : 0);
    }
    return 0;
}
