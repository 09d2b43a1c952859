/*
 * Turns the stitching settings into OpenCV components: a warper for a camera model, a seam finder
 * for a setting, and a blender sized to the canvas. The functions share no state and can be called
 * in any order, and each call returns a new object. An unsupported camera model throws, while an
 * unknown seam setting gets a fallback.
 */
#include "imageproc/stitching/StitchingComponents.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/math/MatrixMath.hpp"

namespace tavk::utilities::stitching {

cv::Ptr<cv::WarperCreator> createWarper(CameraModel model) {
    switch (model) {
        case CameraModel::Perspective:
            return cv::makePtr<cv::PlaneWarper>();
        case CameraModel::Equirectangular:
            return cv::makePtr<cv::SphericalWarper>();
        case CameraModel::Cylindrical:
            return cv::makePtr<cv::CylindricalWarper>();
        default:
            throw std::invalid_argument(std::string("Stitching cannot warp onto the ") + impl::mat::modelName(model) +
                                        " camera model");
    }
}

cv::Ptr<cv::detail::SeamFinder> createSeamFinder(StitchingProperties::SeamFinder seamFinder) {
    using SF = StitchingProperties::SeamFinder;
    using GC = cv::detail::GraphCutSeamFinderBase;
    switch (seamFinder) {
        case SF::NONE:
            return cv::makePtr<cv::detail::NoSeamFinder>();
        case SF::VORONOI:
            return cv::makePtr<cv::detail::VoronoiSeamFinder>();
        case SF::DP_COLOR:
            return cv::makePtr<cv::detail::DpSeamFinder>(cv::detail::DpSeamFinder::COLOR);
        case SF::DP_COLOR_GRAD:
            return cv::makePtr<cv::detail::DpSeamFinder>(cv::detail::DpSeamFinder::COLOR_GRAD);
        case SF::GRAPH_CUT_COLOR_GRAD:
            // Both graph-cut cases pass the same terminal cost and bad-region penalty, so they
            // differ only in whether gradients enter the cost.
            return cv::makePtr<cv::detail::GraphCutSeamFinder>(GC::COST_COLOR_GRAD, 10000.0f, 1000.0f);
        case SF::GRAPH_CUT_COLOR:
        default:
            return cv::makePtr<cv::detail::GraphCutSeamFinder>(GC::COST_COLOR, 10000.0f, 1000.0f);
    }
}

cv::Ptr<cv::detail::Blender> createBlender(const cv::Size& canvas) {
    // Taken in 64 bits: the same value as a 32-bit product for every canvas we allocate, and no
    // overflow for one we would refuse.
    const auto area = static_cast<float>(static_cast<std::int64_t>(canvas.width) * canvas.height);
    // Five percent of the side of a square with the canvas's area.
    const float blendWidth = std::sqrt(area) * 5.0f / 100.0f;
    // Below 400 pixels of area the width is under 1. The negated test also catches the NaN that a
    // negative area gives.
    if (!(blendWidth >= 1.0f)) return cv::detail::Blender::createDefault(cv::detail::Blender::NO, false);
    auto blender = cv::makePtr<cv::detail::MultiBandBlender>(false, 5, CV_32F);
    // A 1920x1080 canvas gives width 72, whose log2 is about 6.17, so 6 bands. Widths up to 2
    // would give 0 or less, hence the floor of 1.
    const double bands = std::ceil(std::log(static_cast<double>(blendWidth)) / std::log(2.0)) - 1.0;
    blender->setNumBands(std::max(1, static_cast<int>(bands)));
    return blender;
}

}  // namespace tavk::utilities::stitching
