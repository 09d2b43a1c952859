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
#include "tavk/utility/Matrix.hpp"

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
    if (type == DatatypeEnum::PointCloudData) throw std::runtime_error(POINT_CLOUD_ERROR);
    if (type != DatatypeEnum::ImgFrame && !isTransformable(type))
        throw std::runtime_error("Unsupported datatype on Align input");
}

cv::Mat distortionRow(const std::vector<float>& coefficients) {
    if (coefficients.empty()) return {};
    return cv::Mat(1, static_cast<int>(coefficients.size()), CV_32F, const_cast<float*>(coefficients.data())).clone();
}

std::shared_ptr<ImgFrame> makeFrameLike(const ImgFrame& source, int width, int height, float factor) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setMetadata(source);
    frame->setType(source.getType());
    frame->setSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    frame->setStride(static_cast<std::uint32_t>(ImgFrame::typeToBpp(source.getType()) * static_cast<float>(width)));
    frame->fb.p1Offset = frame->fb.p2Offset = frame->fb.p3Offset = 0;
    const double bytes = std::round(static_cast<double>(width) * height * factor);
    frame->setData(std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0));
    return frame;
}

ImgTransformation withoutDistortion(const ImgTransformation& t) {
    ImgTransformation copy = t;
    copy.setDistortionCoefficients(std::vector<float>(t.getDistortionCoefficients().size(), 0.0f));
    return copy;
}

bool distorted(const ImgTransformation& t) {
    const auto c = t.getDistortionCoefficients();
    return std::any_of(c.begin(), c.end(), [](float v) { return v != 0.0f; });
}

}  // namespace

int alignInterpolation(Interpolation interpolation, ImgFrame::Type type, bool mask) {
    const auto value = static_cast<std::int32_t>(interpolation);
    if (value < -1 || value > 2) throw std::invalid_argument("Unsupported Align interpolation");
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

std::shared_ptr<ImgFrame> AlignProcessor::alignImage(const ImgFrame& source, bool mask, Interpolation interpolation) {
    const auto factor = rp::payloadFactor(source.getType());
    if (!factor)
        throw std::runtime_error(
            fmt::format("Frame type '{}' is not supported in Align", static_cast<int>(source.getType())));
    if (static_cast<int>(source.getWidth()) != maps.inputSize.width ||
        static_cast<int>(source.getHeight()) != maps.inputSize.height)
        throw std::runtime_error(
            fmt::format("Input frame size {}x{} does not match the size {}x{} the rectification maps were computed for",
                        source.getWidth(), source.getHeight(), maps.inputSize.width, maps.inputSize.height));
    const int cvInterpolation = alignInterpolation(interpolation, source.getType(), mask);
    const cv::Scalar fill = mask ? cv::Scalar::all(255) : cv::Scalar::all(0);
    auto canvas = makeFrameLike(source, maps.canvas.width, maps.canvas.height, *factor);
    rp::remapFrame(source, *canvas, maps.stage1X, maps.stage1Y, cvInterpolation, fill);
    if (source.getType() == Type::RAW16 && appliedPlane == 0 && !maps.noTranslation) {
        cv::Mat view = canvas->getFrame();
        rp::applyDepthShift(view, depthTable, maps.newT.at<float>(0) > 0.0f).copyTo(view);
    }
    auto output = makeFrameLike(source, maps.outputSize.width, maps.outputSize.height, *factor);
    rp::remapFrame(*canvas, *output, maps.stage2X, maps.stage2Y, cvInterpolation, fill);
    return output;
}

std::shared_ptr<ADatatype> AlignProcessor::process(const std::shared_ptr<ADatatype>& input,
                                                   const std::shared_ptr<ADatatype>& alignTo,
                                                   const AlignConfig& config, Interpolation interpolation) {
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

    const bool changed = !done || !cachedAlignTo->isEqualTransformation(*target) ||
                         !cachedInput->isEqualTransformation(source);
    const bool imageLike = type == DatatypeEnum::ImgFrame || type == DatatypeEnum::SegmentationMask ||
                           type == DatatypeEnum::ImgDetections || type == DatatypeEnum::SpatialImgDetections;
    if (imageLike) {
        if (mapsValid && changed && logger)
            logger->info("Input or alignTo transformation changed, updating rectification maps.");
        if (!mapsValid || changed) {
            mapsValid = false;
            try {
                rp::ReprojectionRequest request;
                request.Kin = matrix::matrix3x3ToCvMat(source.getIntrinsicMatrix());
                request.Din = distortionRow(source.getDistortionCoefficients());
                request.Kto = matrix::matrix3x3ToCvMat(target->getIntrinsicMatrix());
                request.R = matrix::matrix3x3ToCvMat(source.getRotationMatrixTo(*target));
                const auto t = source.getTranslationVectorTo(*target, false, LengthUnit::MILLIMETER);
                request.T = (cv::Mat_<float>(3, 1) << t[0], t[1], t[2]);
                request.inputSize = cv::Size(static_cast<int>(source.getSize().first),
                                             static_cast<int>(source.getSize().second));
                request.outputSize = cv::Size(static_cast<int>(target->getSize().first),
                                              static_cast<int>(target->getSize().second));
                if (source.getSize().first > 1u << 20 || source.getSize().second > 1u << 20 ||
                    target->getSize().first > 1u << 20 || target->getSize().second > 1u << 20)
                    throw std::runtime_error("transformation size out of range");
                request.evenCanvas = true;
                maps = rp::prepareReprojection(request, logger);
                depthTable = rp::depthShiftTable(maps.newT.at<float>(0), request.Kin.at<float>(0, 0));
            } catch (const std::exception& e) {
                throw std::runtime_error(fmt::format("Failed to prepare rectification maps: {}", e.what()));
            }
            mapsValid = true;
            distortionWarned = false;
            appliedShift = 0;
        }
        const std::uint16_t plane = config.staticDepthPlane;
        const float fx = source.getIntrinsicMatrix()[0][0];
        const std::int32_t shift = plane == 0 ? 0 : rp::disparityShift(maps.newT.at<float>(0), fx, plane);
        if (shift != appliedShift) rp::shiftMap(maps.stage1X, static_cast<float>(appliedShift - shift));
        appliedPlane = plane;
        appliedShift = shift;
    }
    cachedAlignTo = target;
    cachedInput = source;
    done = true;

    const ImgTransformation A0 = withoutDistortion(*target);
    const auto warnDistorted = [&](bool pixels) {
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
            const auto [sw, sh] = target->getSourceSize();
            frame->setSourceSize(static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh));
            frame->setTransformation(A0);
            return frame;
        }
        case DatatypeEnum::SegmentationMask: {
            warnDistorted(true);
            const auto mask = std::static_pointer_cast<SegmentationMask>(input);
            auto aligned = alignImage(mask->getFrame(), true, interpolation);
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
                auto result = detections->transformTo(mask ? A0 : *target);
                if (mask) result->setSegmentationMask(*alignImage(*mask, true, interpolation));
                return result;
            };
            if (type == DatatypeEnum::ImgDetections)
                return alignDetections(std::static_pointer_cast<ImgDetections>(input));
            return alignDetections(std::static_pointer_cast<SpatialImgDetections>(input));
        }
        case DatatypeEnum::AprilTags:
            return std::static_pointer_cast<AprilTags>(input)->transformTo(*target);
        case DatatypeEnum::Tracklets:
            return std::static_pointer_cast<Tracklets>(input)->transformTo(*target);
        case DatatypeEnum::TransformableBuffer: {
            const auto buffer = std::dynamic_pointer_cast<TransformableBuffer>(input);
            if (buffer) return buffer->transformTo(*target);
            break;
        }
        default:
            break;
    }
    throw std::runtime_error(fmt::format("Unsupported datatype for alignment: {}", static_cast<int>(type)));
}

}  // namespace tavk::impl
