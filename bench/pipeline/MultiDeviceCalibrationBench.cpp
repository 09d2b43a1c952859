// A multi-device calibration applied by a built pipeline to four emulated devices, against the
// same device calls made directly in the same run: per device the calibration check
// (isCalibrationAvailable, getCalibration) and the list itself, and for a clear the four empty
// lists alone. A round is interleaved single calls of each side (S B B S ...), and there are few,
// long rounds: a call is loopback hand-offs to the emulators' threads (a set about 5 ms, a clear
// about 1.5 ms), and on a shared machine one call in twenty takes twice the median on either
// side alike. Rounds of five calls of one side after five of the other ran from 0.83x to 1.50x
// around a median of 1.0x; a round needs tens of calls per side for that tail to average out.
// Goal: the pipeline's median round is at most 1.3 times the direct one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

using namespace tavk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoal = 1.3;
constexpr int kRounds = 7;

std::function<double()> timedCall(std::function<void()> body) {
    return [body = std::move(body)] { return benchsupport::timed(body); };
}

// `calls` single calls of each side a round, interleaved, in up to kRounds rounds of the
// figure's share of the budget.
void figure(benchsupport::Bench& bench, const std::string& name, const std::string& baseline, int calls,
            const std::function<double()>& subject, const std::function<double()>& direct) {
    const auto ratio =
        benchsupport::interleavedRounds(subject, direct, calls, bench.share(), std::min(kRounds, bench.maxRounds()),
                                        bench.minRounds(), benchsupport::costRatio);
    bench.report(name, baseline, ratio, benchsupport::atMost(kGoal));
}

MultiDeviceExtrinsics edge(const std::string& from, const std::string& to, float x) {
    MultiDeviceExtrinsics e;
    e.fromDeviceId = from;
    e.fromSocket = CameraBoardSocket::CAM_A;
    e.extrinsics.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    e.extrinsics.translation = {x, 0.0f, 0.0f};
    e.extrinsics.toCameraSocket = CameraBoardSocket::CAM_A;
    e.extrinsics.toDeviceId = to;
    e.extrinsics.lengthUnit = LengthUnit::METER;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "multidevice_calibration_bench", 2);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    setenv("TARVIK_AUTOCALIBRATION", "OFF", 0);

    std::vector<std::unique_ptr<emulator::EmulatedDevice>> emulated;
    std::vector<std::shared_ptr<Device>> devices;
    for (const char* profile : {"qrnc2-rig-a", "qrnc2-rig-b", "qrnc2-rig-c", "qrnc2-calibration"}) {
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(profile);
        emulated.push_back(std::make_unique<emulator::EmulatedDevice>(options));
        devices.push_back(std::make_shared<Device>(DeviceInfo(emulated.back()->address())));
    }
    std::vector<std::string> ids;
    for (const auto& device : devices) ids.push_back(device->getDeviceInfo().getDeviceId());

    Pipeline pipeline(devices.front());
    for (const auto& device : devices) pipeline.add(node::BenchmarkOut::create(device));
    pipeline.build();

    const std::vector<MultiDeviceExtrinsics> list = {edge(ids[1], ids[0], 0.2f), edge(ids[2], ids[0], -0.2f),
                                                     edge(ids[3], ids[0], 0.4f)};
    const std::optional<std::vector<MultiDeviceExtrinsics>> given = list;
    const std::optional<std::vector<MultiDeviceExtrinsics>> none;

    // Warm-up: every session's first calls.
    pipeline.setMultiDeviceCalibration(list);
    pipeline.clearMultiDeviceCalibration();

    figure(bench, "pipeline setMultiDeviceCalibration, 4 devices", "the device calls made directly", 12,
           timedCall([&] { pipeline.setMultiDeviceCalibration(list); }), timedCall([&] {
               for (const auto& device : devices) {
                   if (device->isCalibrationAvailable()) device->getCalibration();
               }
               for (const auto& device : devices) device->setMultiDeviceCalibration(given);
           }));
    figure(bench, "pipeline clearMultiDeviceCalibration, 4 devices", "4 empty lists sent directly", 40,
           timedCall([&] { pipeline.clearMultiDeviceCalibration(); }), timedCall([&] {
               for (const auto& device : devices) device->setMultiDeviceCalibration(none);
           }));
    return bench.finish();
}
