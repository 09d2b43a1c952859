// Starting and closing the device side of a pipeline: one thread per device, frame-sync
// masters before slaves, and a rollback that leaves no half-started device open.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "device/session/threads/PipelineRelease.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "pipeline/node/internal/ZiprailHostBridge.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/PipelineAlreadyRunning.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

struct DeviceStart {
    explicit DeviceStart(std::shared_ptr<Device> d) : device(std::move(d)) {}
    std::shared_ptr<Device> device;
    bool started = false;
    /// The device got past the running check: it may hold part of this pipeline.
    bool touched = false;
    std::exception_ptr error;
};

// Starts every device of the group in its own thread (all created before any is joined) and
// rethrows the first failure in device order.
void startGroup(std::vector<DeviceStart>& group, const std::shared_ptr<PipelineImpl>& pipeline) {
    std::vector<std::thread> threads;
    threads.reserve(group.size());
    try {
        for (auto& entry : group) {
            threads.emplace_back([&entry, pipeline] {
                const session::PipelineThreadScope pipelineThread;
                try {
                    entry.touched = true;
                    entry.device->startPipeline(Pipeline(pipeline));
                    entry.started = true;
                } catch (const session::PipelineAlreadyRunning&) {
                    entry.touched = false;
                    entry.error = std::current_exception();
                } catch (...) {
                    entry.error = std::current_exception();
                }
            });
        }
    } catch (...) {
        for (auto& thread : threads) thread.join();
        throw;
    }
    for (auto& thread : threads) thread.join();
    for (const auto& entry : group) {
        if (entry.error) std::rethrow_exception(entry.error);
    }
}

void closeForRollback(const std::vector<DeviceStart>& group) {
    for (const auto& entry : group) {
        // A device that failed half-way may hold a partial pipeline or a broken call channel
        // (a call that timed out): it is closed like a started one.
        if (!entry.started && !entry.touched) continue;
        try {
            entry.device->close();
        } catch (const std::exception& e) {
            logger::error("Failed to close device {} during startup rollback: {}", entry.device->getDeviceInfo().getDeviceId(),
                          e.what());
        } catch (...) {
            logger::error("Failed to close device {} during startup rollback: unknown exception",
                          entry.device->getDeviceInfo().getDeviceId());
        }
    }
}

}  // namespace

std::vector<std::shared_ptr<Device>> PipelineImpl::getStartDevices() const {
    auto result = getDevices();
    for (const auto& device : getAllAssignedDevices()) {
        if (std::find(result.begin(), result.end(), device) == result.end()) result.push_back(device);
    }
    return result;
}

void PipelineImpl::startDevicePipelines() {
    const auto assigned = getAllAssignedDevices();
    // A stopped pipeline closed its devices: calls on them would only fail one by one, and the
    // first of them (the frame-sync role of a QRNC4) would name the closed link, not the cause.
    for (const auto& device : assigned) {
        if (device->isClosed()) {
            throw std::runtime_error(fmt::format(
                "Cannot start the pipeline: device {} is closed (stopping a pipeline closes its devices; start a new "
                "pipeline on a new device session)",
                device->getDeviceInfo().getDeviceId()));
        }
    }
    std::vector<DeviceStart> masters;
    std::vector<DeviceStart> slaves;
    for (const auto& device : assigned) {
        if (device->getPlatform() != Platform::QRNC4) {
            masters.emplace_back(device);
            continue;
        }
        switch (static_cast<std::int32_t>(device->getExternalFrameSyncRole())) {
            case 1:
                slaves.emplace_back(device);
                break;
            case 0:
            case -1:
                masters.emplace_back(device);
                break;
            default:
                throw std::runtime_error("Unknown external frame sync role");
        }
    }
    if (assigned.empty()) throw std::runtime_error("No devices are assigned to device nodes");
    if (masters.size() + slaves.size() != assigned.size()) {
        throw std::runtime_error(
            "Number of devices assigned to device nodes does not match the number of master and slave devices");
    }
    connectZiprailHosts();
    const auto self = shared_from_this();
    try {
        startGroup(masters, self);
        startGroup(slaves, self);
    } catch (...) {
        closeForRollback(slaves);
        closeForRollback(masters);
        throw;
    }
}

void PipelineImpl::forEachHostBridge(
    const DeviceBase* only,
    const std::function<void(node::internal::ZiprailHostBridge&, const std::shared_ptr<Device>&)>& fn) {
    for (const auto& node : getAllNodes()) {
        auto* bridge = dynamic_cast<node::internal::ZiprailHostBridge*>(node.get());
        if (!bridge) continue;
        const auto found = bridgeDevices.find(node->id);
        const std::shared_ptr<Device> device = found != bridgeDevices.end() ? found->second : defaultDevice;
        if (only != nullptr && device.get() != only) continue;
        fn(*bridge, device);
    }
}

void PipelineImpl::connectZiprailHosts() {
    forEachHostBridge(nullptr, [](node::internal::ZiprailHostBridge& bridge, const std::shared_ptr<Device>& device) {
        if (device) bridge.setConnection(device->getConnection());
    });
}

void PipelineImpl::closeDevices() {
    const auto all = getStartDevices();
    std::vector<std::thread> threads;
    threads.reserve(all.size());
    for (const auto& device : all) {
        threads.emplace_back([device] {
            const session::PipelineThreadScope pipelineThread;
            try {
                device->close();
            } catch (const std::exception& e) {
                logger::error("Failed to close device {}: {}", device->getDeviceInfo().getDeviceId(), e.what());
            } catch (...) {
                logger::error("Failed to close device {}: unknown exception", device->getDeviceInfo().getDeviceId());
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace tavk
