// The calls that set up and start a pipeline, answered by the device's pipeline runtime in the
// shapes the host reads: [ok, error] or [ok, error, value].
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"

namespace tavk::emulator {

using nlohmann::json;

namespace {

// Runs one step; its exception becomes the device's refusal text.
template <class Step>
json step(Step&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return json::array({false, e.what()});
    }
    return ok();
}

constexpr int kAssetReadTimeoutMs = 10000;

}  // namespace

void addPipelineCalls(Firmware& fw) {
    // A test may also claim a running pipeline through the setting "pipelineRunning".
    fw.setHandler("isPipelineRunning", [](const json&, CallContext& c) {
        const bool claimed = c.firmware.settings().value("pipelineRunning", false);
        return ok(c.firmware.pipeline().refreshRunning() || claimed);
    });
    fw.setHandler("setPipelineSchema", [](const json& args, CallContext& c) {
        return step([&] { c.firmware.pipeline().setSchema(args.at(0), c.linkId); });
    });
    fw.setHandler("setAssets",
                  [](const json& args, CallContext& c) { return step([&] { c.firmware.pipeline().setAssets(args.at(0)); }); });
    fw.setHandler("readAssetStorageFromZiprail", [](const json& args, CallContext& c) {
        const auto name = args.at(0).get<std::string>();
        const auto size = args.at(1).get<std::uint64_t>();
        auto answer = step([&] { c.firmware.pipeline().readAssetStorage(c.linkId, name, size, kAssetReadTimeoutMs); });
        json packets = json::array();
        for (auto length : c.firmware.pipeline().assetPackets()) packets.push_back(length);
        c.firmware.setSetting("assetPackets", packets);
        return answer;
    });
    fw.setHandler("waitForDeviceReady", [](const json&, CallContext& c) {
        const auto [ready, message] = c.firmware.pipeline().ready();
        return ok(json::array({ready, message}));
    });
    fw.setHandler("buildPipeline", [](const json&, CallContext& c) {
        const auto [built, message] = c.firmware.pipeline().build();
        return ok(json::array({built, message}));
    });
    fw.setHandler("startPipeline",
                  [](const json&, CallContext& c) { return step([&] { c.firmware.pipeline().start(); }); });
}

}  // namespace tavk::emulator
