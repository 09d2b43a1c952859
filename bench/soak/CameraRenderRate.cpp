// Frames one emulated camera output gives on one thread: every frame rendered whole (the
// baseline, as the camera did before its view cache) against frames served from the rendered
// view, for the standard scene with its swinging boxes and for a still one, at 1080p and 4K
// NV12. Each round renders the same frames both ways; the cached rate is also set against the
// 30 fps a camera asks for.
//
// Usage: bench_camera_render [--budget S] [--rounds N]   (run it under taskset -c N for one core)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/Rules.hpp"
#include "nodes/camera/CameraSensor.hpp"

namespace {

using namespace tavk;
using namespace tavk::emulator;
using Clock = std::chrono::steady_clock;

template <class Render>
double secondsFor(int frames, CameraOutput& output, Render render) {
    const auto start = Clock::now();
    std::size_t bytes = 0;
    for (int i = 0; i < frames; ++i) {
        output.sequence = i;
        bytes += render(output)->getData().size();
    }
    if (bytes == 0) std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    struct Figure {
        const char* scene;
        bool still;
        std::uint32_t width, height;
        int frames;  // per round and side
    };
    const Figure figures[] = {{"swinging boxes", false, 1920, 1080, 12},
                              {"swinging boxes", false, 3840, 2160, 4},
                              {"still", true, 1920, 1080, 12},
                              {"still", true, 3840, 2160, 4}};
    benchsupport::Bench bench(argc, argv, "bench_camera_render", 2 * int(std::size(figures)));
    CameraSensor sensor;
    sensor.width = 4056;
    sensor.height = 3040;
    sensor.intrinsics = {2950.0f, 2950.0f, 2028.0f, 1520.0f};
    const Scene moving = Scene::standard();
    Scene still = Scene::standard();
    for (auto& box : still.boxes) box.swing = 0.0f;
    for (const auto& f : figures) {
        CameraOutput output;
        output.width = f.width;
        output.height = f.height;
        output.type = ImgFrame::Type::NV12;
        output.fps = 30.0f;
        const CameraState state;
        const auto at = Clock::now();
        const Scene& scene = f.still ? still : moving;
        ViewCache cache;
        std::vector<double> cachedFps;
        const std::string name = std::string(f.scene) + " " + std::to_string(f.width) + "x" + std::to_string(f.height);
        bench.throughput(
            name + " NV12, served from the view cache", "every frame rendered whole",
            [&] {
                const double s = secondsFor(f.frames, output, [&](const CameraOutput& o) {
                    return cache.frame(scene, sensor, o, state, at);
                });
                cachedFps.push_back(f.frames / s);
                return s;
            },
            [&] {
                return secondsFor(f.frames, output,
                                  [&](const CameraOutput& o) { return renderFrame(scene, sensor, o, state, at); });
            },
            benchsupport::noGoal());
        std::vector<double> over30;
        for (double fps : cachedFps) over30.push_back(fps / 30.0);
        // A 1080p camera must keep 30 fps on one core; 4K is asked of the benchmark alone.
        bench.report(name + " cached frames per second", "30 fps", benchsupport::summarize(over30),
                     f.width == 1920 ? benchsupport::atLeast(1.0) : benchsupport::noGoal());
    }
    return bench.finish();
}
