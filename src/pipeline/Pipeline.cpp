/*
 * Forms the public face of a pipeline: each call is handed to a PipelineImpl, which holds the
 * state and does the work. Nothing is checked or locked here, so exceptions and threading rules
 * come from the implementation. Several Pipeline objects can share one implementation, as those
 * from Node::getParentPipeline() do, and a change made through one is then seen through the
 * others. The graph and its settings belong before build(), since calls such as removing a child
 * node or changing the auto-calibration mode are refused afterwards.
 */
#include "tavk/pipeline/Pipeline.hpp"

#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/CalibrationHandler.hpp"

namespace tavk {

// Both this and the next constructor create a fresh implementation, so two pipelines made this way
// share nothing with each other.
Pipeline::Pipeline(bool createImplicitDevice) : pimpl(std::make_shared<PipelineImpl>(createImplicitDevice)) {}
Pipeline::Pipeline(std::shared_ptr<Device> defaultDevice)
    : pimpl(std::make_shared<PipelineImpl>(std::move(defaultDevice))) {}
// Wraps an existing implementation instead of creating one. It must not be null, because the
// forwarding calls dereference it without a test.
Pipeline::Pipeline(std::shared_ptr<PipelineImpl> impl) : pimpl(std::move(impl)) {}

void Pipeline::add(const std::shared_ptr<Node>& node) {
    pimpl->add(node);
}
void Pipeline::remove(const std::shared_ptr<Node>& node) {
    pimpl->remove(node);
}
// The vector is returned by value but its elements are shared pointers: the list is a snapshot,
// while the nodes in it are the live ones.
std::vector<std::shared_ptr<Node>> Pipeline::getAllNodes() const {
    return pimpl->getAllNodes();
}
std::shared_ptr<Node> Pipeline::getNode(Node::Id id) const {
    return pimpl->getNode(id);
}
std::vector<std::shared_ptr<Node>> Pipeline::getSourceNodes() const {
    return pimpl->getSourceNodes();
}
// Keyed by node id, unlike Node::getConnectionMap(), which is keyed by the node pointer.
std::unordered_map<Node::Id, Node::ConnectionSet> Pipeline::getConnectionMap() const {
    return pimpl->getConnectionMap();
}
// Gives connections as ids, groups and names, a form that can outlive the nodes it describes.
std::vector<Node::Connection> Pipeline::getConnections() const {
    return pimpl->getConnections();
}
// Needs no pipeline instance: the question is about the two ports alone, so it goes to a static
// function and not through pimpl.
bool Pipeline::canConnect(const Node::Output& output, const Node::Input& input) {
    return PipelineImpl::canConnect(output, input);
}
bool Pipeline::isHostOnly() const {
    return pimpl->isHostOnly();
}
bool Pipeline::isDeviceOnly() const {
    return pimpl->isDeviceOnly();
}
bool Pipeline::isBuilt() const {
    return pimpl->isBuilt();
}
bool Pipeline::isRunning() const {
    return pimpl->isRunning();
}
std::shared_ptr<Device> Pipeline::getDefaultDevice() const {
    return pimpl->getDefaultDevice();
}
std::vector<std::shared_ptr<Device>> Pipeline::getDevices() const {
    return pimpl->getDevices();
}
// Use the returned pointer from here on, since it is the implementation's answer to the
// registration and not simply the argument passed back by this wrapper.
std::shared_ptr<Device> Pipeline::addDevice(const std::shared_ptr<Device>& device) {
    return pimpl->registerDevice(device);
}
// Returns a reference and not a copy, so changes made through it act on the manager the pipeline
// itself hands out.
AssetManager& Pipeline::getAssetManager() {
    return pimpl->getAssetManager();
}
// From this point isBuilt() governs what may change: Node::remove() and
// Output::createOutputQueue() both throw once it is true.
void Pipeline::build() {
    pimpl->build();
}
void Pipeline::start() {
    pimpl->start();
}
void Pipeline::stop() {
    pimpl->stop();
}
void Pipeline::wait() {
    pimpl->wait();
}
void Pipeline::run() {
    pimpl->run();
}
void Pipeline::processTasks(bool waitForTasks, double timeoutSeconds) {
    pimpl->processTasks(waitForTasks, timeoutSeconds);
}

DeviceState Pipeline::getDeviceState(const std::shared_ptr<Device>& device) const {
    return pimpl->getDeviceState(device);
}

// The callback is taken by value and moved on, so whatever it captures must stay valid for as long
// as the pipeline may call it.
void Pipeline::setDeviceStateCallback(std::function<void(std::shared_ptr<Device>, DeviceState)> callback) {
    pimpl->setDeviceStateCallback(std::move(callback));
}


PipelineSchema Pipeline::getPipelineSchema(SerializationType type, bool includePipelineDebugging) const {
    return pimpl->getPipelineSchema(type, includePipelineDebugging);
}
PipelineSchema Pipeline::getDevicePipelineSchema(SerializationType type, bool includePipelineDebugging) const {
    return pimpl->getDevicePipelineSchema(type, includePipelineDebugging);
}
std::shared_ptr<MessageQueue> Pipeline::getPipelineStateOut() const {
    return pimpl->getPipelineStateOut();
}
std::shared_ptr<InputQueue> Pipeline::getPipelineStateRequest() const {
    return pimpl->getPipelineStateRequest();
}
void Pipeline::enableHolisticRecord(const RecordConfig& config) {
    pimpl->enableHolisticRecord(config);
}
void Pipeline::enableHolisticReplay(const std::string& pathToRecording) {
    pimpl->enableHolisticReplay(pathToRecording);
}
bool Pipeline::isHolisticRecordEnabled() const {
    return pimpl->isHolisticRecordEnabled();
}
bool Pipeline::isHolisticReplayEnabled() const {
    return pimpl->isHolisticReplayEnabled();
}
void Pipeline::enablePipelineDebugging(bool enable) {
    pimpl->enablePipelineDebugging(enable);
}
bool Pipeline::isPipelineDebuggingEnabled() const {
    return pimpl->isPipelineDebuggingEnabled();
}
// Settings such as this come in pairs: the form without a device names none and leaves the choice
// to the implementation, while the overload below addresses one given device.
BoardConfig Pipeline::getBoardConfig() const {
    return pimpl->getBoardConfig();
}
void Pipeline::setBoardConfig(const BoardConfig& config) {
    pimpl->setBoardConfig(config);
}
BoardConfig Pipeline::getBoardConfig(const std::shared_ptr<Device>& device) const {
    return pimpl->getBoardConfig(device);
}
void Pipeline::setBoardConfig(const std::shared_ptr<Device>& device, const BoardConfig& config) {
    pimpl->setBoardConfig(device, config);
}
std::optional<DeviceProperties> Pipeline::getDefaultDeviceProperties() const {
    return pimpl->getDefaultDeviceProperties();
}
void Pipeline::setDefaultDeviceProperties(const DeviceProperties& properties) {
    pimpl->setDefaultDeviceProperties(properties);
}
// Passes the pointer itself along, where setDefaultDeviceProperties() passes a const reference to
// a value.
void Pipeline::setDefaultDevicePropertiesRef(DeviceProperties* properties) {
    pimpl->setDefaultDevicePropertiesRef(properties);
}
DeviceProperties Pipeline::getDeviceProperties(const std::shared_ptr<Device>& device) const {
    return pimpl->getDeviceProperties(device);
}
void Pipeline::setDeviceProperties(const std::shared_ptr<Device>& device, const DeviceProperties& properties) {
    pimpl->setDeviceProperties(device, properties);
}
CalibrationHandler Pipeline::getCalibrationData() const {
    return pimpl->getCalibrationData();
}
void Pipeline::setCalibrationData(const CalibrationHandler& handler) {
    pimpl->setCalibrationData(handler);
}
std::optional<EepromData> Pipeline::getEepromData() const {
    return pimpl->getEepromData();
}
// The argument is an optional, so an empty value can be passed as well as real data.
void Pipeline::setEepromData(const std::optional<EepromData>& data) {
    pimpl->setEepromData(data);
}
std::uint32_t Pipeline::getEepromId() const {
    return pimpl->getEepromId();
}
bool Pipeline::isCalibrationDataAvailable() const {
    return pimpl->isCalibrationDataAvailable();
}
// Four overloads cover the choices of device and camera socket; an argument that is left out is
// not filled in here, so each form reaches its own overload in the implementation.
void Pipeline::setCameraTuningBlobPath(const std::filesystem::path& path) {
    pimpl->setCameraTuningBlobPath(path);
}
void Pipeline::setCameraTuningBlobPath(CameraBoardSocket socket, const std::filesystem::path& path) {
    pimpl->setCameraTuningBlobPath(socket, path);
}
void Pipeline::setCameraTuningBlobPath(const std::shared_ptr<Device>& device, const std::filesystem::path& path) {
    pimpl->setCameraTuningBlobPath(device, path);
}
void Pipeline::setCameraTuningBlobPath(const std::shared_ptr<Device>& device, CameraBoardSocket socket,
                                       const std::filesystem::path& path) {
    pimpl->setCameraTuningBlobPath(device, socket, path);
}
// The size is an int and goes on unchecked, as in the other buffer and chunk setters below.
void Pipeline::setSippBufferSize(int sizeBytes) {
    pimpl->setSippBufferSize(sizeBytes);
}
void Pipeline::setSippDmaBufferSize(int sizeBytes) {
    pimpl->setSippDmaBufferSize(sizeBytes);
}
void Pipeline::setZiprailChunkSize(int sizeBytes) {
    pimpl->setZiprailChunkSize(sizeBytes);
}
void Pipeline::setSippBufferSize(const std::shared_ptr<Device>& device, int sizeBytes) {
    pimpl->setSippBufferSize(device, sizeBytes);
}
void Pipeline::setSippDmaBufferSize(const std::shared_ptr<Device>& device, int sizeBytes) {
    pimpl->setSippDmaBufferSize(device, sizeBytes);
}
void Pipeline::setZiprailChunkSize(const std::shared_ptr<Device>& device, int sizeBytes) {
    pimpl->setZiprailChunkSize(device, sizeBytes);
}
// Returns a copy, so editing it changes nothing until it is given back to setGlobalProperties().
GlobalProperties Pipeline::getGlobalProperties() const {
    return pimpl->getGlobalProperties();
}
void Pipeline::setGlobalProperties(const GlobalProperties& properties) {
    pimpl->setGlobalProperties(properties);
}

// Before the build the list is validated and stored; afterwards it is also sent to the assigned
// devices, and the call throws if one of them refuses it.
void Pipeline::setMultiDeviceCalibration(const std::vector<MultiDeviceExtrinsics>& extrinsics) {
    pimpl->setMultiDeviceCalibration(extrinsics);
}
// Takes the same route as setting a list, so on a built pipeline it also contacts the devices and
// can throw.
void Pipeline::clearMultiDeviceCalibration() {
    pimpl->clearMultiDeviceCalibration();
}
// An empty optional means that no calibration is set.
std::optional<std::vector<MultiDeviceExtrinsics>> Pipeline::getMultiDeviceCalibration() const {
    return pimpl->getMultiDeviceCalibration();
}
void Pipeline::setAutoCalibrationMode(PipelineAutoCalibrationMode mode) {
    pimpl->setAutoCalibrationMode(mode);
}
PipelineAutoCalibrationMode Pipeline::getAutoCalibrationMode() const {
    return pimpl->getAutoCalibrationMode();
}
// The constraints must pass their own validation and contain at least one distance; to remove
// them, call clearAutoCalibrationWorldConstraints() and not this with an empty object.
void Pipeline::setAutoCalibrationWorldConstraints(const WorldConstraints& constraints) {
    pimpl->setAutoCalibrationWorldConstraints(constraints);
}
std::optional<WorldConstraints> Pipeline::getAutoCalibrationWorldConstraints() const {
    return pimpl->getAutoCalibrationWorldConstraints();
}
void Pipeline::clearAutoCalibrationWorldConstraints() {
    pimpl->clearAutoCalibrationWorldConstraints();
}

}  // namespace tavk
