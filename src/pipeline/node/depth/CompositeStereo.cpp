// Depth nodes made only of other device nodes: neural-assisted stereo and ToF-stereo fusion.
#include <cmath>
#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/NeuralAssistedStereo.hpp"
#include "tavk/pipeline/node/beta/ToFStereoFusion.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::node {

// ---------------------------------------------------------------------- NeuralAssistedStereo

namespace {

// Checked before the children are made: a child on the wrong platform would refuse first,
// with its own text.
std::shared_ptr<Device> assistedStereoDevice(std::shared_ptr<Device> device) {
    // A null device passes, as there is no platform to ask yet.
    if (device && device->getPlatform() != Platform::QRNC4) {
        throw std::runtime_error("NeuralAssistedStereo node is not supported on QRNC2 devices.");
    }
    return device;
}

}  // namespace

// The group's ports are initialised from ports of its children: left and right belong to the
// rectification node, depth and disparity to stereoDepth. Frames therefore go straight to the
// children, and the group does no processing of its own.
NeuralAssistedStereo::NeuralAssistedStereo(std::shared_ptr<Device> device)
    : DeviceNodeGroup(assistedStereoDevice(std::move(device)), std::make_unique<DeviceNodeGroupProperties>(), false),
      left(rectification->input1),
      right(rectification->input2),
      rectifiedLeft(rectification->output1),
      rectifiedRight(rectification->output2),
      vppLeft(vpp->leftOut),
      vppRight(vpp->rightOut),
      neuralDisparity(neuralDepth->disparity),
      neuralConfidence(neuralDepth->confidence),
      inputVppConfig(vpp->inputConfig),
      inputStereoConfig(stereoDepth->inputConfig),
      inputNeuralConfig(neuralDepth->inputConfig),
      depth(stereoDepth->depth),
      disparity(stereoDepth->disparity) {
    setInitialValues();
}

NeuralAssistedStereo::~NeuralAssistedStereo() = default;

// Starting values tuned for matching on injected texture rather than on the raw scene.
void NeuralAssistedStereo::setInitialValues() {
    // Runs from the constructor, so a value the caller sets afterwards replaces the one given
    // here. Rectification is the exception, because build switches it off again.
    auto& injection = *vpp->initialConfig;
    injection.blending = 0.3f;
    injection.maxPatchSize = 4;
    injection.uniformPatch = false;
    injection.injectionParameters.textureThreshold = 13493.6826171875f;
    injection.injectionParameters.kernelSize = 9;
    injection.injectionParameters.useInjection = true;
    injection.maxNumThreads = 8;

    neuralDepth->initialConfig->setConfidenceThreshold(35);

    // The pair that reaches stereoDepth has been rectified before texture injection; rectifying it
    // again would warp it a second time.
    stereoDepth->setRectification(false);
    stereoDepth->setExtendedDisparity(true);
    stereoDepth->setLeftRightCheck(true);
    stereoDepth->setSubpixel(true);
    auto& config = *stereoDepth->initialConfig;
    config.setConfidenceThreshold(250);
    config.setLeftRightCheckThreshold(3);
    config.setMedianFilter(StereoDepthConfig::MedianFilter::MEDIAN_OFF);
    config.algorithmControl.enableSwLeftRightCheck = false;
    config.algorithmControl.numInvalidateEdgePixels = 100;
    config.censusTransform.noiseThresholdOffset = 0;
    config.censusTransform.noiseThresholdScale = -96;
    config.confidenceMetrics.flatnessConfidenceThreshold = 4;
    config.confidenceMetrics.flatnessConfidenceWeight = 2;
    config.confidenceMetrics.motionVectorConfidenceWeight = 16;
    config.confidenceMetrics.occlusionConfidenceWeight = 14;
    config.costAggregation.p1Config.defaultValue = 16;
    config.costAggregation.p1Config.enableAdaptive = false;
    config.costAggregation.p2Config.defaultValue = 65;
    config.costAggregation.p2Config.enableAdaptive = false;
    config.costMatching.enableSwConfidenceThresholding = false;
    auto& post = config.postProcessing;
    // The adaptive median takes the place of the plain median filter, which is off above.
    post.adaptiveMedianFilter.enable = true;
    post.brightnessFilter.maxBrightness = 255;
    post.brightnessFilter.minBrightness = 0;
    // A factor of 1 keeps the full resolution.
    post.decimationFilter.decimationFactor = 1;
    post.decimationFilter.decimationMode = StereoDepthConfig::PostProcessing::DecimationFilter::DecimationMode::PIXEL_SKIPPING;
    post.holeFilling.enable = true;
    post.holeFilling.fillConfidenceThreshold = 245;
    post.holeFilling.highConfidenceThreshold = 235;
    post.holeFilling.minValidDisparity = 1;
    post.spatialFilter.enable = false;
    post.speckleFilter.enable = true;
}

std::shared_ptr<NeuralAssistedStereo> NeuralAssistedStereo::build(Output& leftOutput, Output& rightOutput,
                                                                  DeviceModelZoo model, bool rectify) {
    // With rectify set, the camera pair passes through the rectification node, and its two outputs
    // feed both the neural depth node and the injection node. Neural disparity and confidence then
    // steer the injection, and the injected pair goes on to stereoDepth for the final match.
    if (rectify) {
        leftOutput.link(left);
        rightOutput.link(right);
        neuralDepth->build(rectification->output1, rectification->output2, model);
        vpp->build(rectification->output1, rectification->output2, neuralDepth->disparity, neuralDepth->confidence);
    } else {
        // Here the caller must supply a pair that is already rectified, since neither neuralDepth
        // nor stereoDepth will do it.
        neuralDepth->build(leftOutput, rightOutput, model);
        vpp->build(leftOutput, rightOutput, neuralDepth->disparity, neuralDepth->confidence);
    }
    neuralDepth->setRectification(false);
    stereoDepth->setRectification(false);
    vpp->leftOut.link(stereoDepth->left);
    vpp->rightOut.link(stereoDepth->right);
    return std::static_pointer_cast<NeuralAssistedStereo>(shared_from_this());
}

}  // namespace tavk::node

namespace tavk::beta::node {

using tavk::node::Camera;

namespace {

// One text for the two places that check the platform, the constructor and buildInternal.
constexpr const char* kPlatformError = "ToFStereoFusion is only supported on QRNC4 devices.";

std::shared_ptr<Device> requireQrnc4(std::shared_ptr<Device> device) {
    if (device && device->getPlatform() != Platform::QRNC4) throw std::runtime_error(kPlatformError);
    return device;
}

}  // namespace

// initialConfig starts as a separate copy of the config in the properties. Edits to it take effect
// through getProperties, which copies them back.
ToFStereoFusion::ToFStereoFusion(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(requireQrnc4(std::move(device))),  // before the children, which would refuse first
      initialConfig(std::make_shared<ToFStereoFusionConfig>(properties.initialConfig)),
      left(neuralDepth->left),
      right(neuralDepth->right) {}

ToFStereoFusion::~ToFStereoFusion() = default;

ToFStereoFusionProperties& ToFStereoFusion::getProperties() {
    // These two fields are the ones carried over; a further field edited through initialConfig
    // would need its own line here.
    properties.initialConfig.confidenceThreshold = initialConfig->confidenceThreshold;
    properties.initialConfig.cropToOverlap = initialConfig->cropToOverlap;
    return properties;
}

void ToFStereoFusion::buildInternal() {
    // The constructor lets a null device through, so the platform is checked again here before the
    // children are wired.
    requireQrnc4(getDevice());
    sync->out.link(syncedInputs);
    sync->setRunOnHost(false);
    // 50,000,000 ns is 50 ms, one full frame period at 20 fps.
    sync->setSyncThreshold(std::chrono::nanoseconds(50'000'000));
    // Despite its name, nnInput is an output of this node: it feeds the network's input. The
    // result comes back through nnDataInput, so node and network form a loop.
    nnInput.link(neuralNetwork->input);
    neuralNetwork->out.link(nnDataInput);
    // Non-blocking, so a full queue here does not hold up the network that fills it.
    nnDataInput.setBlocking(false);
    neuralNetwork->setModelFromDeviceZoo(DeviceModelZoo::TOF_NEURAL_FUSION_672X804);
}

// The argument checks all come before the first output request, so a refused call leaves both
// cameras and the child nodes as they were.
std::shared_ptr<ToFStereoFusion> ToFStereoFusion::build(const std::shared_ptr<Camera>& leftCamera,
                                                        const std::shared_ptr<Camera>& rightCamera, float fps) {
    if (!std::isfinite(fps) || !(fps > 0.0f)) {
        throw std::invalid_argument("ToFStereoFusion FPS must be finite and positive");
    }
    if (!leftCamera || !rightCamera) throw std::invalid_argument("ToFStereoFusion requires two camera nodes");
    // Both images are stretched to one network size. Sensors of different shape would be scaled by
    // different factors, and the two views would no longer match.
    if (leftCamera->getMaxWidth() != rightCamera->getMaxWidth() ||
        leftCamera->getMaxHeight() != rightCamera->getMaxHeight()) {
        throw std::invalid_argument("ToFStereoFusion camera nodes must have matching maximum resolutions");
    }
    const float leftRate = leftCamera->properties.fps;
    const float rightRate = rightCamera->properties.fps;
    for (const float rate : {leftRate, rightRate}) {
        // -1 is "not set"; a rate that is no number cannot be checked and never reaches the device.
        if (rate == -1.0f) continue;
        // For a fusion rate of 30, a camera set to 25 is refused and one set to 60 is accepted.
        if (!std::isfinite(rate) || rate < fps) {
            throw std::invalid_argument("ToFStereoFusion camera FPS must not be below fusion FPS");
        }
    }
    // Reached only with rates that passed the loop above. Cameras at 30 and 60 with a fusion rate
    // of 20 are accepted, but frames may not pair up, hence a warning and no error.
    if (leftRate != -1.0f && rightRate != -1.0f && leftRate != rightRate) {
        Logging::getInstance().logger.warn(
            "ToFStereoFusion camera FPS values differ (left: {}, right: {}); outputs may not synchronize", leftRate,
            rightRate);
    }

    // Frames are requested at the model's own input size, so the model named here must be the same
    // as the one given to neuralDepth below.
    const auto [width, height] = tavk::node::NeuralDepth::getInputSize(DeviceModelZoo::NEURAL_DEPTH_MEDIUM);
    const std::pair<std::uint32_t, std::uint32_t> size{static_cast<std::uint32_t>(width),
                                                       static_cast<std::uint32_t>(height)};
    auto* leftOutput = leftCamera->requestOutput(size, ImgFrame::Type::GRAY8, ImgResizeMode::STRETCH, fps, true, 0.0f);
    auto* rightOutput = rightCamera->requestOutput(size, ImgFrame::Type::GRAY8, ImgResizeMode::STRETCH, fps, true, 0.0f);
    if (leftOutput == nullptr || rightOutput == nullptr) {
        throw std::runtime_error("ToFStereoFusion camera output request failed.");
    }
    neuralDepth->build(*leftOutput, *rightOutput, DeviceModelZoo::NEURAL_DEPTH_MEDIUM);
    neuralDepth->initialConfig->setConfidenceThreshold(209);

    // AUTO takes a ToF socket that is still free in the pipeline. fps was checked to be positive
    // above, so it counts as a real rate and not as "none given".
    tof->build(CameraBoardSocket::AUTO, ToFConfig::Profile::BALANCED, fps);
    tof->setOutputUndistortion(true);

    neuralDepth->depth.link(sync->inputs["neuralDepth"]);
    neuralDepth->confidence.link(sync->inputs["neuralConfidence"]);
    // Taken from the base node, with no image filter in between. On QRNC4 no filter is made, so
    // this is the same stream as the ToF group's depth.
    tof->tofBaseNode->depth.link(sync->inputs["tofDepth"]);
    tof->tofBaseNode->confidence.link(sync->inputs["tofConfidence"]);
    return std::static_pointer_cast<ToFStereoFusion>(shared_from_this());
}

}  // namespace tavk::beta::node
