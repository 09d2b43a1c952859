// The pipeline's side of device loss: the last state of every device, the application's
// callback, the decision to stop when a device is gone for good, and the restart on a device
// that came back.
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "device/session/DeviceBaseImpl.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "pipeline/node/internal/ZiprailHostBridge.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

// Each session keeps only a weak reference, so a device does not keep its pipeline alive. The
// session's own mutex guards the write. start() calls this before startDevicePipelines(), so the
// link from session to pipeline exists before any device runs.
void PipelineImpl::registerWithDevices(const std::vector<std::shared_ptr<Device>>& all) {
    for (const auto& device : all) {
        auto& session = device->getImpl();
        {
            std::lock_guard<std::mutex> lock(session.owningPipelineMutex);
            session.owningPipeline = weak_from_this();
        }
        device->setActiveTelemetryPipelineId(telemetryPipelineId);
    }
}

// try_emplace keeps a state that is already recorded, so a CLOSED reported before the start
// survives and the device is returned for start() to handle. With devices A and B and only A
// recorded as CLOSED, B is entered as CONNECTED and the result is A alone.
std::vector<std::shared_ptr<Device>> PipelineImpl::recordStartStates(const std::vector<std::shared_ptr<Device>>& all) {
    std::vector<std::shared_ptr<Device>> closed;
    std::lock_guard<std::mutex> lock(deviceStateMutex);
    for (const auto& device : all) {
        const auto [entry, added] = deviceStates.try_emplace(device.get(), DeviceState::CONNECTED);
        if (!added && entry->second == DeviceState::CLOSED) closed.push_back(device);
    }
    // Set under the mutex that onDeviceStateChanged() holds while it records a state and reads
    // `running`. A loss is therefore either in the map before the loop above or reported later to
    // a running pipeline, and none falls between the two.
    running = true;
    return closed;
}

// One flag per thread, handed out by reference so DeviceLossInFlight can set and restore it.
// wait() reads it to learn whether its own caller is inside a loss report.
bool& PipelineImpl::handlingDeviceLoss() {
    thread_local bool inside = false;
    return inside;
}

namespace {

// Counts a device-loss report as in flight for wait() until the report returns.
class DeviceLossInFlight {
public:
    // wasInside takes the flag's value before it becomes true, so a report nested in another on
    // the same thread restores true and only the outermost one restores false.
    DeviceLossInFlight(std::mutex& mutex, std::condition_variable& handled, int& inFlight, bool& inside)
        : mutex(mutex), handled(handled), inFlight(inFlight), inside(inside), wasInside(inside) {
        std::lock_guard<std::mutex> lock(mutex);
        ++inFlight;
        inside = true;
    }
    ~DeviceLossInFlight() {
        inside = wasInside;
        {
            // The count falls under the mutex that wait() uses for its check, so the change cannot
            // slip in between that check and the sleep.
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
        }
        handled.notify_all();
    }
    // One increment must meet exactly one decrement, and a copy would count down twice.
    DeviceLossInFlight(const DeviceLossInFlight&) = delete;
    DeviceLossInFlight& operator=(const DeviceLossInFlight&) = delete;

private:
    std::mutex& mutex;
    std::condition_variable& handled;
    int& inFlight;
    bool& inside;
    bool wasInside;
};

}  // namespace

void PipelineImpl::onDeviceStateChanged(const DeviceBase* device, DeviceState state) {
    // The optional creates the guard only for CLOSED but keeps it until the function returns. The
    // count thus drops only after stopAsync() has been called, and a wait() that sees zero can
    // then join that stop.
    std::optional<DeviceLossInFlight> inFlight;
    if (state == DeviceState::CLOSED)
        inFlight.emplace(deviceLossMutex, deviceLossHandled, deviceLossesInFlight, handlingDeviceLoss());
    std::shared_ptr<Device> found;
    // The report carries a raw pointer. The search turns it into the shared pointer that the
    // callback needs and drops reports for devices that are not in this pipeline.
    for (const auto& candidate : getDevices()) {
        if (candidate.get() == device) {
            found = candidate;
            break;
        }
    }
    if (!found) return;

    DeviceStateCallback callback;
    bool live = false;
    {
        // The state is stored even when the pipeline is not live, so the next start can find it.
        // The callback is copied and called after the lock is released, since it may itself call
        // getDeviceState() or setDeviceStateCallback(), which take this mutex.
        std::lock_guard<std::mutex> lock(deviceStateMutex);
        deviceStates[device] = state;
        live = running && !stopping;
        if (live) callback = deviceStateCallback;
    }
    if (state == DeviceState::CLOSED) disconnectZiprailHosts(device);
    if (!live) return;

    const char* reason = "";
    // Only CLOSED can stop the pipeline. The decision is made before the callback and carried out
    // after it, so the application hears of the loss before the stop is ordered.
    const bool stop = state == DeviceState::CLOSED && lossStops(device, reason);
    if (callback) {
        try {
            callback(found, state);
        } catch (const std::exception& e) {
            logger::error("Device state callback threw: {}", e.what());
        }
    }
    if (stop) {
        logger::warn("Stopping pipeline - device {} is gone for good and was {}", found->getDeviceInfo().getDeviceId(),
                     reason);
        // start() calls this function while it holds pipelineMutex, which stop() locks too, so a
        // direct stop() here would deadlock.
        stopAsync();
    }
}

// A fatal device stops the pipeline even when no node uses it, while any other device must be
// assigned to a node. With A and B assigned and stopOnDeviceLoss off, losing A while B is
// connected returns false. Losing B afterwards finds A CLOSED and returns true.
bool PipelineImpl::lossStops(const DeviceBase* device, const char*& reason) {
    const bool fatal = std::any_of(fatalDevices.begin(), fatalDevices.end(),
                                   [&](const auto& fatalDevice) { return fatalDevice.get() == device; });
    const auto assignedDevices = getAllAssignedDevices();
    const bool assigned = std::any_of(assignedDevices.begin(), assignedDevices.end(),
                                      [&](const auto& assignedDevice) { return assignedDevice.get() == device; });
    bool anotherAlive = false;
    {
        std::lock_guard<std::mutex> lock(deviceStateMutex);
        for (const auto& other : assignedDevices) {
            if (other.get() == device) continue;
            const auto entry = deviceStates.find(other.get());
            // A device with no recorded state counts as alive.
            if (entry == deviceStates.end() || entry->second != DeviceState::CLOSED) anotherAlive = true;
        }
    }
    // The text is filled in even when the result is false, so it has meaning only together with a
    // true result.
    reason = fatal              ? "a fatal device"
             : stopOnDeviceLoss ? "running nodes with stopOnDeviceLoss set"
                                : "the last device alive";
    return fatal || (assigned && (stopOnDeviceLoss || !anotherAlive));
}

// Handles a close that is announced while the link still exists: it decides on the stop,
// disconnects the device's bridges and stops those bridge nodes. The full stop is left to the
// background thread.
void PipelineImpl::onDeviceClosing(const DeviceBase* device) {
    if (!running || stopping) return;
    const auto all = getDevices();
    if (std::none_of(all.begin(), all.end(), [&](const auto& candidate) { return candidate.get() == device; })) return;
    const char* reason = "";
    // Set before the link ends, so the closed device's report finds the pipeline stopping and
    // has no loss to tell of.
    const bool stop = lossStops(device, reason);
    if (stop) stopping = true;
    disconnectZiprailHosts(device);
    for (const auto& node : getAllNodes()) {
        if (!dynamic_cast<node::internal::ZiprailHostBridge*>(node.get())) continue;
        const auto found = bridgeDevices.find(node->id);
        // A bridge without an entry in bridgeDevices belongs to the default device, the same rule
        // as in forEachHostBridge().
        const auto* bridgeDevice = found != bridgeDevices.end() ? found->second.get() : defaultDevice.get();
        if (bridgeDevice != device) continue;
        try {
            node->stop();
        } catch (const std::exception& e) {
            logger::error("Failed to stop node {} (id {}): {}", node->getName(), node->id, e.what());
        }
    }
    if (stop) stopAsync();
}

// A null device means all devices. The host bridges get the new connection first and the device
// pipelines start after that. A bridge with no device or no connection throws before any device is
// restarted.
void PipelineImpl::resetConnections(const DeviceBase* device) {
    // Before start() has set `running` it still starts the devices itself (on the link a
    // reconnection just made), and a stopping or stopped pipeline must not be restarted: a
    // second startPipeline here would run beside start()'s own or stop()'s close.
    if (!running || stopping) return;
    forEachHostBridge(device, [](node::internal::ZiprailHostBridge& bridge, const std::shared_ptr<Device>& recorded) {
        const auto connection = recorded ? recorded->getConnection() : nullptr;
        if (!connection) throw std::runtime_error("Connection lost");
        bridge.setConnection(connection);
    });
    if (isHostOnly()) return;
    for (const auto& assigned : getAllAssignedDevices()) {
        if (device != nullptr && assigned.get() != device) continue;
        assigned->startPipeline(Pipeline(shared_from_this()));
    }
}

// A device with no recorded state reads as CONNECTED, the value recordStartStates() would give it.
// A null or foreign device throws.
DeviceState PipelineImpl::getDeviceState(const std::shared_ptr<Device>& device) const {
    if (!device) throw std::invalid_argument("Device is null");
    const auto all = getDevices();
    if (std::find(all.begin(), all.end(), device) == all.end()) {
        throw std::invalid_argument(
            "Device is not part of this pipeline - add it with addDevice or use it with a node first");
    }
    std::lock_guard<std::mutex> lock(deviceStateMutex);
    const auto entry = deviceStates.find(device.get());
    return entry == deviceStates.end() ? DeviceState::CONNECTED : entry->second;
}

// A report that has already copied the previous callback may still call it after this returns.
void PipelineImpl::setDeviceStateCallback(DeviceStateCallback callback) {
    std::lock_guard<std::mutex> lock(deviceStateMutex);
    deviceStateCallback = std::move(callback);
}

}  // namespace tavk
