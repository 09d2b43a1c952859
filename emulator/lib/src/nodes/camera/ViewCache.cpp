#include "nodes/camera/CameraSensor.hpp"

namespace tavk::emulator {

std::shared_ptr<ImgFrame> ViewCache::frame(const Scene& scene, const CameraSensor& sensor, const CameraOutput& output,
                                           const CameraState& state, std::chrono::steady_clock::time_point time) {
    // The rig's viewpoint moves each frame and keeps a cache of its own; a sliding poster
    // changes the whole image.
    const bool still = output.tofRaw || (!sensor.rigCamera && (sensor.depthScene || scene.still()));
    const bool boxesOnly = !still && !sensor.rigCamera && !sensor.depthScene && !scene.poster;
    if (!still && !boxesOnly) return renderFrame(scene, sensor, output, state, time);
    if (!view || brightness != state.brightness) {
        if (boxesOnly && !stillPart) stillPart = scene.stillPart();
        view = renderFrame(still ? scene : *stillPart, sensor, output, state, time);
        brightness = state.brightness;
    }
    // A still view's frames share its payload (no node writes into a frame it received); frames
    // with boxes drawn into them get bytes of their own.
    auto frame = boxesOnly ? view->clone() : std::make_shared<ImgFrame>(*view);
    stampFrame(*frame, sensor, output, state, time);
    if (boxesOnly) {
        const auto m = transformationOf(sensor, output).getIntrinsicMatrix();
        const Intrinsics k{m[0][0], m[1][1], m[0][2], m[1][2]};
        const double sceneTime = static_cast<double>(output.sequence) / output.fps;
        const auto data = frame->getData();
        for (const auto& block : scene.movingBlocks(k, output.width, output.height, sceneTime)) {
            auto bgr = scene.renderBgr(k, output.width, output.height, sceneTime, state.brightness, block);
            finishBlock(bgr, block, sensor, output);
            writeBlock(data, bgr, block, output);
        }
    }
    return frame;
}

}  // namespace tavk::emulator
