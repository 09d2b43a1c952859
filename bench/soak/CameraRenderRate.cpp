// Frames one emulated camera output gives on one thread, for the standard scene with its
// swinging boxes and for a still one, at 1080p and 4K NV12: frames served from the view cache
// against every frame rendered whole (as the camera did before its cache), and against the same
// steps written by hand with the same functions: the still part rendered once, then per frame
// a copy of its bytes with the moving blocks rendered and written into it (a still scene: a
// frame sharing the view's payload), stamped. Goal for the cache: within 1.2x of those steps.
//
// The goals' rounds interleave slices of both sides (S B B S ...), each slice the next frames of
// its side's round, on one fixed CPU: with a whole round of one side and then of the other, a
// change of the machine's load fell on one side only and swung rounds from 0.67 to 1.47.
//
// Usage: bench_camera_render [--budget S] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../support/Pinning.hpp"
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

constexpr int kStillFrames = 240000;  // a still figure's round of each side, about 20 ms
constexpr int kStillSlices = 24;

/// One slice of a side's round of `frames` frames in `slices` slices: the next frames, numbered
/// on from the slice before, as one run of secondsFor would number them.
template <class Render>
std::function<double()> slicesOf(int frames, int slices, CameraOutput& output, Render render) {
    return [frames, slices, &output, render, next = 0]() mutable {
        const int count = frames / slices;
        const auto start = Clock::now();
        std::size_t bytes = 0;
        for (int i = 0; i < count; ++i, next = (next + 1) % frames) {
            output.sequence = next;
            bytes += render(output)->getData().size();
        }
        if (bytes == 0) std::abort();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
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
    benchsupport::Bench bench(argc, argv, "bench_camera_render", int(std::size(figures)) + 2);
    benchsupport::pinToLastCpu();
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
        const std::string name = std::string(f.scene) + " " + std::to_string(f.width) + "x" + std::to_string(f.height);
        // A still scene's cached frames share one payload: against whole renders the ratio says
        // only that they cost next to nothing.
        if (!f.still) {
            bench.throughput(
                name + " NV12, served from the view cache", "every frame rendered whole",
                [&] {
                    return secondsFor(f.frames, output, [&](const CameraOutput& o) {
                        return cache.frame(scene, sensor, o, state, at);
                    });
                },
                [&] {
                    return secondsFor(f.frames, output,
                                      [&](const CameraOutput& o) { return renderFrame(scene, sensor, o, state, at); });
                },
                benchsupport::noGoal());
        }
        // The same steps by hand: the view rendered once outside the clock, as the cache holds it.
        const Scene part = f.still ? still : moving.stillPart();
        const auto view = renderFrame(part, sensor, output, state, at);
        const auto m = transformationOf(sensor, output).getIntrinsicMatrix();
        const Intrinsics k{m[0][0], m[1][1], m[0][2], m[1][2]};
        const auto byHand = [&](const CameraOutput& o) {
            auto frame = f.still ? std::make_shared<ImgFrame>(*view) : view->clone();
            stampFrame(*frame, sensor, o, state, at);
            if (!f.still) {
                const double sceneTime = static_cast<double>(o.sequence) / o.fps;
                const auto data = frame->getData();
                for (const auto& block : scene.movingBlocks(k, o.width, o.height, sceneTime)) {
                    auto bgr = scene.renderBgr(k, o.width, o.height, sceneTime, state.brightness, block);
                    finishBlock(bgr, block, sensor, o);
                    writeBlock(data, bgr, block, o);
                }
            }
            return frame;
        };
        // A still scene's frames cost next to nothing (about 90 ns), whatever their size: rounds
        // of 24000 (8000 at 4K) took two milliseconds a side, which a single preemption doubled.
        const int frames = f.still ? kStillFrames : f.frames;
        const int slices = f.still ? kStillSlices : f.frames;
        bench.interleavedThroughput(
            name + " NV12, served from the view cache", "the same steps by hand", slices,
            slicesOf(frames, slices, output,
                     [&](const CameraOutput& o) { return cache.frame(scene, sensor, o, state, at); }),
            slicesOf(frames, slices, output, byHand), benchsupport::atLeast(1 / 1.2));
    }
    return bench.finish();
}
