#include "tavk/utility/Telemetry.hpp"

#include <atomic>

#include "cloud/telemetry/TelemetrySharedState.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::utility {

std::atomic<bool>& telemetryUsesPython();

namespace {

void normalise(nlohmann::json& properties) {
    if (!properties.is_object()) {
        logger::warn("Telemetry properties must be a JSON object. Dropping invalid properties.");
        properties = nlohmann::json::object();
    }
    if (!properties.contains("$process_person_profile")) properties["$process_person_profile"] = false;
}

}  // namespace

struct Telemetry::Impl {
    void event(std::string name, nlohmann::json properties) { telemetrySharedState().event(std::move(name), std::move(properties)); }
};

Telemetry::Telemetry() : impl(std::make_unique<Impl>()) {}
Telemetry::~Telemetry() = default;

Telemetry& Telemetry::getInstance() {
    // Never destroyed: events may come from other objects' destructors at process exit.
    static Telemetry* instance = new Telemetry();
    return *instance;
}

void Telemetry::init() {
    telemetrySharedState().init();
}

void Telemetry::setTelemetryUsesPython(bool usesPython) {
    telemetryUsesPython().store(usesPython);
}

std::string Telemetry::getTemporaryTelemetryDeviceId(const std::string& deviceId) {
    return getTemporaryDeviceId(deviceId);
}

void Telemetry::event(std::string name, nlohmann::json properties) {
    normalise(properties);
    impl->event(std::move(name), std::move(properties));
}

void Telemetry::event(const DeviceBase& device, std::string name, nlohmann::json properties) {
    if (!isTelemetryEnabled()) return;
    normalise(properties);
    if (!properties.contains("device_id")) properties["device_id"] = device.getTemporaryTelemetryDeviceId();
    if (!properties.contains("pipeline_id")) {
        if (auto pipelineId = device.getActiveTelemetryPipelineId()) properties["pipeline_id"] = *pipelineId;
    }
    impl->event(std::move(name), std::move(properties));
}

void Telemetry::event(const PipelineImpl& pipeline, std::string name, nlohmann::json properties) {
    if (!isTelemetryEnabled()) return;
    normalise(properties);
    if (!properties.contains("pipeline_id")) properties["pipeline_id"] = pipeline.getTelemetryPipelineId();
    if (!properties.contains("device_id")) {
        if (const auto device = pipeline.getDefaultDevice()) properties["device_id"] = device->getTemporaryTelemetryDeviceId();
    }
    impl->event(std::move(name), std::move(properties));
}

std::uint64_t Telemetry::addAggregateMetrics(AggregateCallback callback) {
    return telemetrySharedState().addAggregateMetrics(std::move(callback));
}

void Telemetry::removeAggregateMetrics(std::uint64_t id) {
    telemetrySharedState().removeAggregateMetrics(id);
}

}  // namespace tavk::utility
