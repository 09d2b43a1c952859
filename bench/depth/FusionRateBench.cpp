// ToF-stereo fusion's depth frames per second reaching the host, against the ToF depth output
// alone, both from the same emulated QRNC4 (a 1280 x 800 stereo pair and a ToF sensor looking
// at the depth scene) at the same sensor rate, in one run. The fusion adds the grey pair, the
// neural depth, the sync with the ToF frames and the fusion network; the goal is that it adds
// no stall: a fused rate of 0.9 or more of the ToF rate. Each side runs on a freshly started
// device (a pipeline starts once per device); frames of the first second are not timed (the
// sensors catch up on their frame grid then, in bursts). Automatic calibration is off.
// Usage: bench_depth_fusion [fps, default 30]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/LinkBaselines.hpp"
#include "../support/Rules.hpp"
#include "../../tests/depth/DepthDevices.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Depth.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSettle = std::chrono::seconds(1);
constexpr int kFrames = 90;

tavk::test::DepthDeviceSpec fusionDevice() {
    auto spec = tavk::test::qrnc4Full({2, 10});
    spec.tofSocket = true;
    return spec;
}

// Seconds for kFrames frames of `output` after the first second of frames.
double timeFrames(tavk::Pipeline& pipeline, tavk::Node::Output& output) {
    auto queue = output.createOutputQueue(4, false);
    pipeline.start();
    queue->get();
    const auto settled = Clock::now() + kSettle;
    while (Clock::now() < settled) queue->get();
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) queue->get();
    const double seconds = benchsupport::secondsSince(start);
    pipeline.stop();
    return seconds;
}

double tofAlone(float fps) {
    tavk::test::DepthDevice d(fusionDevice());
    tavk::Pipeline p(d.device);
    auto tof = p.create<tavk::node::ToF>()->build(tavk::CameraBoardSocket::AUTO, tavk::ToFConfig::Profile::BALANCED, fps);
    return timeFrames(p, tof->depth);
}

double fused(float fps) {
    tavk::test::DepthDevice d(fusionDevice());
    tavk::Pipeline p(d.device);
    auto depth = p.create<tavk::node::Depth>();
    depth->build(tavk::node::Depth::Algorithm::TOF_STEREO_FUSION, fps);
    return timeFrames(p, depth->depth());
}

}  // namespace

int main(int argc, char** argv) {
    // The stereo pair would bring the pipeline's implicit AutoCalibration to the fused side
    // only: its feature search is not fusion work and took about a core of the two.
    const float fps = argc > 1 && argv[1][0] != '-' ? std::stof(argv[1]) : 30.0f;
    benchsupport::Bench bench(argc, argv, "bench_depth_fusion", 1);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 1);
    std::vector<double> tofRates, fusedRates;
    // The ratio of each round is (ToF seconds) / (fused seconds) for the same frame count:
    // the fused rate over the ToF rate.
    bench.throughput(
        "ToF-stereo fusion depth rate", "ToF depth alone, same device and sensor rate",
        [&] {
            const double s = fused(fps);
            fusedRates.push_back(kFrames / s);
            return s;
        },
        [&] {
            const double s = tofAlone(fps);
            tofRates.push_back(kFrames / s);
            return s;
        },
        benchsupport::atLeast(0.9));
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    bench.note("at %.0f fps, %d frames per round after 1 s of frames: ToF alone %.1f frames/s, fused %.1f frames/s "
               "(medians)",
               fps, kFrames, median(tofRates), median(fusedRates));
    return bench.finish();
}
