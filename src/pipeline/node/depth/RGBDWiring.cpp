// The RGBD node's build variants: the colour camera's output and the depth source, brought into
// the colour camera's view where the platform needs an ImageAlign for it.
#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/Depth.hpp"
#include "tavk/pipeline/node/ImageAlign.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/RGBD.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace tavk::node {

namespace {

Node::Output& requestColour(Camera& camera, std::pair<int, int> frameSize, std::optional<float> fps) {
    auto* output = camera.requestOutput(
        {static_cast<std::uint32_t>(frameSize.first), static_cast<std::uint32_t>(frameSize.second)}, std::nullopt,
        ImgResizeMode::CROP, fps, std::optional<bool>(true), std::nullopt);
    // The request yields a pointer that may be null, while callers link through a reference, so
    // the failure has to surface here.
    if (!output) throw std::runtime_error("RGBD: the camera gave no colour output");
    return *output;
}

// Depth brought into the colour output's view by an ImageAlign of the pipeline, into `inDepth`.
std::shared_ptr<ImageAlign> alignOnto(Pipeline pipeline, Node::Output& depth, Node::Output& colour, Node::Input& inDepth) {
    // The colour output has two roles: it is the view to align to here, and callers also link it
    // to inColor. The align node is returned so that ToF callers can move it to the host.
    auto align = pipeline.create<ImageAlign>();
    depth.link(align->input);
    colour.link(align->inputAlignTo);
    align->outputAligned.link(inDepth);
    return align;
}

}  // namespace

void RGBD::syncForToF(std::optional<float> fps) {
    const float f = fps.value_or(30.0f);
    // Half a frame period in milliseconds, so that a depth frame pairs with its nearest colour
    // frame and not with a neighbour. At 30 fps, 500 / 30 = 16.67 is cut to 16 ms, and at 60 fps
    // it is 8 ms. The rate must be positive.
    const float q = 500.0f / f;
    const auto ms = static_cast<std::uint32_t>(q);
    sync->setSyncThreshold(std::chrono::nanoseconds(std::uint64_t{ms} * 1'000'000));
    // Overrides the device placement that buildInternal() gives the sync node.
    sync->setRunOnHost(true);
}

std::shared_ptr<RGBD> RGBD::build(const std::shared_ptr<Camera>& camera, const DepthSource& depthSource,
                                  std::pair<int, int> frameSize, std::optional<float> fps) {
    // All linking happens in the overload for the given depth source; an unsupported combination
    // throws from there.
    alignDepth(depthSource, camera, frameSize, fps);
    return std::static_pointer_cast<RGBD>(shared_from_this());
}

void RGBD::alignDepth(const DepthSource& depthSource, const std::shared_ptr<Camera>& camera,
                      std::pair<int, int> frameSize, std::optional<float> fps) {
    // The alternative held by the variant selects the alignDepthImpl overload at compile time, so
    // a new source type in DepthSource will not build until it has an overload.
    std::visit([&](const auto& source) { alignDepthImpl(source, camera, frameSize, fps); }, depthSource);
}

void RGBD::alignDepthImpl(const std::shared_ptr<Depth>& source, const std::shared_ptr<Camera>& camera,
                          std::pair<int, int> frameSize, std::optional<float> fps) {
    auto& colour = requestColour(*camera, frameSize, fps);
    colour.link(inColor);
    // The source does its own alignment once it knows the colour output, so no ImageAlign is
    // created here. Only a source that resolves to ToF needs the sync settings changed.
    source->setAlignTo(colour);
    source->depth().link(inDepth);
    if (source->getResolvedAlgorithm() == Depth::Algorithm::TOF) syncForToF(fps);
}

void RGBD::alignDepthImpl(const std::shared_ptr<StereoDepth>& source, const std::shared_ptr<Camera>& camera,
                          std::pair<int, int> frameSize, std::optional<float> fps) {
    auto pipeline = getParentPipeline();
    const auto device = pipeline.getDefaultDevice();
    auto& colour = requestColour(*camera, frameSize, fps);
    // With no device there is no platform to ask, so the stereo node is told which camera socket
    // to align to instead of being wired for one platform.
    if (!device) {
        colour.link(inColor);
        source->depth.link(inDepth);
        source->setDepthAlign(camera->getBoardSocket());
        return;
    }
    const Platform platform = device->getPlatform();
    // QRNC4 aligns in a separate ImageAlign node, whereas on QRNC2 the stereo node aligns by
    // itself and needs the colour frames on inputAlignTo.
    if (platform == Platform::QRNC4) {
        colour.link(inColor);
        alignOnto(pipeline, source->depth, colour, inDepth);
    } else if (platform == Platform::QRNC2) {
        colour.link(inColor);
        colour.link(source->inputAlignTo);
        source->depth.link(inDepth);
    } else {
        throw std::runtime_error("Unsupported platform for RGBD with StereoDepth");
    }
}

void RGBD::alignDepthImpl(const std::shared_ptr<NeuralDepth>& source, const std::shared_ptr<Camera>& camera,
                          std::pair<int, int> frameSize, std::optional<float> fps) {
    auto pipeline = getParentPipeline();
    const auto device = pipeline.getDefaultDevice();
    // Both checks come before the camera output is requested, so a refused setup leaves camera and
    // links untouched.
    if (!device) throw std::runtime_error("RGBD with NeuralDepth requires device to be set");
    if (device->getPlatform() != Platform::QRNC4)
        throw std::runtime_error("NeuralDepth with RGBD currently only supported on QRNC4 platform");
    auto& colour = requestColour(*camera, frameSize, fps);
    colour.link(inColor);
    alignOnto(pipeline, source->depth, colour, inDepth);
}

void RGBD::alignDepthImpl(const std::shared_ptr<ToF>& source, const std::shared_ptr<Camera>& camera,
                          std::pair<int, int> frameSize, std::optional<float> fps) {
    auto pipeline = getParentPipeline();
    if (!pipeline.getDefaultDevice()) throw std::runtime_error("RGBD with ToF requires device to be set");
    auto& colour = requestColour(*camera, frameSize, fps);
    colour.link(inColor);
    // For ToF both the alignment and, through syncForToF, the sync node run on the host.
    alignOnto(pipeline, source->depth, colour, inDepth)->setRunOnHost(true);
    syncForToF(fps);
}

std::shared_ptr<RGBD> RGBD::build(bool autocreate, StereoDepth::PresetMode presetMode, std::pair<int, int> frameSize,
                                  std::optional<float> fps) {
    auto self = std::static_pointer_cast<RGBD>(shared_from_this());
    // Without autocreate the node comes back unwired, and the caller links the inputs.
    if (!autocreate) return self;
    auto pipeline = getParentPipeline();
    const auto device = pipeline.getDefaultDevice();
    if (!device) throw std::runtime_error("Pipeline is host only, cannot create device node");

    const auto features = device->getConnectedCameraFeatures();
    // Returns the first socket, in the order the device lists its cameras, whose sensor supports
    // the type; a sensor with several types can match more than one query.
    const auto socketWith = [&](CameraSensorType type) -> std::optional<CameraBoardSocket> {
        for (const auto& f : features)
            for (auto t : f.supportedTypes)
                if (t == type) return f.socket;
        return std::nullopt;
    };
    // If no sensor reports colour support, CAM_A is tried anyway.
    const CameraBoardSocket colourSocket = socketWith(CameraSensorType::COLOR).value_or(CameraBoardSocket::CAM_A);
    auto camera = Camera::create(device);
    pipeline.add(camera);
    camera->build(colourSocket, std::nullopt, std::nullopt);

    // A ToF sensor takes precedence: when one is found, no stereo node is created.
    if (const auto tofSocket = socketWith(CameraSensorType::TOF)) {
        // The default is fixed once here so that the ToF node, the colour output and the sync
        // threshold all work from the same rate.
        const float f = fps.value_or(30.0f);
        auto tof = ToF::create(device);
        pipeline.add(tof);
        tof->build(*tofSocket, ToFConfig::Profile::BALANCED, f);
        auto& colour = requestColour(*camera, frameSize, f);
        colour.link(inColor);
        alignOnto(pipeline, tof->depth, colour, inDepth)->setRunOnHost(true);
        syncForToF(f);
        return self;
    }

    const Platform platform = device->getPlatform();
    auto stereo = StereoDepth::create(device);
    pipeline.add(stereo);
    stereo->build(true, presetMode, frameSize, fps);
    auto& colour = requestColour(*camera, frameSize, fps);
    colour.link(inColor);
    // The same split as for a StereoDepth passed in by the caller, except that every platform
    // other than QRNC4 takes the inputAlignTo route.
    if (platform == Platform::QRNC4) {
        alignOnto(pipeline, stereo->depth, colour, inDepth);
    } else {
        colour.link(stereo->inputAlignTo);
        stereo->depth.link(inDepth);
    }
    return self;
}

}  // namespace tavk::node
