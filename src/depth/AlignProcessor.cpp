/*
 * Moves a message into the view described by an align-to transformation, which is remembered until
 * a newer one arrives. Messages with pixels go through two remapping stages, with a
 * depth-dependent or fixed shift between the cameras applied on the way; other data is converted
 * by its own transformTo. Maps, the shift already worked into them and the intermediate canvas are
 * kept between calls, so process must prepare them before alignImage runs, and calls on one
 * processor depend on those before them.
 */
#include "depth/AlignProcessor.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "depth/FrameRemap.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/datatype/TransformableBuffer.hpp"

namespace tavk::impl {
namespace {

using Type = ImgFrame::Type;
namespace rp = reprojection;

const char* const POINT_CLOUD_ERROR =
    "PointCloudData should be aligned before PointCloud node creates the message. Align node does not support "
    "PointCloudData alignment.";
const char* const MISSING_TRANSFORMATION_LOG = "Input message does not have an ImgTransformation set, cannot align it.";

bool isTransformable(DatatypeEnum type) {
    return type == DatatypeEnum::TransformableBuffer || isDatatypeSubclassOf(DatatypeEnum::TransformableBuffer, type);
}

ImgTransformation extractTransformation(const std::shared_ptr<ADatatype>& message, DatatypeEnum type,
                                        spdlog::logger* logger) {
    // The casts by datatype here and below rely on getDatatype matching the real class. Other
    // messages are asked through the Transformable interface, where a missing transformation is
    // logged, if there is a logger, and thrown.
    if (type == DatatypeEnum::ImgFrame) return std::static_pointer_cast<ImgFrame>(message)->getTransformation();
    const auto* transformable = dynamic_cast<const Transformable*>(message.get());
    const auto transformation = transformable ? transformable->getTransformation() : std::nullopt;
    if (!transformation) {
        if (logger) logger->error(MISSING_TRANSFORMATION_LOG);
        throw std::runtime_error("Missing ImgTransformation on Align input");
    }
    return *transformation;
}

void checkDatatype(DatatypeEnum type) {
    // Tested ahead of the general check so that point clouds get an error that explains what to do
    // instead.
    if (type == DatatypeEnum::PointCloudData) throw std::runtime_error(POINT_CLOUD_ERROR);
    if (type != DatatypeEnum::ImgFrame && !isTransformable(type))
        throw std::runtime_error("Unsupported datatype on Align input");
}

// A zeroed frame of the source's type and the given size, carrying the source's metadata.
std::shared_ptr<ImgFrame> frameLike(const ImgFrame& source, int width, int height) {
    auto frame = rp::blankFrame(source.getType(), width, height);
    // The layout of the new buffer is saved and put back after the metadata copy, so that fb
    // describes this buffer and not the one of the source.
    const ImgFrame::Specs layout = frame->fb;
    frame->setMetadata(source);
    frame->fb = layout;
    return frame;
}

// A frame whose pixels are to be moved: of a type the re-projection knows, a payload that holds
// what its header says, and the size of the maps (`width` x `height`). Checked before any map
// or buffer is sized from it.
void checkPixels(const ImgFrame& frame, int width, int height) {
    if (!rp::payloadFactor(frame.getType()))
        throw std::runtime_error(
            fmt::format("Frame type '{}' is not supported in Align", static_cast<int>(frame.getType())));
    rp::checkPayload(frame);
    // Both sides are widened to unsigned 64 bits, so a negative expected size turns into a huge
    // value and fails to match instead of wrapping to a plausible one.
    if (static_cast<std::uint64_t>(frame.getWidth()) != static_cast<std::uint64_t>(width) ||
        static_cast<std::uint64_t>(frame.getHeight()) != static_cast<std::uint64_t>(height))
        throw std::runtime_error(
            fmt::format("Input frame size {}x{} does not match the size {}x{} the rectification maps were computed for",
                        frame.getWidth(), frame.getHeight(), width, height));
}

// The frame of pixels a message brings (images, segmentation masks, detections with a mask).
std::optional<ImgFrame> pixelFrame(const std::shared_ptr<ADatatype>& message, DatatypeEnum type) {
    // Detections without a mask yield no frame, and callers then skip the pixel checks.
    switch (type) {
        case DatatypeEnum::ImgFrame:
            return *std::static_pointer_cast<ImgFrame>(message);
        case DatatypeEnum::SegmentationMask:
            return std::static_pointer_cast<SegmentationMask>(message)->getFrame();
        case DatatypeEnum::ImgDetections:
            return std::static_pointer_cast<ImgDetections>(message)->getSegmentationMask();
        case DatatypeEnum::SpatialImgDetections:
            return std::static_pointer_cast<SpatialImgDetections>(message)->getSegmentationMask();
        default:
            return std::nullopt;
    }
}

ImgTransformation withoutDistortion(const ImgTransformation& t) {
    ImgTransformation copy = t;
    // The coefficients are set to zero but their number is kept.
    copy.setDistortionCoefficients(std::vector<float>(t.getDistortionCoefficients().size(), 0.0f));
    return copy;
}

bool distorted(const ImgTransformation& t) {
    // An empty list of coefficients counts as undistorted.
    const auto c = t.getDistortionCoefficients();
    return std::any_of(c.begin(), c.end(), [](float v) { return v != 0.0f; });
}

}  // namespace

// Picks the OpenCV filter for both remapping stages. The requested value is checked first, so an
// invalid one throws even for masks and RAW16, where it would not be used.
int alignInterpolation(Interpolation interpolation, ImgFrame::Type type, bool mask) {
    const auto value = static_cast<std::int32_t>(interpolation);
    if (value < -1 || value > 2) throw std::invalid_argument("Unsupported Align interpolation");
    // Blending would invent values: halfway between labels 1 and 3 lies 2, a different label, and
    // halfway between a near and a far depth lies a surface that does not exist.
    if (mask || type == Type::RAW16) return cv::INTER_NEAREST;
    switch (interpolation) {
        case Interpolation::AUTO:
            return rp::isYuv420(type) ? cv::INTER_LINEAR : cv::INTER_NEAREST;
        case Interpolation::LINEAR:
            return cv::INTER_LINEAR;
        case Interpolation::CUBIC:
            return cv::INTER_CUBIC;
        default:
            return cv::INTER_NEAREST;
    }
}

// Expects maps, appliedPlane and depthShift to be set by process for the current message. The
// source must have the size the maps were built for.
std::shared_ptr<ImgFrame> AlignProcessor::alignImage(const ImgFrame& source, bool mask, Interpolation interpolation) {
    checkPixels(source, maps.inputSize.width, maps.inputSize.height);
    const int cvInterpolation = alignInterpolation(interpolation, source.getType(), mask);
    // Fill value for both stages: 255 in masks and 0 in images.
    const cv::Scalar fill = mask ? cv::Scalar::all(255) : cv::Scalar::all(0);
    // Stage one writes every canvas pixel, so the canvas of the last frame is reused as it is.
    if (!canvas || canvas->getType() != source.getType() ||
        static_cast<int>(canvas->getWidth()) != maps.canvas.width ||
        static_cast<int>(canvas->getHeight()) != maps.canvas.height)
        canvas = rp::blankFrame(source.getType(), maps.canvas.width, maps.canvas.height);
    rp::remapFrame(source, *canvas, maps.stage1X, maps.stage1Y, cvInterpolation, fill);
    // Depth moves by an amount that depends on each pixel's own value, so it is shifted between
    // the stages. This is skipped when a static plane is set, since that shift is already in
    // stage1X, and when there is no translation between the cameras.
    if (source.getType() == Type::RAW16 && appliedPlane == 0 && !maps.noTranslation) {
        cv::Mat view = canvas->getFrame();
        rp::applyDepthShift(view, depthShift, shifted);
        shifted.copyTo(view);
    }
    auto output = frameLike(source, maps.outputSize.width, maps.outputSize.height);
    rp::remapFrame(*canvas, *output, maps.stage2X, maps.stage2Y, cvInterpolation, fill);
    return output;
}

// The order matters: the target is updated first, then the maps and the static shift, and only
// then is the message converted with them.
std::shared_ptr<ADatatype> AlignProcessor::process(const std::shared_ptr<ADatatype>& input,
                                                   const std::shared_ptr<ADatatype>& alignTo,
                                                   const AlignConfig& config, Interpolation interpolation) {
    // The align-to message is optional. Without one the last target stays in use, and an invalid
    // one throws before it can replace that target.
    if (alignTo) {
        const auto type = alignTo->getDatatype();
        checkDatatype(type);
        latestAlignTo = extractTransformation(alignTo, type, logger);
    }
    const std::optional<ImgTransformation> target = latestAlignTo;
    if (!target) throw std::runtime_error("No align-to transformation has arrived yet");
    if (!input || !std::dynamic_pointer_cast<Buffer>(input)) throw std::runtime_error("Message is nullptr, cannot align");
    const auto type = input->getDatatype();
    checkDatatype(type);
    const ImgTransformation source = extractTransformation(input, type, logger);

    // done is tested first because the cached transformations are empty until one call has got
    // past the preparation.
    const bool changed = !done || !cachedAlignTo->isEqualTransformation(*target) ||
                         !cachedInput->isEqualTransformation(source);
    const bool imageLike = type == DatatypeEnum::ImgFrame || type == DatatypeEnum::SegmentationMask ||
                           type == DatatypeEnum::ImgDetections || type == DatatypeEnum::SpatialImgDetections;
    if (imageLike) {
        if (mapsValid && changed && logger)
            logger->info("Input or alignTo transformation changed, updating rectification maps.");
        if (!mapsValid || changed) {
            // Cleared before the rebuild, so that after a failure the next message with pixels
            // tries again even if the transformations are unchanged.
            mapsValid = false;
            // The frame whose pixels move must hold what its header and transformation say
            // before maps are sized from them.
            const bool inRange = source.getSize().first <= 1u << 20 && source.getSize().second <= 1u << 20 &&
                                 target->getSize().first <= 1u << 20 && target->getSize().second <= 1u << 20;
            if (inRange) {
                // Runs outside the try block, so a pixel mismatch reaches the caller with its own
                // message and without the prefix about rectification maps.
                if (const auto pixels = pixelFrame(input, type))
                    checkPixels(*pixels, static_cast<int>(source.getSize().first),
                                static_cast<int>(source.getSize().second));
            }
            try {
                // Thrown inside the try block so that it gets the same prefix as other preparation
                // errors.
                if (!inRange) throw std::runtime_error("transformation size out of range");
                const rp::ReprojectionRequest request = rp::requestBetween(
                    source, *target,
                    cv::Size(static_cast<int>(source.getSize().first), static_cast<int>(source.getSize().second)),
                    cv::Size(static_cast<int>(target->getSize().first), static_cast<int>(target->getSize().second)),
                    true);
                maps = rp::prepareReprojection(request, logger);
                const float tx = maps.newT.at<float>(0);
                // The plan depends on the translation, the focal length and the canvas width but
                // on no pixel, so it is made once with the maps and not for each frame.
                depthShift = rp::planDepthShift(rp::depthShiftTable(tx, request.Kin.at<float>(0, 0)), maps.canvas.width,
                                                tx > 0.0f);
            } catch (const std::exception& e) {
                throw std::runtime_error(fmt::format("Failed to prepare rectification maps: {}", e.what()));
            }
            mapsValid = true;
            // A rebuild allows the distortion warning once more, and fresh maps contain no static
            // shift yet.
            distortionWarned = false;
            appliedShift = 0;
        }
        const std::uint16_t plane = config.staticDepthPlane;
        const float fx = source.getIntrinsicMatrix()[0][0];
        // A static plane gives one shift for the whole image; plane 0 means no static shift and
        // leaves RAW16 to the shift by depth in alignImage.
        const std::int32_t shift = plane == 0 ? 0 : rp::disparityShift(maps.newT.at<float>(0), fx, plane);
        // Only the difference to the shift already in the map is passed. Going from 0 to 5 passes
        // -5, then from 5 to 8 passes -3, and back to 0 passes 8, which restores the start without
        // a rebuild.
        if (shift != appliedShift) rp::shiftMap(maps.stage1X, static_cast<float>(appliedShift - shift));
        appliedPlane = plane;
        appliedShift = shift;
    }
    cachedAlignTo = target;
    cachedInput = source;
    done = true;

    // Remapped pixels come out undistorted, so results that carry pixels are labelled with the
    // target without its distortion.
    const ImgTransformation A0 = withoutDistortion(*target);
    const auto warnDistorted = [&](bool pixels) {
        // Warns once per set of maps, and only if the result contains pixels. The flag is set
        // without a logger too.
        if (pixels && !distortionWarned && distorted(*target)) {
            if (logger)
                logger->warn(
                    "The input connected to inputAlignTo is distorted. The aligned image / segmentation mask will still "
                    "be undistorted, meaning it won't be perfectly aligned.");
            distortionWarned = true;
        }
    };
    switch (type) {
        case DatatypeEnum::ImgFrame: {
            warnDistorted(true);
            auto frame = alignImage(*std::static_pointer_cast<ImgFrame>(input), false, interpolation);
            // The frame still has the metadata copied from the source, so its source size and
            // transformation are replaced by those of the target.
            const auto [sw, sh] = target->getSourceSize();
            frame->setSourceSize(static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh));
            frame->setTransformation(A0);
            return frame;
        }
        case DatatypeEnum::SegmentationMask: {
            warnDistorted(true);
            const auto mask = std::static_pointer_cast<SegmentationMask>(input);
            auto aligned = alignImage(mask->getFrame(), true, interpolation);
            // The result is a new message, so times, sequence number and labels are carried over
            // by hand; a field left out here would be lost.
            auto result = std::make_shared<SegmentationMask>();
            result->setMask(*aligned);
            result->setTimestamp(mask->getTimestamp());
            result->setTimestampDevice(mask->getTimestampDevice());
            result->setSequenceNum(mask->getSequenceNum());
            result->setTransformation(A0);
            result->setLabels(mask->getLabels());
            return result;
        }
        case DatatypeEnum::ImgDetections:
        case DatatypeEnum::SpatialImgDetections: {
            const auto alignDetections = [&](const auto& detections) -> std::shared_ptr<ADatatype> {
                const auto mask = detections->getSegmentationMask();
                warnDistorted(mask.has_value());
                // With a mask, the coordinates go to the undistorted target so that they agree
                // with the mask's pixels. Without one, they go to the real target, distortion
                // included.
                auto result = detections->transformTo(mask ? A0 : *target);
                if (mask) result->setSegmentationMask(*alignImage(*mask, true, interpolation));
                return result;
            };
            if (type == DatatypeEnum::ImgDetections)
                return alignDetections(std::static_pointer_cast<ImgDetections>(input));
            return alignDetections(std::static_pointer_cast<SpatialImgDetections>(input));
        }
        case DatatypeEnum::AprilTags:
            // No pixels are involved, so the coordinates can follow the distortion of the target.
            return std::static_pointer_cast<AprilTags>(input)->transformTo(*target);
        case DatatypeEnum::Tracklets:
            return std::static_pointer_cast<Tracklets>(input)->transformTo(*target);
        case DatatypeEnum::TransformableBuffer: {
            // A message that reports this type without being of the class falls through to the
            // error at the end.
            const auto buffer = std::dynamic_pointer_cast<TransformableBuffer>(input);
            if (buffer) return buffer->transformTo(*target);
            break;
        }
        default:
            break;
    }
    // Also reached by subclasses of TransformableBuffer that pass checkDatatype but have no case
    // above.
    throw std::runtime_error(fmt::format("Unsupported datatype for alignment: {}", static_cast<int>(type)));
}

}  // namespace tavk::impl
