/*
 * Collects the settings of a stereo depth node and wires its two inputs. Settings live in two
 * places: properties, and the shared initialConfig, which copyConfig writes over the copy inside
 * properties whenever getProperties is called. The build methods apply a preset to both and link
 * the left and right outputs, creating the two cameras first if asked. Since a preset writes many
 * members at once, individual setters should be called after build to have the last word.
 */
#include "tavk/pipeline/node/StereoDepth.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "pipeline/node/depth/StereoDepthPresets.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace tavk::node {

StereoDepth::StereoDepth() : StereoDepth(std::shared_ptr<Device>()) {}

StereoDepth::StereoDepth(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)), initialConfig(std::make_shared<StereoDepthConfig>()) {}

// The configuration starts from the one in the given properties. With a default one, the first
// getProperties would overwrite what the caller passed in.
StereoDepth::StereoDepth(std::unique_ptr<StereoDepthProperties> props)
    : DeviceNodeCRTP(std::move(props)), initialConfig(std::make_shared<StereoDepthConfig>(properties.initialConfig)) {}

StereoDepth::~StereoDepth() = default;

std::shared_ptr<StereoDepth> StereoDepth::self() {
    return std::static_pointer_cast<StereoDepth>(shared_from_this());
}

// Copies one way: a change made directly in properties.initialConfig is lost at the next call.
void StereoDepth::copyConfig() {
    properties.initialConfig = *initialConfig;
}

StereoDepthProperties& StereoDepth::getProperties() {
    copyConfig();
    return properties;
}

// The preset goes first because it throws on a missing device, an unsupported platform or an
// unknown mode, and nothing is linked yet at that point.
std::shared_ptr<StereoDepth> StereoDepth::build(Output& leftOutput, Output& rightOutput, PresetMode mode) {
    setDefaultProfilePreset(mode);
    leftOutput.link(left);
    rightOutput.link(right);
    return self();
}

std::shared_ptr<StereoDepth> StereoDepth::build(bool autoCreateCameras, PresetMode mode,
                                                std::pair<std::int32_t, std::int32_t> size, std::optional<float> fps) {
    // The node is returned as it stands, with no preset applied and nothing linked. A device is
    // not needed on this path.
    if (!autoCreateCameras) return self();
    const auto device = getDevice();
    if (!device) throw std::runtime_error("Device is not set, cannot create cameras for the stereo pair");
    const auto pairs = device->getAvailableStereoPairs();
    if (pairs.empty()) {
        throw std::runtime_error(fmt::format("Device {} ({}) does not have stereo pair available",
                                             device->getDeviceInfo().name,
                                             device->readCalibration().getEepromData().boardName));
    }
    // The first pair the device lists is used. It is a reference into pairs, which therefore has
    // to outlive the camera setup.
    const auto& pair = pairs.front();
    auto pipeline = getParentPipeline();
    // A failure part way must not leave cameras behind: their unread outputs would fail the
    // pipeline's build later.
    std::vector<std::shared_ptr<Node>> created;
    // Null until the camera has handed out its output, which tells the cleanup below how far the
    // setup got.
    Output* leftOutput = nullptr;
    Output* rightOutput = nullptr;
    try {
        auto leftCamera = Camera::create(device);
        pipeline.add(leftCamera);
        // Recorded right after being added and before build, so that a camera whose build throws
        // is removed as well.
        created.push_back(leftCamera);
        leftCamera->build(pair.left);
        auto rightCamera = Camera::create(device);
        pipeline.add(rightCamera);
        created.push_back(rightCamera);
        rightCamera->build(pair.right);
        const std::pair<std::uint32_t, std::uint32_t> wanted{static_cast<std::uint32_t>(size.first),
                                                             static_cast<std::uint32_t>(size.second)};
        rightOutput = rightCamera->requestOutput(wanted, std::nullopt, ImgResizeMode::CROP, fps);
        leftOutput = leftCamera->requestOutput(wanted, std::nullopt, ImgResizeMode::CROP, fps);
        // Called inside the try block, so a preset or link that throws also takes the cameras down
        // again.
        return build(*leftOutput, *rightOutput, mode);
    } catch (...) {
        // Undoes the links before the cameras go. If linking the right input fails, the left one
        // is already linked and gets unlinked, while the attempt on the right ends in the
        // logic_error that is swallowed here. Letting that error out would skip the removal of the
        // cameras and hide the first failure.
        for (auto [output, input] : {std::pair{leftOutput, &left}, std::pair{rightOutput, &right}}) {
            if (output == nullptr) continue;
            try {
                output->unlink(*input);
            } catch (const std::logic_error&) {
                // not linked yet
            }
        }
        for (const auto& camera : created) pipeline.remove(camera);
        // Passes on the exception that started the cleanup, unchanged.
        throw;
    }
}

void StereoDepth::setDefaultProfilePreset(PresetMode mode) {
    const auto device = getDevice();
    if (!device) throw std::runtime_error("Device is not set, cannot set default profile preset");
    const auto platform = device->getPlatform();
    if (platform != Platform::QRNC2 && platform != Platform::QRNC4) {
        throw std::runtime_error(fmt::format("Unsupported platform: {}", platform2string(platform)));
    }
    // An enum can hold any number cast to it. The presets cover the modes 0 to 7, and the switch
    // in applyQrnc2 has no default, so a mode such as 8 would pass through it without setting
    // anything.
    if (static_cast<std::int32_t>(mode) < 0 || static_cast<std::int32_t>(mode) > 7) {
        throw std::runtime_error(fmt::format("Unsupported preset mode: {}", static_cast<std::int32_t>(mode)));
    }
    if (platform == Platform::QRNC2) {
        presets::applyQrnc2(mode, *initialConfig, properties);
    } else {
        // The platform check above leaves QRNC4 as the one remaining case. Its preset does not
        // touch properties.
        presets::applyQrnc4(mode, *initialConfig);
    }
}

void StereoDepth::setDepthAlign(CameraBoardSocket camera) {
    properties.depthAlignCamera = camera;
}

// Resets the camera chosen by the other overload to AUTO. The other overload leaves depthAlign in
// the configuration as it is, so the order of the two calls matters.
void StereoDepth::setDepthAlign(StereoDepthConfig::AlgorithmControl::DepthAlign align) {
    initialConfig->algorithmControl.depthAlign = align;
    properties.depthAlignCamera = CameraBoardSocket::AUTO;
}

void StereoDepth::setInputResolution(std::int32_t width, std::int32_t height) {
    properties.width = width;
    properties.height = height;
}

void StereoDepth::setInputResolution(std::tuple<std::int32_t, std::int32_t> resolution) {
    setInputResolution(std::get<0>(resolution), std::get<1>(resolution));
}

void StereoDepth::setOutputSize(std::int32_t width, std::int32_t height) {
    const auto device = getDevice();
    // The platform can be checked only if a device is set; without one the size is stored
    // unchecked.
    if (device && device->getPlatform() == Platform::QRNC4) {
        throw std::runtime_error("StereoDepth | setOutputSize is not supported on QRNC4 platform");
    }
    properties.outWidth = width;
    properties.outHeight = height;
}

void StereoDepth::setOutputKeepAspectRatio(bool keep) {
    properties.outKeepAspectRatio = keep;
}

void StereoDepth::setRectification(bool enable) {
    properties.enableRectification = enable;
}

void StereoDepth::setRectifyEdgeFillColor(std::int32_t color) {
    properties.rectifyEdgeFillColor = color;
}

// The record holds 16-bit steps; a wider value would silently wrap to another step.
void StereoDepth::setMeshStep(std::int32_t width, std::int32_t height) {
    // Both steps are checked before either is stored, so a rejected call changes nothing. 65535 is
    // accepted, while 65552 would end up as 16 after the cast.
    constexpr std::int32_t kMax = std::numeric_limits<std::uint16_t>::max();
    if (width < 1 || width > kMax || height < 1 || height > kMax) {
        throw std::invalid_argument(
            fmt::format("StereoDepth | mesh step {}x{} is out of range, each step must lie in 1..{}", width, height, kMax));
    }
    properties.mesh.stepWidth = static_cast<std::uint16_t>(width);
    properties.mesh.stepHeight = static_cast<std::uint16_t>(height);
}

void StereoDepth::setRuntimeModeSwitch(bool enable) {
    properties.enableRuntimeStereoModeSwitch = enable;
}

void StereoDepth::setNumFramesPool(std::int32_t numFramesPool) {
    properties.numFramesPool = numFramesPool;
}

void StereoDepth::setPostProcessingHardwareResources(std::int32_t numShaves, std::int32_t numMemorySlices) {
    properties.numPostProcessingShaves = numShaves;
    properties.numPostProcessingMemorySlices = numMemorySlices;
}

void StereoDepth::setFrameSync(bool enable) {
    properties.enableFrameSync = enable;
}

void StereoDepth::useHomographyRectification(bool useHomography) {
    properties.useHomographyRectification = useHomography;
}

// Writes the same flag as useHomographyRectification, inverted: enabling the correction stores
// false. Of the two setters, the one called last decides.
void StereoDepth::enableDistortionCorrection(bool enable) {
    properties.useHomographyRectification = !enable;
}

void StereoDepth::setBaseline(float baseline) {
    properties.baseline = baseline;
}

void StereoDepth::setFocalLength(float focalLength) {
    properties.focalLength = focalLength;
}

void StereoDepth::setAlphaScaling(float alpha) {
    properties.alphaScaling = alpha;
}

void StereoDepth::setDisparityToDepthUseSpecTranslation(bool use) {
    properties.disparityToDepthUseSpecTranslation = use;
}

void StereoDepth::setRectificationUseSpecTranslation(bool use) {
    properties.rectificationUseSpecTranslation = use;
}

void StereoDepth::setDepthAlignmentUseSpecTranslation(bool use) {
    properties.depthAlignmentUseSpecTranslation = use;
}

// This setter and the three below change initialConfig and copy it at once, so properties is up to
// date without a call to getProperties. Writing to properties alone would not last, as the next
// copy replaces it.
void StereoDepth::setLeftRightCheck(bool enable) {
    initialConfig->algorithmControl.enableLeftRightCheck = enable;
    copyConfig();
}

void StereoDepth::setExtendedDisparity(bool enable) {
    initialConfig->algorithmControl.enableExtended = enable;
    copyConfig();
}

void StereoDepth::setSubpixel(bool enable) {
    initialConfig->algorithmControl.enableSubpixel = enable;
    copyConfig();
}

void StereoDepth::setSubpixelFractionalBits(std::int32_t bits) {
    initialConfig->algorithmControl.subpixelFractionalBits = bits;
    copyConfig();
}

// The sizes are compared before anything is stored, so a mismatch leaves a mesh loaded earlier in
// place.
void StereoDepth::loadMeshData(const std::vector<std::uint8_t>& dataLeft, const std::vector<std::uint8_t>& dataRight) {
    if (dataLeft.size() != dataRight.size()) throw std::runtime_error("StereoDepth | left and right mesh sizes must match");
    auto& assets = getAssetManager();
    properties.mesh.meshLeftUri = assets.set("meshLeft", dataLeft, 64)->getRelativeUri();
    properties.mesh.meshRightUri = assets.set("meshRight", dataRight, 64)->getRelativeUri();
    // The size in bytes of one side, valid for both because they match: two meshes of 4096 bytes
    // give 4096, not 8192.
    properties.mesh.meshSize = static_cast<std::uint32_t>(dataLeft.size());
}

// Both files are read before loadMeshData is called, so a path that cannot be opened throws with
// the node unchanged.
void StereoDepth::loadMeshFiles(const std::string& pathLeft, const std::string& pathRight) {
    auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw std::runtime_error(fmt::format("StereoDepth | Cannot open mesh at path: {}", path));
        // Stream buffer iterators deliver the raw bytes. Formatted reading would skip bytes that
        // look like white space and shorten the mesh.
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const auto dataLeft = read(pathLeft);
    const auto dataRight = read(pathRight);
    loadMeshData(dataLeft, dataRight);
}

}  // namespace tavk::node
