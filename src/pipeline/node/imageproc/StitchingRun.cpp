// The Stitching node's host run loop: one synchronized group in, one stitched frame out, by the
// planar projection, the calibrated panorama or the panorama registered from image content.
#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "pipeline/node/imageproc/StitchingImpl.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/utility/CvFrameView.hpp"

namespace tavk::node {

namespace {

using utilities::FixedPanoramaCompositor;

// Ties a mask output that has a receiver to the position of its input. `input` indexes `names`,
// and so also the images and the compositor's source masks, which follow the same order.
struct MaskOutput {
    std::size_t input;
    Node::Output* output;
};

// One group unpacked in the order of `names`: `images[i]` and `transformations[i]` belong to the
// same input. `reference` is the first input's frame, whose buffer metadata is copied to the
// panorama and to the source masks.
struct Inputs {
    std::shared_ptr<ImgFrame> reference;
    std::vector<cv::Mat> images;
    std::vector<ImgTransformation> transformations;
};

// Copies the settings the planar stitcher works with. The run loop applies the result only while
// the stitcher is unprepared, so a new value takes effect only after a reset.
utilities::PlanarStitcher::Config planarConfig(const StitchingProperties& s) {
    utilities::PlanarStitcher::Config config;
    config.plane = s.plane;
    config.view = s.view;
    config.maxViewWidth = s.maxViewWidth;
    config.maxViewHeight = s.maxViewHeight;
    config.maxRange = s.maxRange;
    config.minIncidenceAngle = s.minIncidenceAngle;
    config.seamFinder = s.seamFinder;
    return config;
}

}  // namespace

void Stitching::initializeHostState() {
    hostState = std::make_shared<Impl>();
}

// Runs until `mainLoop()` returns false. Each group goes through exactly one of three branches,
// which either fills `image` and `transformation` for the shared send at the end or drops the
// group with `continue`. Setup errors and missing inputs throw out of the loop, while failures in
// stitching are logged and the next group is tried.
void Stitching::run() {
    if (!hostState) throw std::runtime_error("Stitching host state was not initialized");
    std::vector<std::string> names;
    {
        // The lock is held just for the copy. The loop then works on its own list, whose order
        // fixes the index of each input for the whole run.
        std::lock_guard<std::mutex> lock(settingsMutex);
        names = inputNames;
    }
    if (names.empty()) throw std::runtime_error("Stitching node was not built, call build() with the sources to stitch");
    auto& state = *hostState;
    spdlog::logger* logger = getLogger().get();

    std::vector<MaskOutput> maskOutputs;
    {
        std::vector<Output*> outputs;
        for (auto* output : getOutputRefs())
            if (output->getGroup() == "outSourceMasks") outputs.push_back(output);
        // Sorting by name makes the order in which masks are sent independent of the order of
        // `getOutputRefs()`.
        std::sort(outputs.begin(), outputs.end(), [](auto* a, auto* b) { return a->getName() < b->getName(); });
        for (auto* output : outputs) {
            // An output with neither a connection nor a queue is left out, so it neither gets
            // masks nor triggers the mode check in the loop.
            if (output->getConnections().empty() && output->getQueueConnections().empty()) continue;
            // The output's name must equal an input name. With inputs "left" and "right", the
            // output "right" gets index 1.
            const auto at = std::find(names.begin(), names.end(), output->getName());
            if (at == names.end())
                throw std::runtime_error(fmt::format("Stitching source mask key {} is not an input", output->getName()));
            maskOutputs.push_back({static_cast<std::size_t>(at - names.begin()), output});
        }
    }

    bool modeReported = false;
    while (mainLoop()) {
        std::shared_ptr<MessageGroup> group;
        {
            auto event = inputBlockEvent();
            // A message that is not a group becomes null here and is skipped below.
            group = std::dynamic_pointer_cast<MessageGroup>(inSync.get<ADatatype>());
        }
        if (!group) continue;
        auto taken = takeSettings();
        const auto& settings = taken.record;
        // The reset comes before any branch runs, because a prepared planar stitcher or compositor
        // is otherwise reused without looking at most of the settings again.
        if (taken.changed) state.reset();

        const bool planarMode = settings.mode == Mode::PLANAR_PROJECTION;
        // Checked for each group, since settings can change while running. Masks are sent only
        // from the calibrated branch, so a connected mask output would stay silent in the other
        // modes.
        if (!maskOutputs.empty() && (planarMode || !settings.useInputCalibration))
            throw std::runtime_error("Stitching source masks require calibrated PANORAMA mode");
        // Planar groups leave the flag unset, so a later switch to a panorama mode is still
        // announced, once per run.
        if (!modeReported && !planarMode) {
            modeReported = true;
            if (settings.useInputCalibration)
                logger->info("Panorama stitching using input calibration and coincident camera centers");
            else if (settings.continuous)
                logger->info("Panorama stitching running in continuous estimation mode");
            else
                logger->info(
                    "Panorama stitching running in best-of-{} mode; waiting for {} valid candidates before emitting "
                    "panoramas",
                    settings.estimationFrames, settings.estimationFrames);
        }

        Inputs in;
        const bool view = planarMode || settings.useInputCalibration;
        for (const auto& name : names) {
            auto found = group->group.find(name);
            if (found == group->group.end() || !found->second)
                throw std::runtime_error(fmt::format("Stitching input {} is missing from the synchronized group", name));
            auto frame = std::dynamic_pointer_cast<ImgFrame>(found->second);
            if (!frame) throw std::runtime_error(fmt::format("Stitching input {} did not receive an ImgFrame", name));
            if (!in.reference) in.reference = frame;
            cv::Mat image = view ? utility::getCvFrameView(*frame) : frame->getCvFrame();
            // The destination needs three channels, so OpenCV allocates a new buffer and the grey
            // source frame is not overwritten, even when `image` is a view of it.
            if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
            in.images.push_back(image);
            in.transformations.push_back(frame->transformation);
        }

        cv::Mat image;
        ImgTransformation transformation;
        if (planarMode) {
            if (!state.planar.isPrepared()) state.planar.setConfig(planarConfig(settings));
            try {
                // The first group prepares the projection and later ones are only checked against
                // it. When either step throws, the reset below makes the next group prepare
                // afresh.
                if (!state.planar.isPrepared()) {
                    state.planar.prepare(in.transformations);
                    const auto& resolved = state.planar.getResolvedView();
                    logger->info("Planar projection rendering {}x{} pixels relative to origin {}", resolved.width,
                                 resolved.height, toString(state.planar.getOrigin()));
                } else {
                    state.planar.validateTransformations(in.transformations);
                }
                image = state.planar.compose(in.images);
            } catch (const cv::Exception& e) {
                logger->warn("Planar projection failed: {}", e.what());
                state.planar.reset();
                continue;
            } catch (const std::runtime_error& e) {
                logger->warn("Planar projection rejected the current input group: {}", e.what());
                state.planar.reset();
                continue;
            }
            transformation = state.viewTransformation();
        } else if (settings.useInputCalibration) {
            try {
                if (!state.compositor.isPrepared()) {
                    auto cameras = state.camerasFromInputCalibration(in.transformations);
                    cv::Matx33d levelling = cv::Matx33d::eye();
                    // Levelling changes `cameras` in place, so it must precede the geometry. The
                    // same rotation goes into the extrinsics, keeping them in step with the image.
                    // Other camera models keep the identity.
                    if (settings.cameraModel == CameraModel::Cylindrical) levelling = levelCameras(cameras);
                    const auto geometry = state.panoramaGeometry(in.images, cameras, 1.0, settings);
                    // Nothing has been prepared yet, so the next group simply goes through this
                    // check again.
                    if (!acceptPanoramaSize(geometry.roi, settings, "calibrated ", logger)) continue;
                    const auto composition = settings.seamFinder == SeamFinder::NONE
                                                 ? FixedPanoramaCompositor::Composition::DIRECT
                                                 : FixedPanoramaCompositor::Composition::BLENDED;
                    state.prepareFixedPanorama(in.images, cameras, 1.0, composition, settings,
                                               calibratedPanoramaExtrinsics(in.transformations, levelling));
                    state.preparedInputs = in.transformations;
                    // Masks go out only when a composition has just been prepared, ahead of its
                    // first panorama, and again after each new preparation. They carry the
                    // panorama's transformation.
                    for (const auto& mask : maskOutputs) {
                        auto frame = std::make_shared<ImgFrame>();
                        frame->setCvFrame(state.compositor.getSourceMask(mask.input), ImgFrame::Type::GRAY8);
                        frame->setBufferMetadataFrom(in.reference.get());
                        frame->setTransformation(state.transformation);
                        auto event = outputBlockEvent();
                        mask.output->send(frame);
                    }
                    const auto size = state.compositor.getCanvasSize();
                    logger->info("Calibrated panorama composition fixed at {}x{}; reusing warp maps with {} composition",
                                 size.width, size.height,
                                 composition == FixedPanoramaCompositor::Composition::DIRECT ? "direct" : "blended");
                } else {
                    state.validatePreparedInputCalibration(in.transformations);
                }
                image = state.compositor.compose(in.images);
            } catch (const cv::Exception& e) {
                logger->warn("Calibrated panorama stitching failed: {}", e.what());
                state.compositor.reset();
                state.preparedInputs.clear();
                continue;
            } catch (const MessageQueue::QueueException&) {
                // Must stand before the general handler. A queue exception from sending a mask has
                // to end the run, not count as a rejected group.
                throw;
            } catch (const std::exception& e) {
                logger->warn("Calibrated panorama stitching rejected the current input group: {}", e.what());
                state.compositor.reset();
                state.preparedInputs.clear();
                continue;
            }
            transformation = state.transformation;
        } else {
            // Created on the first group because it needs the image size. Three inputs with a
            // first image of 1280x800 give a blender size of 3840x800.
            if (!state.stitcher)
                state.createPanoramaStitcher(cv::Size(static_cast<int>(names.size()) * in.images[0].cols, in.images[0].rows),
                                             settings);
            // Stays true unless continuous registration has already reported this group's failure,
            // which prevents a second report below.
            bool reportPending = true;
            std::optional<Impl::Registered> registered;
            try {
                if (settings.continuous) {
                    state.matcher->resetScore();
                    registered = state.registerContinuously(in.images, in.transformations, settings, reportPending, logger);
                } else if (state.compositionFixed) {
                    registered = Impl::Registered{cv::Stitcher::OK, state.compositor.compose(in.images), state.transformation};
                } else {
                    registered = state.registerBestOfN(in.images, in.transformations, settings, logger);
                }
            } catch (const std::exception& e) {
                logger->warn("Stitching failed: {}", e.what());
                // Cleared together with the compositor, so the next best-of-N group registers
                // again instead of composing with an unprepared compositor.
                state.compositionFixed = false;
                state.compositor.reset();
                continue;
            }
            // No value means the group is dropped quietly, as while best-of-N is still collecting:
            // with `estimationFrames` at 5, the first four valid candidates produce no frame.
            if (!registered) continue;
            if (registered->status != cv::Stitcher::OK) {
                const auto text = describeStitcherStatus(registered->status);
                if (reportPending) state.reportRegistrationFailure(text, logger);
                logger->debug("Stitching failed: {}", text);
                continue;
            }
            if (registered->panorama.empty()) {
                logger->debug("Stitching failed: {}", describeStitcherStatus(cv::Stitcher::OK));
                continue;
            }
            image = registered->panorama;
            // The output frame holds 8-bit BGR. The conversion saturates, so 300 becomes 255 and
            // -5 becomes 0.
            if (image.depth() != CV_8U) image.convertTo(image, CV_8U);
            transformation = registered->transformation;
        }

        auto frame = std::make_shared<ImgFrame>();
        frame->setCvFrame(image, ImgFrame::Type::BGR888i);
        frame->setBufferMetadataFrom(in.reference.get());
        frame->setTransformation(transformation);
        out.send(frame);
    }
}

}  // namespace tavk::node
