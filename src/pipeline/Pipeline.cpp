#include "tavk/pipeline/Pipeline.hpp"

#include "pipeline/PipelineImpl.hpp"

namespace tavk {

Pipeline::Pipeline(bool createImplicitDevice) : pimpl(std::make_shared<PipelineImpl>(createImplicitDevice)) {}
Pipeline::Pipeline(std::shared_ptr<Device> defaultDevice)
    : pimpl(std::make_shared<PipelineImpl>(std::move(defaultDevice))) {}
Pipeline::Pipeline(std::shared_ptr<PipelineImpl> impl) : pimpl(std::move(impl)) {}

void Pipeline::add(const std::shared_ptr<Node>& node) {
    pimpl->add(node);
}
void Pipeline::remove(const std::shared_ptr<Node>& node) {
    pimpl->remove(node);
}
std::vector<std::shared_ptr<Node>> Pipeline::getAllNodes() const {
    return pimpl->getAllNodes();
}
std::shared_ptr<Node> Pipeline::getNode(Node::Id id) const {
    return pimpl->getNode(id);
}
std::vector<std::shared_ptr<Node>> Pipeline::getSourceNodes() const {
    return pimpl->getSourceNodes();
}
std::unordered_map<Node::Id, Node::ConnectionSet> Pipeline::getConnectionMap() const {
    return pimpl->getConnectionMap();
}
std::vector<Node::Connection> Pipeline::getConnections() const {
    return pimpl->getConnections();
}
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
std::shared_ptr<Device> Pipeline::addDevice(const std::shared_ptr<Device>& device) {
    return pimpl->registerDevice(device);
}
AssetManager& Pipeline::getAssetManager() {
    return pimpl->getAssetManager();
}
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

}  // namespace tavk
