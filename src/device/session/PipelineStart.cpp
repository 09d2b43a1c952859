// A built pipeline reaching its device: the running check, the schema, the asset table and
// storage, then ready, build and start on the device.
#include <system_error>

#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/device/PipelineAlreadyRunning.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "tavk/pipeline/AssetManager.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

constexpr const char* kAssetStreamName = "__stream_asset_storage";
constexpr std::chrono::milliseconds kDeviceReadyTimeout{60000};

// Runs one step, logging its failure under `what` before it leaves.
template <class F>
void loggedStep(const char* what, F step) {
    try {
        step();
    } catch (const std::exception& e) {
        logger::error("Exception during {}: {}", what, e.what());
        throw;
    }
}

}  // namespace

std::optional<PipelineSchema> DeviceBase::Impl::getLastPipelineSchema() const {
    std::lock_guard<std::mutex> lock(lastPipelineSchemaMutex);
    return lastPipelineSchema;
}

void DeviceBase::Impl::setLastPipelineSchema(const PipelineSchema& schema) {
    std::lock_guard<std::mutex> lock(lastPipelineSchemaMutex);
    lastPipelineSchema = schema;
}

bool DeviceBase::startPipeline(const Pipeline& pipeline) {
    if (pimpl->rpcCallChecked<bool>("isPipelineRunning")) throw session::PipelineAlreadyRunning();
    return startPipelineImpl(pipeline);
}

void DeviceBase::tryStartPipeline(const Pipeline& pipeline) {
    try {
        if (!startPipeline(pipeline)) throw std::runtime_error("Couldn't start the pipeline");
    } catch (const std::exception&) {
        close();
        throw;
    }
}

bool DeviceBase::startPipelineImpl(const Pipeline& pipeline) {
    auto& s = *pimpl;
    const std::string deviceId = getDeviceInfo().getDeviceId();

    PipelineSchema schema;
    Assets assets;
    std::vector<std::uint8_t> storage;
    pipeline.impl()->serialize(schema, assets, storage, SerializationType::LIBNOP_BYTES, deviceId);

    if (s.sessionLogger->should_log(spdlog::level::debug)) {
        s.sessionLogger->debug("Schema dump: {}", nlohmann::json(schema).dump());
        s.sessionLogger->debug("Asset map dump: {}", nlohmann::json(assets).dump());
    }

    logger::trace("Setting pipeline schema.");
    loggedStep("setting pipeline schema", [&] { s.rpcCallCheckedVoid("setPipelineSchema", schema); });

    if (!storage.empty()) {
        logger::trace("Setting assets.");
        loggedStep("setting assets", [&] { s.rpcCallCheckedVoid("setAssets", assets); });
        logger::trace("Transfering assets of size {} with no timeout.", storage.size());
        try {
            s.transferAssetStorage(kAssetStreamName, storage);
        } catch (const std::system_error& e) {
            logger::debug("Asset storage transfer RPC failed: {}", e.what());
            const double mebibytes = static_cast<double>(storage.size()) / 1048576.0;
            const std::string message =
                e.code() == std::errc::io_error
                    ? fmt::format("Connection to device {} was lost during the asset storage transfer ({:.1f} MiB). "
                                  "Pipeline start aborted.",
                                  deviceId, mebibytes)
                    : fmt::format("Asset storage transfer to device {} failed ({:.1f} MiB): {}. Pipeline start aborted.",
                                  deviceId, mebibytes, e.what());
            logger::error("{}", message);
            throw std::runtime_error(message);
        } catch (const std::exception& e) {
            logger::error("Exception during asset transfer: {}", e.what());
            throw;
        }
    }

    s.setLastPipelineSchema(schema);

    const auto [ready, readyMessage] =
        s.rpcCallChecked<std::tuple<bool, std::string>>(kDeviceReadyTimeout, "waitForDeviceReady");
    if (!ready) throw std::runtime_error("Device " + getDeviceId() + " not ready: " + readyMessage);

    const auto [built, buildMessage] = s.rpcCallChecked<std::tuple<bool, std::string>>("buildPipeline");
    if (!built) throw std::runtime_error("Device " + getDeviceId() + " error: " + buildMessage);

    s.rpcCallCheckedVoid("startPipeline");
    return true;
}

}  // namespace tavk
