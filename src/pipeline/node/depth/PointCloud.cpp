/*
 * Sets up the point cloud node before it runs: its named inputs on the Sync subnode, the compute
 * method, the target coordinate system and per-device calibrations. Depth and color inputs are
 * created on demand through getSyncInput, which records each key in state->syncKeys so that the
 * depth stream names can be listed later. Settings gather in properties and in the separate
 * initialConfig object, which getProperties merges. buildInternal wires the Sync output into this
 * node, and buildStage1 may then move that subnode to the host once the source devices can be
 * seen.
 */
#include "tavk/pipeline/node/PointCloud.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "pipeline/node/depth/PointCloudImpl.hpp"
#include "pipeline/node/depth/PointCloudStreams.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"

namespace tavk::node {

// The depth member refers to the Sync subnode's own input, so the key is recorded by hand here
// because getSyncInput is not involved.
PointCloud::PointCloud(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      initialConfig(std::make_shared<PointCloudConfig>(properties.initialConfig)),
      depth(sync->inputs["depth"]),
      state(std::make_unique<State>()) {
    state->syncKeys.insert("depth");
}

// Delegates with a null device, then writes through the initialConfig pointer, so the object made
// by the main constructor is kept and only its content changes.
PointCloud::PointCloud(std::unique_ptr<PointCloudProperties> props) : PointCloud(std::shared_ptr<Device>()) {
    properties = *props;
    *initialConfig = properties.initialConfig;
}

// std::unique_ptr needs State to be a complete type where it is destroyed, as it is in this file.
PointCloud::~PointCloud() = default;

// An empty name maps to the plain key "depth", and "left" maps to "depth/left". The default input
// and the named ones therefore cannot collide.
std::string PointCloud::getDepthInputKey(const std::string& name) {
    return name.empty() ? "depth" : "depth/" + name;
}
std::string PointCloud::getColorInputKey(const std::string& name) {
    return name.empty() ? "color" : "color/" + name;
}

PointCloud::Input& PointCloud::getSyncInput(const std::string& key) {
    // Has to be asked before the subscript below, which adds the input if it is absent. Queue
    // settings are applied only to a new input, so a later call for the same key does not undo
    // what a user has changed.
    const bool existed = sync->inputs.has(key);
    Input& input = sync->inputs[key];
    if (!existed) {
        input.setBlocking(false);
        input.setMaxSize(4);
    }
    state->syncKeys.insert(key);
    return input;
}

PointCloud::Input& PointCloud::getDepthInput(const std::string& name) {
    return getSyncInput(getDepthInputKey(name));
}
PointCloud::Input& PointCloud::getColorInput(const std::string& name) {
    return getSyncInput(getColorInputKey(name));
}
PointCloud::Input& PointCloud::getColorInput() {
    return getSyncInput("color");
}

std::vector<std::string> PointCloud::getDepthInputNames() const {
    std::vector<std::string> names;
    // Keys for which depthStreamName gives no value are left out. The sort makes the result
    // independent of the order in which inputs were requested.
    for (const auto& key : state->syncKeys)
        if (auto name = pointcloud::depthStreamName(key)) names.push_back(*name);
    std::sort(names.begin(), names.end());
    return names;
}

PointCloud& PointCloud::setNumFramesPool(std::int32_t n) {
    properties.numFramesPool = n;
    return *this;
}

PointCloud& PointCloud::setNumThreads(std::uint32_t n) {
    using M = PointCloudProperties::ComputeMethod;
    // Zero is raised to one. On the CPU the count also picks the method: 4 gives CPU_MT and 1
    // gives CPU. On the GPU the count is only stored, and setBackend can use it later.
    properties.numThreads = std::max<std::uint32_t>(n, 1);
    switch (properties.computeMethod) {
        case M::CPU:
        case M::CPU_MT:
            properties.computeMethod = properties.numThreads > 1 ? M::CPU_MT : M::CPU;
            break;
        case M::GPU:
            break;
        default:
            throw std::invalid_argument("Unknown PointCloud compute method");
    }
    return *this;
}

std::uint32_t PointCloud::getNumThreads() const {
    // useCPU leaves numThreads as it was, so after useCPUMT(4) and useCPU the stored value is
    // still 4 while one thread is reported.
    if (properties.computeMethod == PointCloudProperties::ComputeMethod::CPU) return 1;
    return std::max<std::uint32_t>(properties.numThreads, 1);
}

PointCloud& PointCloud::useCPU() {
    properties.computeMethod = PointCloudProperties::ComputeMethod::CPU;
    return *this;
}

// Unlike setNumThreads, this keeps CPU_MT even when n is 0 or 1.
PointCloud& PointCloud::useCPUMT(std::uint32_t n) {
    properties.computeMethod = PointCloudProperties::ComputeMethod::CPU_MT;
    properties.numThreads = std::max<std::uint32_t>(n, 1);
    return *this;
}

PointCloud& PointCloud::useGPU(std::uint32_t gpuIndex) {
    properties.computeMethod = PointCloudProperties::ComputeMethod::GPU;
    properties.gpuDevice = gpuIndex;
    return *this;
}

PointCloud& PointCloud::setBackend(ImageManipProperties::Backend backend) {
    switch (static_cast<std::uint8_t>(backend)) {
        case 0:
            // Only a switch away from the GPU changes anything, so an existing CPU or CPU_MT
            // choice survives. Going through CPU lets setNumThreads restore CPU_MT when the stored
            // count is above one.
            if (properties.computeMethod == PointCloudProperties::ComputeMethod::GPU) {
                properties.computeMethod = PointCloudProperties::ComputeMethod::CPU;
                setNumThreads(properties.numThreads);
            }
            break;
        case 1:
            throw std::invalid_argument("PointCloud does not support the HW backend");
        // Both values select the GPU method, so getBackend reports GPU for either. The gpuDevice
        // index is left alone.
        case 2:
        case 3:
            properties.computeMethod = PointCloudProperties::ComputeMethod::GPU;
            break;
        default:
            throw std::invalid_argument("Unknown PointCloud backend");
    }
    return *this;
}

ImageManipProperties::Backend PointCloud::getBackend() const {
    switch (properties.computeMethod) {
        case PointCloudProperties::ComputeMethod::CPU:
        case PointCloudProperties::ComputeMethod::CPU_MT:
            return ImageManipProperties::Backend::CPU;
        case PointCloudProperties::ComputeMethod::GPU:
            return ImageManipProperties::Backend::GPU;
    }
    throw std::invalid_argument("Unknown PointCloud compute method");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// These setters change initialConfig only; the change reaches properties at the next getProperties
// call.
void PointCloud::setTargetCoordinateSystem(CameraBoardSocket s) {
    initialConfig->setTargetCoordinateSystem(s);
}
void PointCloud::setTargetCoordinateSystem(CameraBoardSocket s, bool spec) {
    initialConfig->setTargetCoordinateSystem(s, spec);
}
void PointCloud::setTargetCoordinateSystem(HousingCoordinateSystem h) {
    initialConfig->setTargetCoordinateSystem(h);
}
void PointCloud::setTargetCoordinateSystem(HousingCoordinateSystem h, bool spec) {
    initialConfig->setTargetCoordinateSystem(h, spec);
}
#pragma GCC diagnostic pop
void PointCloud::setTargetCoordinateSystem(const std::string& id, CameraBoardSocket s) {
    initialConfig->setTargetCoordinateSystem(id, s);
}
void PointCloud::setTargetCoordinateSystem(const std::string& id, HousingCoordinateSystem h) {
    initialConfig->setTargetCoordinateSystem(id, h);
}

// Takes the lock because the pending map is shared state. A second calibration for the same device
// id replaces the first.
void PointCloud::setDeviceCalibration(const std::string& deviceId, const CalibrationHandler& calibration) {
    std::lock_guard<std::mutex> lock(state->pendingMutex);
    state->pendingCalibrations.insert_or_assign(deviceId, calibration);
}

// Offers no backend object. Impl::useGPU answers a null one by calling initializeGPU, which
// throws.
std::shared_ptr<PointCloudGpuBackend> PointCloud::createGpuBackend(std::uint32_t, std::shared_ptr<spdlog::logger>) {
    return nullptr;
}

PointCloudProperties& PointCloud::getProperties() {
    // The platform check applies only when a device is attached and the node does not run on the
    // host.
    if (auto device = getDevice(); device && !runOnHost() && device->getPlatform() == Platform::QRNC2)
        throw std::runtime_error("PointCloud node is not supported on QRNC2 devices. Use setRunOnHost(true) instead.");
    properties.initialConfig = *initialConfig;
    return properties;
}

void PointCloud::buildInternal() {
    sync->out.link(inSync);
    // The device is the starting choice for the subnode; buildStage1 can override it.
    sync->setRunOnHost(false);
    // The depth input existed before any getSyncInput call, so that method never configures it. It
    // gets the same non-blocking queue of four here.
    depth.setBlocking(false);
    depth.setMaxSize(4);
    inSync.setBlocking(false);
    inSync.setMaxSize(4);
}

void PointCloud::buildStage1() {
    // A set of pointers counts each device once, so two streams from one device give a size of 1.
    // Sources without a device are skipped.
    std::set<std::shared_ptr<Device>> devices;
    for (const auto& [key, source] : sync->inputs.getSourceDevices())
        if (source) devices.insert(source);
    // An explicitly chosen timestamp source leaves the subnode where it is, as does a subnode
    // already on the host.
    if (devices.size() > 1 && !sync->runOnHost() &&
        sync->getTimestampSource() == SyncProperties::TimestampSource::DEFAULT) {
        getLogger()->info("PointCloud: depth streams come from {} devices, running the Sync subnode on the host",
                          devices.size());
        sync->setRunOnHost(true);
    }
}

}  // namespace tavk::node
