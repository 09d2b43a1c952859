/*
 * Turns a device profile into camera frames. findSensor picks the sensor behind a socket,
 * outputFor settles a requested output, and renderFrame draws one picture for that output and
 * wraps it in a stamped ImgFrame. EmulatedCamera drives this on a clock: prepare renders the rig's
 * views ahead, then run either hands on replayed frames or takes the output that is due first,
 * gets its frame and moves its sequence number on. That number ties the parts together, as it sets
 * the due time, the drawn scene's time and the number on the frame. Controls reach the frames
 * through CameraState, which run updates between frames.
 */
#include "nodes/camera/CameraSensor.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <opencv2/imgproc.hpp>
#include "nodes/camera/CalibrationScene.hpp"
#include "nodes/camera/FrameSchedule.hpp"

#include "nodes/camera/ToFRaw.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"

namespace tavk::emulator {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;

// Intrinsics from the profile's calibration ("calibration": {"cameraData": [[socket, info]]},
// the info in the device calibration's form): its "intrinsicMatrix" at its "width" x "height",
// else a centred pinhole with its "specHfovDeg"; without calibration a typical field of view.
Intrinsics intrinsicsOf(const json& profile, const json& camera, std::uint32_t width, std::uint32_t height) {
    const int socket = camera.value("socket", 0);
    // This starting angle is overridden by "specHfovDeg" where the calibration has it, and is not
    // used at all when a matrix is found.
    double hfov = camera.value("sensorName", std::string()) == "OV9282" ? 72.0 : 69.0;
    if (profile.contains("calibration") && profile.at("calibration").contains("cameraData")) {
        for (const auto& entry : profile.at("calibration").at("cameraData")) {
            if (!entry.is_array() || entry.size() != 2 || entry.at(0).get<int>() != socket) continue;
            const auto& info = entry.at(1);
            const auto m = info.value("intrinsicMatrix", json::array());
            if (m.size() == 3) {
                // The matrix holds for the calibrated size, so each axis is scaled to the size
                // asked for: calibrated at 1280 x 800 and used at 640 x 400, an fx of 800 becomes
                // 400. An entry without a size counts as already being at the requested one.
                const float sx = static_cast<float>(width) / info.value("width", static_cast<float>(width));
                const float sy = static_cast<float>(height) / info.value("height", static_cast<float>(height));
                return {m.at(0).at(0).get<float>() * sx, m.at(1).at(1).get<float>() * sy,
                        m.at(0).at(2).get<float>() * sx, m.at(1).at(2).get<float>() * sy};
            }
            // Without a three-row matrix the entry only replaces the field of view, and the loop
            // goes on, so a later entry for the same socket can still supply a matrix.
            hfov = info.value("specHfovDeg", hfov);
        }
    }
    // Half the width over the tangent of half the angle; dividing by 360 halves the degrees and
    // turns them into radians at once. A width of 1280 at 72 degrees gives about 881 pixels, used
    // for both axes, so pixels are square.
    const float f = static_cast<float>(width / (2.0 * std::tan(hfov * kPi / 360.0)));
    return {f, f, width / 2.0f, height / 2.0f};
}

// Reduces a requested rate to one number: a fixed rate as it is, the second number of a pair, the
// first of a list. A range of 10 to 30 gives 30, a list of 15 and 30 gives 15, and no request
// gives the fallback.
float fpsOf(const CapabilityRange<float>& range, float fallback) {
    if (!range.value) return fallback;
    const auto& v = *range.value;
    if (const auto* fixed = std::get_if<float>(&v)) return *fixed;
    if (const auto* pair = std::get_if<std::pair<float, float>>(&v)) return pair->second;
    const auto& list = std::get<std::vector<float>>(v);
    if (list.empty()) throw std::runtime_error("An empty list of frame rates was requested");
    return list.front();
}

}  // namespace

// Any scene name but "tags", or none, gives the standard scene. renderFrame does not draw from the
// result when the sensor has a rig camera or a depth scene.
Scene sceneOf(const json& profile) {
    Scene scene = profile.value("scene", std::string()) == "tags" ? Scene::tags() : Scene::standard();
    // "sceneMotion": false holds the boxes and the poster where they start.
    if (!profile.value("sceneMotion", true)) {
        for (auto& box : scene.boxes) box.swing = 0.0f;
        if (scene.poster) scene.poster->velocityX = scene.poster->velocityY = 0.0;
    }
    return scene;
}

// The first camera in profile order that matches the socket wins, and AUTO takes the first one
// listed. A camera entry without "socket" counts as socket 0. Throws when nothing matches, so
// callers can rely on a filled sensor.
CameraSensor findSensor(const json& profile, CameraBoardSocket socket) {
    json cameras = profile.value("cameras", json::array());
    if (cameras.empty()) {
        // The firmware's built-in board: colour on CAM_A, mono on CAM_B and CAM_C.
        cameras = json::parse(R"([{"socket":0,"sensorName":"IMX378","width":4056,"height":3040,"supportedTypes":[0]},
                                  {"socket":1,"sensorName":"OV9282","width":1280,"height":800,"supportedTypes":[1]},
                                  {"socket":2,"sensorName":"OV9282","width":1280,"height":800,"supportedTypes":[1]}])");
    }
    for (const auto& camera : cameras) {
        if (socket != CameraBoardSocket::AUTO && camera.value("socket", 0) != static_cast<int>(socket)) continue;
        CameraSensor sensor;
        sensor.socket = static_cast<CameraBoardSocket>(camera.value("socket", 0));
        sensor.width = camera.value("width", 1920u);
        sensor.height = camera.value("height", 1080u);
        const auto types = camera.value("supportedTypes", json::array({0}));
        // The first supported type alone decides between colour and mono: 0 means colour, and so
        // does an empty list. This later picks the default output type and whether finishBlock
        // greys the picture.
        sensor.color = types.empty() || types.at(0).get<int>() == 0;
        sensor.intrinsics = intrinsicsOf(profile, camera, sensor.width, sensor.height);
        if (usesDepthScene(profile)) {
            // Pose and extrinsics come from the same calibration, so the view that is drawn and
            // the geometry the frame reports belong together.
            const auto calibration = profileCalibration(profile);
            sensor.depthScene = true;
            sensor.pose = poseOf(calibration, sensor.socket);
            sensor.extrinsics = frameExtrinsics(calibration, sensor.socket);
            for (const auto& type : types) {
                // Type 2 marks a ToF sensor. Its view is set only inside a depth-scene profile;
                // CameraNode adds the "raw" output when it is present, and tofRawFrameOf throws
                // without it.
                if (type.get<int>() != 2) continue;
                sensor.tofView = tofCamera(calibration, sensor.socket);
            }
        }
        if (usesCalibrationScene(profile)) {
            // Stays empty when the true calibration lacks this socket; the sensor is then drawn
            // like any other, and prepare and run skip their rig steps.
            sensor.rigCamera = trueRigCamera(profile, sensor.socket);
            // A small profile that later stands in for the whole one in the calibration scene
            // calls. A further profile key those calls are to see during rendering has to be
            // copied here as well.
            sensor.rigScene = {{"sceneSeed", profile.value("sceneSeed", 1u)},
                               {"sceneMotion", profile.value("sceneMotion", true)},
                               {"sceneMarkers", profile.value("sceneMarkers", json::array())}};
        }
        // Only the first config sets the rate limits. Without configs the sensor keeps the limits
        // it was constructed with.
        if (camera.contains("configs") && !camera.at("configs").empty()) {
            sensor.minFps = camera.at("configs").at(0).value("minFps", 1.0f);
            sensor.maxFps = camera.at("configs").at(0).value("maxFps", 60.0f);
        }
        return sensor;
    }
    throw std::runtime_error("Camera socket not found on the connected device");
}

// Lists the types that renderFrame and writeBlock can produce. Both treat any type they do not
// name as one grey byte per pixel, so a type added here needs its own case in each of them, or it
// would be filled with grey data.
void checkOutputType(ImgFrame::Type type) {
    using T = ImgFrame::Type;
    switch (type) {
        case T::NV12:
        case T::BGR888i:
        case T::BGR888p:
        case T::RGB888i:
        case T::RGB888p:
        case T::RAW8:
        case T::GRAY8:
            return;
        default:
            throw std::runtime_error(std::string("The emulated camera cannot give ") + ImgFrame::typeToString(type) +
                                     " frames");
    }
}

// Fills what the request leaves open: the size from the sensor, the type from colour or mono (NV12
// or GRAY8), and the rate from the camera's own rate if that is above 0, else 30. Throws on a size
// that is not fixed, a zero size, an unsupported type or a rate of 0 or less.
CameraOutput outputFor(const EmulatedNode::PortKey& port, const ImgFrameCapability& request, const CameraSensor& sensor,
                       float cameraFps) {
    CameraOutput output;
    output.port = port;
    output.width = sensor.width;
    output.height = sensor.height;
    if (request.size.value) {
        const auto* fixed = std::get_if<std::pair<std::uint32_t, std::uint32_t>>(&*request.size.value);
        if (!fixed) throw std::runtime_error("Only a fixed output size is supported");
        output.width = fixed->first;
        output.height = fixed->second;
    }
    if (output.width == 0 || output.height == 0) throw std::runtime_error("An output size of 0 was requested");
    output.type = request.type.value_or(sensor.color ? ImgFrame::Type::NV12 : ImgFrame::Type::GRAY8);
    checkOutputType(output.type);
    output.resizeMode = request.resizeMode;
    output.fps = fpsOf(request.fps, cameraFps > 0.0f ? cameraFps : 30.0f);
    // The rate is a divisor in renderFrame, for the scene time and for the rig's frame period, so
    // zero has to be stopped here.
    if (output.fps <= 0.0f) throw std::runtime_error("A frame rate of 0 or less was requested");
    return output;
}

// Records how sensor pixels map to output pixels. For the standard and depth scenes renderFrame
// reads the resulting intrinsic matrix back and draws straight at the output's size, so these
// steps decide the picture as well as the metadata.
ImgTransformation transformationOf(const CameraSensor& sensor, const CameraOutput& output) {
    ImgTransformation t(sensor.width, sensor.height);
    const auto& k = sensor.intrinsics;
    t.setIntrinsicMatrix({{{k.fx, 0.0f, k.cx}, {0.0f, k.fy, k.cy}, {0.0f, 0.0f, 1.0f}}});
    if (sensor.extrinsics) t.setExtrinsics(*sensor.extrinsics);
    const float sx = static_cast<float>(output.width) / sensor.width;
    const float sy = static_cast<float>(output.height) / sensor.height;
    switch (output.resizeMode) {
        case ImgResizeMode::STRETCH:
            t.addScale(sx, sy);
            break;
        case ImgResizeMode::LETTERBOX: {
            // The smaller factor keeps the whole sensor image visible. A 1280 x 800 sensor in a
            // 640 x 640 output has factors 0.5 and 0.8, so it becomes 640 x 400 with 120 rows of
            // padding above and below. finishBlock repeats this arithmetic to blacken the padding,
            // so the two must change together.
            const float s = std::min(sx, sy);
            t.addScale(s, s);
            const auto w = static_cast<std::int32_t>(std::lround(sensor.width * s));
            const auto h = static_cast<std::int32_t>(std::lround(sensor.height * s));
            const std::int32_t left = (static_cast<std::int32_t>(output.width) - w) / 2;
            const std::int32_t top = (static_cast<std::int32_t>(output.height) - h) / 2;
            // The bottom and right take what is left after the halved top and left, so an odd
            // remainder still adds up to the exact output size: 5 spare rows split into 2 and 3.
            t.addPadding(top, static_cast<std::int32_t>(output.height) - h - top, left,
                         static_cast<std::int32_t>(output.width) - w - left);
            break;
        }
        case ImgResizeMode::CROP: {
            // The larger factor fills the output and the overhang is cut evenly. 1280 x 800 into
            // 640 x 640 scales by 0.8 to 1024 x 640, and the crop starts at column 192.
            const float s = std::max(sx, sy);
            t.addScale(s, s);
            const auto w = static_cast<std::int32_t>(std::lround(sensor.width * s));
            const auto h = static_cast<std::int32_t>(std::lround(sensor.height * s));
            t.addCrop((w - static_cast<std::int32_t>(output.width)) / 2, (h - static_cast<std::int32_t>(output.height)) / 2,
                      static_cast<std::int32_t>(output.width), static_cast<std::int32_t>(output.height));
            break;
        }
    }
    return t;
}

// Changes only the fields whose command is in the message; the others keep their values from
// earlier controls.
void CameraState::apply(const CameraControl& control) {
    using C = CameraControl::Command;
    if (control.hasCommand(C::STOP_STREAM)) streaming = false;
    // Checked after STOP_STREAM, so a message that carries both leaves the camera streaming.
    if (control.hasCommand(C::START_STREAM)) streaming = true;
    if (control.hasCommand(C::AE_MANUAL)) {
        exposureTimeUs = static_cast<std::int32_t>(control.expManual.exposureTimeUs);
        sensitivityIso = static_cast<std::int32_t>(control.expManual.sensitivityIso);
    }
    if (control.hasCommand(C::BRIGHTNESS)) brightness = control.brightness;
    if (control.hasCommand(C::MOVE_LENS)) lensPosition = control.lensPosition;
    // A colour temperature of 0 counts as not given and leaves the current one in place.
    if (control.hasCommand(C::AWB_MODE) && control.wbColorTemp != 0) wbColorTemp = control.wbColorTemp;
}

// Writes the values that vary from frame to frame. Both timestamps get the same moment; run may
// replace the device one afterwards.
void stampFrame(ImgFrame& frame, const CameraSensor& sensor, const CameraOutput& output, const CameraState& state,
                Clock::time_point time) {
    frame.setInstanceNum(static_cast<std::uint32_t>(sensor.socket));
    frame.cam.exposureTimeUs = state.exposureTimeUs;
    frame.cam.sensitivityIso = state.sensitivityIso;
    frame.cam.lensPosition = state.lensPosition;
    frame.cam.wbColorTemp = state.wbColorTemp;
    frame.cam.fps = output.fps;
    frame.setSequenceNum(output.sequence);
    const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
    frame.setTimestamp(at);
    frame.setTimestampDevice(at);
}

namespace {

// The pixels depend on the sensor's ToF view alone; output, state and time only reach the
// metadata. The size is the fixed raw frame size, the same one CameraNode gives its "raw" output.
std::shared_ptr<ImgFrame> tofRawFrameOf(const CameraSensor& sensor, const CameraOutput& output,
                                       const CameraState& state, Clock::time_point time) {
    if (!sensor.tofView) throw std::runtime_error("The camera on this socket is not a ToF sensor");
    const auto raw = tofRawFrame(*sensor.tofView);
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(ImgFrame::Type::RAW8);
    frame->setSize(tofraw::kFrameWidth, tofraw::kFrameHeight);
    frame->setStride(tofraw::kFrameWidth);
    frame->sourceFb = frame->fb;
    frame->transformation = ImgTransformation(tofraw::kFrameWidth, tofraw::kFrameHeight);
    stampFrame(*frame, sensor, output, state, time);
    frame->setData(std::vector<std::uint8_t>(*raw));
    return frame;
}

}  // namespace

// The true rig camera scaled from the sensor's size to the output's. Call it only when
// sensor.rigCamera is set, as it is dereferenced unchecked. prepare and renderFrame both go
// through here, so they ask for the same views.
scene::Camera rigCameraOf(const CameraSensor& sensor, const CameraOutput& output) {
    auto camera = *sensor.rigCamera;
    const double sx = static_cast<double>(output.width) / sensor.width;
    const double sy = static_cast<double>(output.height) / sensor.height;
    // Pixel centres sit at whole numbers here, so the principal point is shifted by half a pixel
    // before scaling and back after it. Halving a 1280 wide image with its centre at 639.5 gives
    // 640 * 0.5 - 0.5 = 319.5, again the exact middle.
    camera.cameraMatrix =
        cv::Matx33d(camera.cameraMatrix(0, 0) * sx, 0, (camera.cameraMatrix(0, 2) + 0.5) * sx - 0.5, 0,
                    camera.cameraMatrix(1, 1) * sy, (camera.cameraMatrix(1, 2) + 0.5) * sy - 0.5, 0, 0, 1);
    camera.size = cv::Size(static_cast<int>(output.width), static_cast<int>(output.height));
    return camera;
}

// Draws one frame for an output. The source is chosen in a fixed order: raw ToF data, then the
// true rig, then the depth scene, then the drawn scene. The picture is then finished, converted to
// the output's type and given its layout, transformation and stamps.
std::shared_ptr<ImgFrame> renderFrame(const Scene& scene, const CameraSensor& sensor, const CameraOutput& output,
                                      const CameraState& state, Clock::time_point time) {
    if (output.tofRaw) return tofRawFrameOf(sensor, output, state, time);
    auto transformation = transformationOf(sensor, output);
    const auto m = transformation.getIntrinsicMatrix();
    const Intrinsics k{m[0][0], m[1][1], m[0][2], m[1][2]};
    // Scene time follows from the sequence number, not from the clock: frame 45 at 30 frames a
    // second shows the scene at 1.5 seconds, however late it is rendered. Skipped sequence numbers
    // therefore skip scene time too.
    const double sceneTime = static_cast<double>(output.sequence) / output.fps;
    std::vector<std::uint8_t> bgr;
    std::vector<std::uint8_t> greyFrame;  // filled instead of bgr when the view is grey already
    // A scene's grey view is a grey frame as it is: one copy, no round trip through colour (grey
    // to BGR and back gives the same bytes, as the weights sum to one).
    const auto takeGrey = [&](const cv::Mat& grey) {
        const std::size_t area = grey.total();
        // Letterboxed outputs take the way through bgr, because finishBlock blackens the padding
        // there.
        if ((output.type == ImgFrame::Type::GRAY8 || output.type == ImgFrame::Type::RAW8) &&
            output.resizeMode != ImgResizeMode::LETTERBOX && grey.isContinuous()) {
            greyFrame.assign(grey.data, grey.data + area);
            return;
        }
        bgr.resize(area * 3);
        for (std::size_t i = 0; i < area; ++i) bgr[i * 3] = bgr[i * 3 + 1] = bgr[i * 3 + 2] = grey.data[i];
    };
    if (sensor.rigCamera) {
        // The true rig (lens included) at this frame's viewpoint; the frame reports the lens too.
        const auto camera = rigCameraOf(sensor, output);
        // At 30 frames a second this is 33333333 ns. The viewpoint comes from the frame's time and
        // this period, not from its sequence number.
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / output.fps));
        const int view = calibrationViewOf(time, period, sensor.rigScene);
        takeGrey(calibrationSceneGray(sensor.rigScene, calibrationViewCamera(camera, view, sensor.rigScene)));
        std::vector<float> coefficients(camera.distortion.begin(), camera.distortion.end());
        transformation.setDistortionModel(camera.fisheye ? CameraModel::Fisheye : CameraModel::Perspective);
        transformation.setDistortionCoefficients(coefficients);
    } else if (sensor.depthScene) {
        takeGrey(depthSceneGray(sceneCamera(sensor.pose, k.fx, k.fy, k.cx, k.cy, static_cast<int>(output.width),
                                            static_cast<int>(output.height))));
    } else {
        // The only source that takes the brightness control; rig and depth views look the same at
        // any setting.
        bgr = scene.renderBgr(k, output.width, output.height, sceneTime, state.brightness);
    }
    // A filled greyFrame means bgr is still empty, and finishBlock would index into it.
    if (greyFrame.empty()) finishBlock(bgr, PixelRect{0, 0, output.width, output.height}, sensor, output);

    auto frame = std::make_shared<ImgFrame>();
    using T = ImgFrame::Type;
    std::vector<std::uint8_t> data;
    std::uint32_t stride = output.width;
    // A ready grey frame goes to the default branch, where it is moved into place. RAW8 and GRAY8
    // both hold one byte per pixel, and the frame's type is still set from the output below.
    switch (greyFrame.empty() ? output.type : T::GRAY8) {
        case T::NV12: data = bgrToNv12(bgr, output.width, output.height); break;
        case T::BGR888i: data = std::move(bgr); stride = output.width * 3; break;
        case T::RGB888i: data = bgrToRgb(bgr); stride = output.width * 3; break;
        case T::BGR888p: data = bgrToPlanar(bgr, output.width, output.height); break;
        case T::RGB888p: data = bgrToPlanar(bgr, output.width, output.height, true); break;
        default:  // RAW8, GRAY8
            data = greyFrame.empty() ? bgrToGray(bgr, output.width, output.height) : std::move(greyFrame);
            break;
    }
    frame->setType(output.type);
    frame->setSize(output.width, output.height);
    frame->setStride(stride);
    const std::uint32_t area = output.width * output.height;
    // The chroma plane follows the full-size luma plane, so in a 640 x 400 frame it starts at byte
    // 256000.
    if (output.type == T::NV12) frame->fb.p2Offset = area;
    if (output.type == T::BGR888p || output.type == T::RGB888p) {
        // Three full planes in a row: for 640 x 400 the second starts at byte 256000 and the third
        // at 512000.
        frame->fb.p2Offset = area;
        frame->fb.p3Offset = 2 * area;
    }
    // Copied once type, stride and offsets are set, then given the sensor's size, so it differs
    // from fb only in width and height.
    frame->sourceFb = frame->fb;
    frame->sourceFb.width = sensor.width;
    frame->sourceFb.height = sensor.height;
    frame->transformation = transformation;
    stampFrame(*frame, sensor, output, state, time);
    frame->setData(std::move(data));
    return frame;
}

// Finishes a rectangle of a frame in place. bgr holds the block's pixels only, packed without
// gaps, while block gives its position in the whole frame; renderFrame passes the whole frame as
// one block.
void finishBlock(std::vector<std::uint8_t>& bgr, const PixelRect& block, const CameraSensor& sensor,
                 const CameraOutput& output) {
    if (output.resizeMode == ImgResizeMode::LETTERBOX) {
        // Outside the scaled sensor image there is only padding.
        const float s = std::min(static_cast<float>(output.width) / sensor.width,
                                 static_cast<float>(output.height) / sensor.height);
        const auto w = static_cast<std::uint32_t>(std::lround(sensor.width * s));
        const auto h = static_cast<std::uint32_t>(std::lround(sensor.height * s));
        const std::uint32_t left = (output.width - w) / 2, top = (output.height - h) / 2;
        // u and v are frame coordinates, as the padding is defined on the frame, and are made
        // relative to the block only for the index. With a block at (100, 50) that is 20 wide,
        // frame pixel (103, 52) is at byte (2 * 20 + 3) * 3 = 129.
        for (std::uint32_t v = block.y; v < block.y + block.height; ++v)
            for (std::uint32_t u = block.x; u < block.x + block.width; ++u)
                if (v < top || v >= top + h || u < left || u >= left + w)
                    for (int c = 0; c < 3; ++c)
                        bgr[(static_cast<std::size_t>(v - block.y) * block.width + (u - block.x)) * 3 + c] = 0;
    }
    // All three channels get the same grey value, so a mono sensor looks grey in a colour output
    // type as well.
    if (!sensor.color) {
        const auto gray = bgrToGray(bgr, block.width, block.height);
        for (std::size_t i = 0; i < gray.size(); ++i) bgr[i * 3] = bgr[i * 3 + 1] = bgr[i * 3 + 2] = gray[i];
    }
}

// Converts a finished block to the output's type and copies it into a whole frame's buffer, using
// the plane order and strides of renderFrame. The block must lie inside the frame and data must
// hold the whole frame, as nothing here checks either.
void writeBlock(std::span<std::uint8_t> data, const std::vector<std::uint8_t>& bgr, const PixelRect& block,
                const CameraOutput& output) {
    const std::size_t width = output.width, area = width * output.height;
    const std::size_t bw = block.width, bh = block.height;
    auto rows = [](const std::uint8_t* from, std::size_t rowBytes, std::size_t count, std::uint8_t* to,
                   std::size_t stride) {
        for (std::size_t r = 0; r < count; ++r) std::memcpy(to + r * stride, from + r * rowBytes, rowBytes);
    };
    // The block's first pixel in a plane of one byte per pixel: luma, grey, or the first colour
    // plane. Interleaved types work out their own start with three bytes per pixel.
    std::uint8_t* const at = data.data() + block.y * width + block.x;
    using T = ImgFrame::Type;
    switch (output.type) {
        case T::NV12: {
            const auto nv12 = bgrToNv12(bgr, block.width, block.height);
            rows(nv12.data(), bw, bh, at, width);
            // Chroma pairs of the even-aligned block: whole 2 x 2 cells of the frame.
            const std::size_t uvStride = 2 * ((width + 1) / 2);
            // Two chroma bytes serve two columns, so an even block.x is also the byte offset
            // within a chroma row, while the row number is halved. A block at (4, 6) in a 640 x
            // 400 frame starts at 256000 + 3 * 640 + 4 = 257924. An odd block.x would start on the
            // wrong byte of a pair and swap the two chroma channels.
            rows(nv12.data() + bw * bh, 2 * ((bw + 1) / 2), (bh + 1) / 2,
                 data.data() + area + (block.y / 2) * uvStride + block.x, uvStride);
            break;
        }
        case T::BGR888i: rows(bgr.data(), bw * 3, bh, data.data() + (block.y * width + block.x) * 3, width * 3); break;
        case T::RGB888i: {
            const auto rgb = bgrToRgb(bgr);
            rows(rgb.data(), bw * 3, bh, data.data() + (block.y * width + block.x) * 3, width * 3);
            break;
        }
        case T::BGR888p:
        case T::RGB888p: {
            const auto planes = bgrToPlanar(bgr, block.width, block.height, output.type == T::RGB888p);
            // Planes lie bw * bh bytes apart in the converted block but a whole frame area apart
            // in the destination.
            for (std::size_t p = 0; p < 3; ++p) rows(planes.data() + p * bw * bh, bw, bh, at + p * area, width);
            break;
        }
        default: {  // RAW8, GRAY8
            const auto gray = bgrToGray(bgr, block.width, block.height);
            rows(gray.data(), bw, bh, at, width);
            break;
        }
    }
}

// Fault switch: the firmware setting "silentCameraSockets" (socket numbers) names sensors that
// never deliver a frame, read when the camera starts.
static bool silentSocket(Firmware& firmware, CameraBoardSocket socket) {
    for (const auto& entry : firmware.settings().value("silentCameraSockets", nlohmann::json::array()))
        if (entry.get<int>() == static_cast<int>(socket)) return true;
    return false;
}

// A replayed frame as an output asks for it: same numbers and times, the output's size and type.
std::shared_ptr<ImgFrame> replayedFor(const std::shared_ptr<ImgFrame>& received, const CameraOutput& output) {
    // A frame that already fits is passed on as the same object, so several outputs may send one
    // shared frame; it must not be changed after this.
    if (received->getWidth() == output.width && received->getHeight() == output.height &&
        received->getType() == output.type)
        return received;
    cv::Mat bgr = received->getCvFrame();
    // Single-channel frames are widened first, so that both conversions below can start from BGR.
    if (bgr.channels() == 1) cv::cvtColor(bgr, bgr, cv::COLOR_GRAY2BGR);
    cv::Mat sized;
    cv::resize(bgr, sized, cv::Size(static_cast<int>(output.width), static_cast<int>(output.height)));
    auto frame = std::make_shared<ImgFrame>();
    frame->setMetadata(*received);
    if (output.type == ImgFrame::Type::GRAY8 || output.type == ImgFrame::Type::RAW8) {
        cv::Mat gray;
        cv::cvtColor(sized, gray, cv::COLOR_BGR2GRAY);
        frame->setCvFrame(gray, output.type);
    } else {
        frame->setCvFrame(sized, output.type);
    }
    return frame;
}

// Replaces the clocked loop when "mockIsp" is connected: frames go out as they arrive, with their
// own numbers and times. No schedule applies, and "inputControl" is not read in this mode.
void EmulatedCamera::replay(const std::vector<CameraOutput*>& active) {
    const auto in = input("mockIsp");
    while (!stopping()) {
        const auto frame = std::dynamic_pointer_cast<ImgFrame>(in->pop(std::chrono::milliseconds(50)));
        // Null after a wait without a frame, or for a message that is not an ImgFrame; either way
        // the loop gets back to its stop check.
        if (!frame) continue;
        // What arrived (type, size, numbers) without its pixels, for tests to read.
        auto seen = std::make_shared<ImgFrame>();
        seen->setMetadata(*frame);
        context.runtime.recordReceived(id(), seen);
        for (auto* output : active) send(output->port, replayedFor(frame, *output));
    }
}

// Has work to do only for a camera of the true rig that is not replaying. The rendered images are
// not kept here; the calls fill the per-view cache that renderFrame draws from later.
void EmulatedCamera::prepare() {
    if (!sensor.rigCamera || hasInput({"", "mockIsp"})) return;
    // A sensor reads out at its rate from its first frame on. The rig's views are rendered here,
    // before the camera's clock starts: the first render of a lens undistorts every pixel, and a
    // camera doing that on its clock would drop its first frames.
    for (const auto& output : outputs) {
        if (!hasLinks(output.port)) continue;
        const auto camera = rigCameraOf(sensor, output);
        const auto render = [&](int view) {
            calibrationSceneGray(sensor.rigScene, calibrationViewCamera(camera, view, sensor.rigScene));
        };
        // The first view undistorts the lens's pixels; the others share that and are rendered on
        // threads of their own (the process may have limited OpenCV's threads to one).
        render(0);
        // Shared by the helpers, each taking the next number until all are gone. It starts at 1
        // because view 0 is already done.
        std::atomic<int> nextView{1};
        // The hardware count may be reported as 0, which the clamp lifts to 1. The upper limit is
        // 11, one thread for each remaining view.
        const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kCalibrationViews - 1));
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < helpers; ++i) {
            threads.emplace_back([&] {
                for (int view = nextView++; view < kCalibrationViews; view = nextView++) render(view);
            });
        }
        // The threads use render, camera and nextView by reference, so they must end before this
        // pass of the loop does.
        for (auto& thread : threads) thread.join();
    }
}

// Serves the linked outputs until the node stops. Each pass applies waiting controls, picks the
// output due first, sleeps until then, renders and sends its frame, and lets the schedule choose
// the next sequence number.
void EmulatedCamera::run() {
    const bool silent = silentSocket(context.firmware, sensor.socket);
    // These point into outputs, so that vector must not grow or shrink while the camera runs.
    std::vector<CameraOutput*> active;
    for (auto& output : outputs)
        if (hasLinks(output.port)) active.push_back(&output);
    if (hasInput({"", "mockIsp"})) {
        replay(active);
        return;
    }
    // Fault switch: every frame carries the first frame's device time.
    const bool repeatTimes = context.profile.value("faults", nlohmann::json::object()).value("cameraRepeatTimestamps", false);
    const auto controls = input("inputControl");
    // One cache per output, at the same index as in outputs.
    views.assign(outputs.size(), ViewCache{});
    // The device's cameras share one frame grid from the pipeline's start, so frames of equal
    // sequence number carry equal timestamps; a camera whose thread starts late joins the grid at
    // the frames its buffers still hold, as one held back by its consumer does.
    auto start = context.runtime.startedAt();
    if (start == Clock::time_point{}) start = Clock::now();
    if (sensor.rigCamera) {
        // Once the rig's views are rendered, on the whole second: the device's cameras stamp
        // their frames on one grid, so a stereo pair's frames carry equal timestamps (and show
        // one rig viewpoint).
        const auto prepared = context.runtime.waitPrepared(stoppingFlag());
        if (!prepared) return;
        // Cutting to whole seconds and adding one puts the start after the prepared time: 12.3 s
        // and 12.9 s both give 13 s, and exactly 12 s gives 13 s too.
        start = Clock::time_point(std::chrono::duration_cast<std::chrono::seconds>(prepared->time_since_epoch()) +
                                  std::chrono::seconds(1));
    }
    std::vector<FrameSchedule> schedules;
    // Unlinked outputs get a schedule as well, which keeps the indexes of schedules and outputs
    // equal for scheduleOf.
    for (const auto& output : outputs)
        schedules.emplace_back(start, output.fps,
                               dropReporter(context.runtime, info.name + ":" + std::to_string(id()) + ":dropped",
                                            output.port.first.empty()
                                                ? output.port.second
                                                : output.port.first + "[" + output.port.second + "]",
                                            [this](const std::string& text) { deviceLog(LogLevel::WARN, text); }));
    auto scheduleOf = [&](const CameraOutput& o) -> FrameSchedule& {
        // The index is found from the address, so the argument must be an element of outputs
        // itself, not a copy.
        return schedules[static_cast<std::size_t>(&o - outputs.data())];
    };
    auto dueOf = [&](const CameraOutput& o) { return scheduleOf(o).due(o.sequence); };
    // Behind a consumer that lags, frame after frame expires in the sensor's buffers. Instead of
    // waking for each, the camera waits for room past a frame's expiry, while no other output
    // falls due and at most kMostWait (controls and stops are looked at in between), and then
    // offers the frame its buffers hold at that moment: the frames sent and dropped are those
    // of offering each in turn. False when the frame expired so.
    auto roomBeforeExpiry = [&](const CameraOutput& o) {
        constexpr auto kMostWait = std::chrono::milliseconds(5);
        const auto expiry = scheduleOf(o).expiry(o.sequence);
        auto until = Clock::now() + kMostWait;
        for (const auto* other : active)
            if (other != &o) until = std::min(until, dueOf(*other));
        // The frame is still valid when the waiting window closes, so there is no need to wait
        // here; sendUntil waits for room up to the expiry.
        if (until <= expiry) return true;
        // Say the frame expires in 3 ms and no other output is due: the wait may last 5 ms. Room
        // after 2 ms gives true, room after 4 ms gives false, as the frame is gone by then.
        return waitForRoom(o.port, until) && Clock::now() < expiry;
    };
    while (!stopping()) {
        // Takes every waiting control before a frame is chosen, so the next frame shows all of
        // them in order of arrival.
        while (auto message = controls->tryPop()) {
            if (const auto control = std::dynamic_pointer_cast<CameraControl>(message)) {
                state.apply(*control);
                context.runtime.recordReceived(id(), control);
            }
        }
        // With nothing linked there is no due time to wait for, but controls are still read and
        // recorded about every 20 ms.
        if (active.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        CameraOutput* next = active.front();
        for (auto* o : active)
            if (dueOf(*o) < dueOf(*next)) next = o;
        const auto due = dueOf(*next);
        while (Clock::now() < due && !stopping()) {
            // Sleeps in steps of at most 5 ms so that a stop is noticed soon. An overdue frame
            // skips the wait altogether.
            std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(5)));
        }
        if (stopping()) break;
        auto& schedule = scheduleOf(*next);
        bool sent = true;
        if (state.streaming && !silent && !roomBeforeExpiry(*next)) {
            // The frame expired in the sensor's buffers: on to the oldest frame they hold now.
            next->sequence = schedule.next(next->sequence, false, Clock::now());
            continue;
        }
        // With streaming off or a silent sensor nothing is rendered, yet sent stays true and the
        // sequence number still moves on below. When streaming starts again, numbers and times
        // carry on along the same grid.
        if (state.streaming && !silent) {
            // The frame is given its due time rather than the present moment, so slow rendering or
            // a late wake-up does not shift its timestamp.
            auto frame = views[static_cast<std::size_t>(next - outputs.data())].frame(scene, sensor, *next, state, due);
            if (repeatTimes) frame->setTimestampDevice(std::chrono::time_point_cast<std::chrono::nanoseconds>(start));
            sent = sendUntil(next->port, frame, schedule.expiry(next->sequence), [&] { schedule.announce(); });
        }
        next->sequence = schedule.next(next->sequence, sent, Clock::now());
    }
}

}  // namespace tavk::emulator
