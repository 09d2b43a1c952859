#include "nodes/camera/CameraSensor.hpp"

namespace tavk::emulator {

std::shared_ptr<ImgFrame> ViewCache::drawn(const Scene& scene, const CameraSensor& sensor, const CameraOutput& output,
                                           const CameraState& state, std::chrono::steady_clock::time_point time) {
    if (kind == Kind::Unknown) {
        // The rig's viewpoint moves each frame and keeps a cache of its own; a sliding poster
        // changes the whole image.
        if (output.tofRaw || (!sensor.rigCamera && (sensor.depthScene || scene.still()))) kind = Kind::Still;
        else if (!sensor.rigCamera && !sensor.depthScene && !scene.poster) kind = Kind::Boxes;
        else kind = Kind::Whole;
        if (kind == Kind::Boxes) stillPart = scene.stillPart();
    }
    if (kind == Kind::Whole) return renderFrame(scene, sensor, output, state, time);
    if (!view || brightness != state.brightness) {
        view = renderFrame(kind == Kind::Still ? scene : *stillPart, sensor, output, state, time);
        brightness = state.brightness;
    }
    // A still view's frames share its payload; frames with boxes drawn into them get bytes of
    // their own.
    auto frame = kind == Kind::Still ? std::make_shared<ImgFrame>(*view) : view->clone();
    stampFrame(*frame, sensor, output, state, time);
    if (kind == Kind::Still) return frame;
    const auto m = transformationOf(sensor, output).getIntrinsicMatrix();
    const Intrinsics k{m[0][0], m[1][1], m[0][2], m[1][2]};
    const double sceneTime = static_cast<double>(output.sequence) / output.fps;
    const auto data = frame->getData();
    for (const auto& block : scene.movingBlocks(k, output.width, output.height, sceneTime)) {
        auto bgr = scene.renderBgr(k, output.width, output.height, sceneTime, state.brightness, block);
        finishBlock(bgr, block, sensor, output);
        writeBlock(data, bgr, block, output);
    }
    return frame;
}

}  // namespace tavk::emulator
