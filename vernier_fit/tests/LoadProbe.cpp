// Loads vernier_fit with dlopen, reports what its load started, optionally leaves work queued,
// unloads it with dlclose and reports what is left. Lines "key=value" on standard output.
//   vrnf_load_probe LIBRARY [queued|facade]
// "facade" drives a facade through the library's exported symbols before unloading it.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "core/tasks/Scheduler.hpp"
#include "vrnf/VernierFit.hpp"

namespace {

std::size_t threadCount() {
    std::size_t count = 0;
    for([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

/// A joined thread's entry can outlive the join for a moment: the kernel wakes the joiner before
/// it removes the task. Counts taken in that moment are one too many, so wait for it to go.
void waitUntilTaskGone(pid_t tid) {
    const std::string entry = "/proc/self/task/" + std::to_string(tid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/// The thread count once the threads joined so far have left, or after 10 s if they do not.
std::size_t settledThreadCount(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t count = threadCount();
    while(count > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threadCount();
    }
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

template <class F>
F symbol(void* library, const char* name) {
    void* found = dlsym(library, name);
    if(found == nullptr) {
        std::printf("error=no %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(found);
}

/// Registers two sensors with a new facade and asks for their coverage, which runs processes on
/// the library's scheduler; then destroys everything the library made.
int driveFacade(void* library) {
    using namespace vrnf;
    using Construct = void (*)(void*);
    using Destroy = void (*)(void*);
    using AddDevice = std::shared_ptr<Device> (*)(void*);
    using AddSensor = std::shared_ptr<CameraSensorHandle> (*)(void*, const std::shared_ptr<Device>&,
                                                              const std::shared_ptr<const CameraCalibrationHandle>&,
                                                              Resolution);
    using MakeCalibration = void (*)(void*, const double (&)[3], const double (&)[3], const double (&)[9],
                                     const Distortion&);
    const auto construct = symbol<Construct>(library, "_ZN4vrnf10VernierFitC1Ev");
    const auto destroy = symbol<Destroy>(library, "_ZN4vrnf10VernierFitD1Ev");
    const auto addDevice = symbol<AddDevice>(library, "_ZN4vrnf10VernierFit9addDeviceEv");
    const auto addSensor = symbol<AddSensor>(
        library,
        "_ZN4vrnf10VernierFit9addSensorERKSt10shared_ptrINS_6DeviceEERKS1_IKNS_23CameraCalibrationHandleEENS_"
        "10ResolutionE");
    const auto makeCalibration = symbol<MakeCalibration>(
        library,
        "_ZN4vrnf23CameraCalibrationHandleC1ERA3_KdS3_RA9_S1_RKSt7variantIJNS_17FisheyeDistortionENS_"
        "21PerspectiveDistortionEEE");
    const auto destroyCalibration = symbol<Destroy>(library, "_ZN4vrnf23CameraCalibrationHandleD1Ev");

    alignas(VernierFit) unsigned char facadeStorage[sizeof(VernierFit)];
    alignas(CameraCalibrationHandle) unsigned char calibrationStorage[sizeof(CameraCalibrationHandle)];
    construct(facadeStorage);
    auto* facade = reinterpret_cast<VernierFit*>(facadeStorage);
    uint32_t code = 1;
    {
        const double rvec[3] = {0, 0, 0};
        const double tvec[3] = {-0.075, 0, 0};
        const double cameraMatrix[9] = {800, 0, 640, 0, 800, 400, 0, 0, 1};
        makeCalibration(calibrationStorage, rvec, tvec, cameraMatrix, Distortion{PerspectiveDistortion{}});
        const std::shared_ptr<const CameraCalibrationHandle> calibration(
            reinterpret_cast<CameraCalibrationHandle*>(calibrationStorage),
            [destroyCalibration](const CameraCalibrationHandle* handle) {
                destroyCalibration(const_cast<CameraCalibrationHandle*>(handle));
            });
        const std::shared_ptr<Device> device = addDevice(facade);
        const auto a = addSensor(facade, device, calibration, Resolution{1280, 800});
        const auto b = addSensor(facade, device, calibration, Resolution{1280, 800});
        // Virtual calls need no symbol: the library's own table answers.
        code = facade->computeCoverage(a, b, PerformanceMode::DEFAULT).code;
        code |= facade->computeCoverage(SensorHandleList{a, b}, PerformanceMode::DEFAULT).code;
    }
    destroy(facadeStorage);
    std::printf("facade_code=%u\n", code);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if(argc < 2) return 2;
    const bool leaveQueued = argc > 2 && std::strcmp(argv[2], "queued") == 0;
    const bool useFacade = argc > 2 && std::strcmp(argv[2], "facade") == 0;
    // A sanitizer's runtime starts a thread of its own with the first thread: let it do so
    // before counting.
    pid_t helperTid = 0;
    std::thread([&helperTid] { helperTid = gettid(); }).join();
    waitUntilTaskGone(helperTid);
    const std::size_t before = threadCount();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if(library == nullptr) {
        std::printf("error=%s\n", dlerror());
        return 1;
    }
    std::printf("threads_started=%zu\n", threadCount() - before);
    std::printf("opencv_threads=%d\n", cv::getNumThreads());
    std::fflush(stdout);
#if defined(__SANITIZE_ADDRESS__)
    // Under the leak checker, the third-party libraries that come with vernier_fit and keep
    // registries (flags, logging, OpenMP) stay loaded after its unload: what they hold stays
    // reachable rather than leaking with their unmapped globals, and whatever vernier_fit's own
    // load and unload leave behind is reported.
    for (const char* name : {"libglog.so.1", "libgflags.so.2.2", "libgomp.so.1"}) {
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
#endif

    if(useFacade) driveFacade(library);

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
    const std::size_t after = settledThreadCount(before);
    std::printf("threads_after_unload=%td\n", static_cast<std::ptrdiff_t>(after) - static_cast<std::ptrdiff_t>(before));
    std::printf("library_still_loaded=%d\n", dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr ? 1 : 0);
    if(leaveQueued) {
        std::printf("queued_ran=%d\n", queuedRan ? 1 : 0);
        std::printf("queued_destroyed=%d\n", queuedDestroyed ? 1 : 0);
    }
    return 0;
}
