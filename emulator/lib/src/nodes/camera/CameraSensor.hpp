#pragma once
// What the emulated camera nodes share: the sensor of a socket from the device profile (size,
// colour or mono, intrinsics from the profile's calibration or its field of view), the
// outputs they stream, and the frame of one output rendered from the scene.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nodes/depth/DepthSensors.hpp"
#include "runtime/EmulatedNode.hpp"
#include "tavk/capabilities/ImgFrameCapability.hpp"
#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/emulator/Scene.hpp"
#include "tavk/pipeline/datatype/CameraControl.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::emulator {

struct CameraSensor {
    CameraBoardSocket socket = CameraBoardSocket::CAM_A;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool color = true;
    Intrinsics intrinsics;  // at the sensor's full size
    float minFps = 1.0f;
    float maxFps = 60.0f;
    /// Profiles with "scene": "depth": the camera sees the depth scene from its calibrated pose.
    bool depthScene = false;
    SensorPose pose;
    /// Depth-scene cameras: their calibrated chain to the origin camera, carried by their frames.
    std::optional<Extrinsics> extrinsics;
    /// A ToF sensor: its depth view at the calibrated size.
    std::optional<scene::Camera> tofView;
    /// Profiles with "scene": "calibration": the camera of the true rig (full size, first
    /// viewpoint) and the profile's scene keys (nodes/camera/CalibrationScene.hpp).
    std::optional<scene::Camera> rigCamera;
    nlohmann::json rigScene;
};

/// What the cameras of a profile see: the marker poster for "scene": "tags", else the
/// standard scene (the depth scene is the sensor's choice, see CameraSensor::depthScene);
/// with "sceneMotion": false nothing in it moves.
Scene sceneOf(const nlohmann::json& profile);

/// The sensor on `socket` (AUTO: the profile's first camera). Throws std::runtime_error
/// "Camera socket not found on the connected device".
CameraSensor findSensor(const nlohmann::json& profile, CameraBoardSocket socket);

/// One stream of images a camera node sends.
struct CameraOutput {
    EmulatedNode::PortKey port;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImgFrame::Type type = ImgFrame::Type::NV12;
    ImgResizeMode resizeMode = ImgResizeMode::CROP;
    float fps = 30.0f;
    std::int64_t sequence = 0;
    /// The ToF sensor's raw frames (layout in nodes/camera/ToFRaw.hpp) instead of an image.
    bool tofRaw = false;
};

/// The output an `ImgFrameCapability` asks for; throws std::runtime_error for what the
/// emulated sensor cannot give.
CameraOutput outputFor(const EmulatedNode::PortKey& port, const ImgFrameCapability& request, const CameraSensor& sensor,
                       float cameraFps);
/// Throws std::runtime_error when the emulated sensor cannot give this type.
void checkOutputType(ImgFrame::Type type);

/// The transformation of an output from the sensor's full image (intrinsics included).
ImgTransformation transformationOf(const CameraSensor& sensor, const CameraOutput& output);

/// Settings a camera control changes, applied to the frames that follow.
struct CameraState {
    bool streaming = true;
    std::int32_t exposureTimeUs = 20000;
    std::int32_t sensitivityIso = 400;
    std::int32_t brightness = 0;
    std::int32_t lensPosition = 0;
    std::int32_t wbColorTemp = 5000;
    void apply(const CameraControl& control);
};

/// The frame `output.sequence` of an output: scene time sequence / fps, stamped `time`.
std::shared_ptr<ImgFrame> renderFrame(const Scene& scene, const CameraSensor& sensor, const CameraOutput& output,
                                      const CameraState& state, std::chrono::steady_clock::time_point time);
/// The per-frame numbers: sequence, timestamps, socket and the state's exposure settings.
void stampFrame(ImgFrame& frame, const CameraSensor& sensor, const CameraOutput& output, const CameraState& state,
                std::chrono::steady_clock::time_point time);
/// A calibration-rig camera (`sensor.rigCamera` set) at the output's size, first viewpoint.
scene::Camera rigCameraOf(const CameraSensor& sensor, const CameraOutput& output);
/// What the sensor does to the scene's BGR pixels of `block` (letterbox padding, mono).
void finishBlock(std::vector<std::uint8_t>& bgr, const PixelRect& block, const CameraSensor& sensor,
                 const CameraOutput& output);
/// Writes `block` (even-aligned, its finished BGR pixels) into a whole frame of the output's type.
void writeBlock(std::span<std::uint8_t> data, const std::vector<std::uint8_t>& bgr, const PixelRect& block,
                const CameraOutput& output);

/// The frames of one output served from its rendered view (nodes/camera/ViewCache.cpp): a still
/// scene is rendered once per distinct view (the output at one brightness) and every frame shares
/// its payload, with its own numbers, times and transformation; with swinging boxes each frame is
/// a copy with only their blocks drawn again. Frames equal renderFrame's byte for byte.
/// One cache serves one output of one camera: its scene, sensor and output (the sequence aside)
/// are those of the first frame, and only the state's brightness changes the view.
class ViewCache {
public:
    std::shared_ptr<ImgFrame> frame(const Scene& scene, const CameraSensor& sensor, const CameraOutput& output,
                                    const CameraState& state, std::chrono::steady_clock::time_point time) {
        // Inline, as the common case costs no more than its copy and its stamps: a still view at
        // the brightness it was drawn with, whose payload the frame shares (no node writes into a
        // frame it received).
        if (kind == Kind::Still && view && brightness == state.brightness) {
            auto frame = std::make_shared<ImgFrame>(*view);
            stampFrame(*frame, sensor, output, state, time);
            return frame;
        }
        return drawn(scene, sensor, output, state, time);
    }

private:
    /// The other frames: the first, those after a brightness change, and those with boxes.
    std::shared_ptr<ImgFrame> drawn(const Scene& scene, const CameraSensor& sensor, const CameraOutput& output,
                                    const CameraState& state, std::chrono::steady_clock::time_point time);
    /// What the first frame found: a view every frame shares, a still part that swinging boxes
    /// are drawn into, or frames rendered whole.
    enum class Kind { Unknown, Still, Boxes, Whole };
    Kind kind = Kind::Unknown;
    std::shared_ptr<const ImgFrame> view;
    std::int32_t brightness = 0;
    std::optional<Scene> stillPart;
};

/// Base of the emulated camera nodes: streams its outputs at their rates (only those linked),
/// applies controls arriving on "inputControl" between frames and reports them to the runtime.
class EmulatedCamera : public EmulatedNode {
public:
    using EmulatedNode::EmulatedNode;

protected:
    /// Renders what the sensor's clock cannot wait for (a calibration rig's views).
    void prepare() override;
    /// Frames arriving on "mockIsp" (replay) go out on every linked output in place of the scene.
    void run() override;
    void replay(const std::vector<CameraOutput*>& active);

    Scene scene = sceneOf(context.profile);
    CameraSensor sensor;
    std::vector<CameraOutput> outputs;
    CameraState state;
    /// One per output, from the first frame on.
    std::vector<ViewCache> views;
};

}  // namespace tavk::emulator
