#pragma once

#include "utility/InternalApi.hpp"
// The work of one Align step, shared by the host loop and the emulated device: images and
// segmentation masks are re-projected pixel by pixel through the rectified canvas of the input
// camera, everything else that carries a transformation is transformed into the align-to one.

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "depth/Reprojection.hpp"
#include "tavk/common/Interpolation.hpp"
#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/pipeline/datatype/AlignConfig.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl {

/// The OpenCV interpolation of an Align remap of `type` (RAW16 and masks: nearest always).
/// Values outside -1..2 throw std::invalid_argument "Unsupported Align interpolation".
TAVK_INTERNAL_API int alignInterpolation(Interpolation interpolation, ImgFrame::Type type, bool mask);

class TAVK_INTERNAL_API AlignProcessor {
public:
    explicit AlignProcessor(spdlog::logger* logger) : logger(logger) {}

    /// One step: the aligned message. `alignTo` may be null once a step has been done (the
    /// last align-to transformation stays in use). Every failure is a std::runtime_error (or
    /// std::invalid_argument for the interpolation) with the message's reason; a failed step
    /// leaves the cached transformations as they were.
    std::shared_ptr<ADatatype> process(const std::shared_ptr<ADatatype>& input,
                                       const std::shared_ptr<ADatatype>& alignTo, const AlignConfig& config,
                                       Interpolation interpolation);

    bool stepDone() const { return done; }
    /// Whether an align-to transformation has arrived (the loop waits for the first one).
    bool hasAlignTo() const { return latestAlignTo.has_value(); }
    /// The geometry of the current maps; null while there are none.
    const reprojection::ReprojectionGeometry* geometry() const { return mapsValid ? &maps : nullptr; }

private:
    std::shared_ptr<ImgFrame> alignImage(const ImgFrame& source, bool mask, Interpolation interpolation);

    spdlog::logger* logger;
    bool done = false;
    bool mapsValid = false;
    bool distortionWarned = false;
    std::optional<ImgTransformation> latestAlignTo;
    std::optional<ImgTransformation> cachedAlignTo;
    std::optional<ImgTransformation> cachedInput;
    reprojection::ReprojectionGeometry maps;
    reprojection::DepthShiftPlan depthShift;
    // Reused from step to step while the canvas keeps its type and size.
    std::shared_ptr<ImgFrame> canvas;
    cv::Mat shifted;
    std::uint16_t appliedPlane = 0;
    std::int32_t appliedShift = 0;
};

}  // namespace tavk::impl
