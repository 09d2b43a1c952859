#pragma once

#include "utility/InternalApi.hpp"
// The work of one ImageAlign step, kept apart from the node so that the host loop and the
// emulated device run the same code: rebuilds its maps when the input or align-to geometry
// changes, moves the frame into the align-to camera and returns the aligned frame.

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "depth/Reprojection.hpp"
#include "tavk/pipeline/datatype/ImageAlignConfig.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl {

class TAVK_INTERNAL_API ImageAlignProcessor {
public:
    /// `logger` may be null (then nothing is logged).
    explicit ImageAlignProcessor(spdlog::logger* logger) : logger(logger) {}

    /// Output size from the properties; both non-zero to count.
    void setOutputSize(int width, int height) {
        alignWidth = width;
        alignHeight = height;
    }

    /// The aligned frame, or null when the frame is skipped (input from the align-to camera
    /// itself, unsupported type; each logged at error). Throws std::runtime_error when the
    /// maps cannot be built or the frame cannot be remapped.
    std::shared_ptr<ImgFrame> process(const ImgFrame& input, const ImgFrame& alignTo, const ImageAlignConfig& config);

    /// The geometry of the current maps (for tests and logs); null before the first build.
    const reprojection::ReprojectionGeometry* geometry() const { return mapsReady ? &maps : nullptr; }
    std::int32_t appliedStaticShift() const { return staticShift; }

private:
    struct InputState {
        ImgTransformation inputTransformation;
        ImgTransformation alignToTransformation;
        std::int32_t inputWidth = 0, inputHeight = 0, alignToWidth = 0, alignToHeight = 0;
        ImgFrame::Type inputType = ImgFrame::Type::RAW16;
    };

    void rebuildAlignToSide(const ImgFrame& input, const ImgFrame& alignTo);
    void buildMaps(const ImgFrame& input);
    void fixStageOne();
    // One stage of `from` into `to` (sized as the maps): nearest on its fixed map where the type
    // has one, else cv::remap on its float maps.
    void remapStage(const ImgFrame& from, ImgFrame& to, const cv::Mat& fixedXY, const cv::Mat& mapX,
                    const cv::Mat& mapY, int interpolation) const;

    spdlog::logger* logger;
    int alignWidth = 0;
    int alignHeight = 0;
    std::optional<InputState> state;
    std::uint32_t alignToSocket = 0;
    int outWidth = 0, outHeight = 0;
    ImgTransformation outputTransformation;
    ImgFrame::Specs alignToSourceFb;
    bool mapsReady = false;
    reprojection::ReprojectionGeometry maps;
    reprojection::DepthShiftPlan depthShift;
    // Fixed-point copies of the maps for the nearest-neighbour types, made once per build (and
    // stage one again when the static plane moves it): cv::remap would otherwise round the float
    // maps to these very integers on every frame.
    bool fixedMaps = false;
    cv::Mat stage1Fixed, stage2Fixed;
    std::int32_t staticShift = 0;
    // Reused from frame to frame while the canvas keeps its type and size.
    std::shared_ptr<ImgFrame> canvas;
};

}  // namespace tavk::impl
