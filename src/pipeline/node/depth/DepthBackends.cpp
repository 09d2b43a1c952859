// The QRNC4 depth back-ends' host side: the checks against the device at creation and the
// links between their children. The matching, the network and the pattern injection run on
// the device.
#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/node/GPUStereo.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/Vpp.hpp"

namespace tavk::node {

namespace {

// Needs a node that is already owned by a shared_ptr, because shared_from_this() has no owner to
// share otherwise. This rules out calling it, or the build() and setRectification() methods that
// end in it, on a node living on the stack.
template <class N>
std::shared_ptr<N> selfOf(N& node) {
    // The cast is unchecked; it holds because N is deduced from the reference the caller passes,
    // here *this.
    return std::static_pointer_cast<N>(node.shared_from_this());
}

}  // namespace

// -------------------------------------------------------------------------------- GPUStereo

GPUStereo::GPUStereo(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      left(sync->inputs["left"]),
      right(sync->inputs["right"]),
      initialConfig(std::make_shared<GPUStereoConfig>(properties.initialConfig)) {}

GPUStereo::~GPUStereo() = default;

GPUStereoProperties& GPUStereo::getProperties() {
    // Edits made through the shared initialConfig reach the properties only here. The copy goes
    // one way, so a value written straight into properties.initialConfig is overwritten on the
    // next call.
    properties.initialConfig = *initialConfig;
    return properties;
}

std::shared_ptr<GPUStereo> GPUStereo::build(Output& leftOutput, Output& rightOutput) {
    leftOutput.link(left);
    rightOutput.link(right);
    return selfOf(*this);
}

std::shared_ptr<GPUStereo> GPUStereo::setRectification(bool enable) {
    // buildInternal() reads this flag to choose the wiring. A child that already exists has its
    // own property updated as well, but the links stay as they were made.
    rectify = enable;
    if (rectification && *rectification) (*rectification)->properties.enableRectification = enable;
    return selfOf(*this);
}

void GPUStereo::buildInternal() {
    // With no device at hand the checks are skipped and the node is wired all the same.
    if (const auto device = getDevice()) {
        if (device->getPlatform() != Platform::QRNC4) {
            throw std::runtime_error("GPUStereo node is only supported on QRNC4 devices.");
        }
        if (!device->isGpuStereoSupported()) {
            throw std::runtime_error("GPUStereo node requires an QRNC4 device with a GPU.");
        }
    }
    sync->setRunOnHost(false);
    messageDemux->setRunOnHost(false);
    sync->out.link(messageDemux->input);
    // Both branches end at the same two internal frame inputs, so what follows them does not
    // depend on whether the rectification child sits in between.
    if (rectify) {
        // An existing child is kept. The double dereference below goes first through the
        // unique_ptr, then through the Subnode wrapper.
        if (!rectification) rectification = std::make_unique<Subnode<Rectification>>(*this, "rectification");
        auto& child = **rectification;
        child.setRunOnHost(false);
        child.properties.enableRectification = true;
        messageDemux->outputs["left"].link(child.input1);
        messageDemux->outputs["right"].link(child.input2);
        child.output1.link(leftFrameInternal);
        child.output2.link(rightFrameInternal);
    } else {
        messageDemux->outputs["left"].link(leftFrameInternal);
        messageDemux->outputs["right"].link(rightFrameInternal);
    }
}

// ------------------------------------------------------------------------------ NeuralDepth

std::pair<std::int32_t, std::int32_t> NeuralDepth::getInputSize(DeviceModelZoo model) {
    // Pairs are width, then height, and all share the ratio 8:5, for example 768 / 480 = 1.6. A
    // model without a case here falls through to the throw.
    switch (model) {
        case DeviceModelZoo::NEURAL_DEPTH_EXTRA_LARGE: return {1248, 780};
        case DeviceModelZoo::NEURAL_DEPTH_LARGE: return {768, 480};
        case DeviceModelZoo::NEURAL_DEPTH_MEDIUM: return {576, 360};
        case DeviceModelZoo::NEURAL_DEPTH_SMALL: return {480, 300};
        case DeviceModelZoo::NEURAL_DEPTH_NANO: return {384, 240};
        case DeviceModelZoo::NEURAL_DEPTH_1056X660: return {1056, 660};
        case DeviceModelZoo::NEURAL_DEPTH_960X600: return {960, 600};
        case DeviceModelZoo::NEURAL_DEPTH_864X540: return {864, 540};
        case DeviceModelZoo::NEURAL_DEPTH_288X180: return {288, 180};
        case DeviceModelZoo::NEURAL_DEPTH_192X120: return {192, 120};
        default: break;
    }
    throw std::runtime_error("Unknown DeviceModelZoo model");
}

std::shared_ptr<NeuralDepth> NeuralDepth::build(Output& leftOutput, Output& rightOutput, DeviceModelZoo model) {
    const auto [width, height] = getInputSize(model);  // an unknown model changes nothing
    leftOutput.link(left);
    rightOutput.link(right);
    neuralNetwork->setModelFromDeviceZoo(model);
    // The rectified frames must have the size of the chosen model, so the two calls belong
    // together: NEURAL_DEPTH_LARGE gives 768 by 480 here. The table holds only positive values, so
    // the casts lose nothing.
    rectification->setOutputSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    return selfOf(*this);
}

std::shared_ptr<NeuralDepth> NeuralDepth::setRectification(bool enable) {
    rectification->properties.enableRectification = enable;
    return selfOf(*this);
}

void NeuralDepth::buildInternal() {
    if (const auto device = getDevice()) {
        if (device->getPlatform() != Platform::QRNC4) {
            throw std::runtime_error("NeuralDepth node is not supported on QRNC2 devices.");
        }
        if (!device->isNeuralDepthSupported()) {
            throw std::runtime_error(
                "NeuralDepth node is not supported on the connected device - please update NorvaneOS to 1.20.4 or "
                "higher.");
        }
    }
    // Default model and size. The literals repeat the NEURAL_DEPTH_SMALL entry of getInputSize()
    // and have to change with it; build() replaces both.
    neuralNetwork->setModelFromDeviceZoo(DeviceModelZoo::NEURAL_DEPTH_SMALL);
    rectification->setOutputSize(480, 300);

    sync->out.link(messageDemux->input);
    messageDemux->outputs["left"].link(rectification->input1);
    messageDemux->outputs["right"].link(rectification->input2);
    rectification->output1.link(leftFrameInternal);
    rectification->output2.link(rightFrameInternal);
    auto& networkLeft = neuralNetwork->inputs["left"];
    auto& networkRight = neuralNetwork->inputs["right"];
    // Each rectified output has two receivers, the node's internal frame input and the network, so
    // both work on the same rectified images.
    rectification->output1.link(networkLeft);
    rectification->output2.link(networkRight);
    networkLeft.setBlocking(true);
    networkRight.setBlocking(true);
    neuralNetwork->out.link(nnDataInput);
}

// -------------------------------------------------------------------------------------- Vpp

std::shared_ptr<Vpp> Vpp::build(Output& leftOutput, Output& rightOutput, Output& disparityOutput,
                                Output& confidenceOutput) {
    // Depth is left alone here. Linking it in addition to disparity makes postBuildStage() throw.
    leftOutput.link(left);
    rightOutput.link(right);
    disparityOutput.link(disparity);
    confidenceOutput.link(confidence);
    return selfOf(*this);
}

void Vpp::buildInternal() {
    if (const auto device = getDevice()) {
        if (device->getPlatform() != Platform::QRNC4) throw std::runtime_error("Vpp node is supported only on QRNC4 devices.");
    }
    // This internal link makes syncedInputs count as connected even when nobody outside uses it,
    // which buildStage1() has to allow for.
    sync->out.link(syncedInputs);
}

void Vpp::buildStage1() {
    // "syncedInputs" counts as linked from outside only through a source besides the Sync child.
    const bool fromSync = sync->out.canConnect(syncedInputs) && [&] {
        // Runs only if canConnect() returned true. The match is by address, so it finds a link to
        // this very input and not to another of the same kind.
        for (const auto& connection : sync->out.getConnections()) {
            if (connection.input == &syncedInputs) return true;
        }
        return false;
    }();
    if (fromSync) {
        // The internal link is taken away just long enough to ask whether anything else is
        // connected. With only the Sync child as source, isConnected() gives false at this point,
        // where it would give true with the link in place. Linking again afterwards is essential,
        // or the synced groups no longer arrive.
        sync->out.unlink(syncedInputs);
        hasExternalSyncedInput = syncedInputs.isConnected();
        sync->out.link(syncedInputs);
    } else {
        hasExternalSyncedInput = syncedInputs.isConnected();
    }
}

void Vpp::postBuildStage() {
    // Inputs set aside by an earlier run go back first, so the checks below see the full set and
    // the result follows the present links.
    auto& syncInputs = sync->inputs;
    while (!inputs.empty()) syncInputs.putBack(inputs.extract(inputs.begin()));
    const bool disparityLinked = syncInputs.has(disparityKey) && disparity.isConnected();
    const bool depthLinked = syncInputs.has(depthKey) && depth.isConnected();
    // Equal flags mean both or neither is linked. Without an outside group either case is an
    // error; with one, only linking both is, since neither leads to the early return.
    if (!hasExternalSyncedInput || disparityLinked) {
        if (disparityLinked == depthLinked) {
            throw std::invalid_argument("VPP expects exactly one of depth or disparity to be linked");
        }
    } else if (!depthLinked) {
        return;  // the group comes from outside and carries neither: nothing to set aside
    }
    // Moves the unlinked ones of these three out of the Sync child into the node's own inputs.
    // With only disparity linked, depth and confidence move and disparity stays. Left and right
    // are never touched.
    for (const auto* key : {&disparityKey, &depthKey, &confidenceKey}) {
        // has() comes first so that the subscript is only reached for a key that is present.
        if (!syncInputs.has(*key) || syncInputs[*key].isConnected()) continue;
        inputs.insert(syncInputs.take(*key));
    }
}

}  // namespace tavk::node
