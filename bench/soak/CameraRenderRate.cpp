// Frames per second one emulated camera output gives on one thread: every frame rendered whole
// (the baseline, as the camera did before its view cache) against frames served from the
// rendered view, in the same run, for the standard scene with its swinging boxes and for a
// still one, at 1080p and 4K NV12.
//
// Usage: bench_camera_render [seconds per figure]   (run it under taskset -c N for one core)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nodes/camera/CameraSensor.hpp"

namespace {

using namespace tavk;
using namespace tavk::emulator;
using Clock = std::chrono::steady_clock;

double loadAverage() {
    double load[1] = {0.0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

template <class Render>
double framesPerSecond(CameraOutput& output, double seconds, Render render) {
    const auto start = Clock::now();
    std::int64_t frames = 0;
    std::size_t bytes = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds || frames < 3) {
        output.sequence = frames++;
        bytes += render(output)->getData().size();
    }
    if (bytes == 0) std::abort();
    return static_cast<double>(frames) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    CameraSensor sensor;
    sensor.width = 4056;
    sensor.height = 3040;
    sensor.intrinsics = {2950.0f, 2950.0f, 2028.0f, 1520.0f};
    Scene still = Scene::standard();
    for (auto& box : still.boxes) box.swing = 0.0f;
    struct Figure {
        const char* scene;
        const Scene* of;
        std::uint32_t width, height;
    };
    const Scene moving = Scene::standard();
    const Figure figures[] = {{"swinging boxes", &moving, 1920, 1080},
                              {"swinging boxes", &moving, 3840, 2160},
                              {"still", &still, 1920, 1080},
                              {"still", &still, 3840, 2160}};
    std::printf("%-15s %-10s %12s %12s %8s\n", "scene", "size", "whole fps", "cached fps", "ratio");
    for (const auto& f : figures) {
        CameraOutput output;
        output.width = f.width;
        output.height = f.height;
        output.type = ImgFrame::Type::NV12;
        output.fps = 30.0f;
        const CameraState state;
        const auto at = Clock::now();
        const double whole = framesPerSecond(output, seconds, [&](const CameraOutput& o) {
            return renderFrame(*f.of, sensor, o, state, at);
        });
        ViewCache cache;
        const double cached = framesPerSecond(output, seconds, [&](const CameraOutput& o) {
            return cache.frame(*f.of, sensor, o, state, at);
        });
        const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
        std::printf("%-15s %-10s %12.1f %12.1f %7.1fx\n", f.scene, size.c_str(), whole, cached, cached / whole);
    }
    std::printf("load average (1 min): %.2f\n", loadAverage());
    return 0;
}
