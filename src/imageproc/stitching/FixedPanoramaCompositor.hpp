#pragma once

#include "utility/InternalApi.hpp"
// Panoramas of inputs whose geometry no longer changes: one preparation builds remap tables,
// masks, the canvas and (blended) exposure gains, seams and a blender; each frame is then a
// resize, a remap per input and a blend or a masked copy.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/camera.hpp>

#include "tavk/common/CameraModel.hpp"
#include "tavk/properties/TrackingProperties.hpp"

namespace cv::detail {
class ExposureCompensator;
class Blender;
}  // namespace cv::detail

namespace tavk::utilities {

class TAVK_INTERNAL_API FixedPanoramaCompositor {
public:
    enum class Composition : std::int32_t {
        /// Exposure compensation, seams and multi-band blending.
        BLENDED = 0,
        /// Each warped input copied through its mask in input order; later inputs win.
        DIRECT = 1,
    };

    struct Config {
        CameraModel cameraModel = CameraModel::Equirectangular;
        StitchingProperties::SeamFinder seamFinder = StitchingProperties::SeamFinder::GRAPH_CUT_COLOR;
        /// Upper bound of a composed input in megapixels; 0 or less keeps full resolution.
        double composeMegapixels = -1.0;
        /// Working size of seam and exposure estimation; 0 or less works on the full canvas.
        double seamMegapixels = 0.1;
        Composition composition = Composition::BLENDED;
    };

    struct Source {
        cv::Size inputSize;
        cv::Size scaledSize;
        cv::Point corner;
        cv::Size warpedSize;
        cv::Mat map1;
        cv::Mat map2;
        cv::Mat warpedMask;
        cv::Mat compositeMask;
        /// Blended: the exposure gain of each warped pixel (CV_32FC1), fixed at preparation;
        /// empty where the compensator applies its own.
        cv::Mat gains;
    };

    FixedPanoramaCompositor();
    ~FixedPanoramaCompositor();
    FixedPanoramaCompositor(const FixedPanoramaCompositor&) = delete;
    FixedPanoramaCompositor& operator=(const FixedPanoramaCompositor&) = delete;

    void setConfig(const Config& value);
    const Config& getConfig() const { return config; }
    void reset();
    /// `registrationScale` is the scale of the images the cameras were estimated on (1.0 for
    /// cameras of full-resolution images).
    void prepare(const std::vector<cv::Mat>& images, const std::vector<cv::detail::CameraParams>& cameras,
                 double registrationScale);
    cv::Mat compose(const std::vector<cv::Mat>& images);
    /// Canvas-sized, 255 where input `index` supplies the panorama.
    cv::Mat getSourceMask(std::size_t index) const;
    cv::Rect getCanvas() const;
    cv::Size getCanvasSize() const;
    double getWarperScale() const;
    double getComposeScale() const { return composeScale; }
    bool isPrepared() const { return prepared; }
    const std::vector<Source>& getSources() const { return sources; }

private:
    void checkInputs(const std::vector<cv::Mat>& images) const;
    /// Input `i` resized (into `scaled`, when its scale is not 1) and warped into `warped`.
    void warpInto(std::size_t i, const cv::Mat& image, cv::Mat& scaled, cv::Mat& warped) const;
    std::vector<cv::Mat> warp(const std::vector<cv::Mat>& images) const;
    void prepareCompositing(const std::vector<cv::Mat>& warped);
    void requirePrepared() const;

    Config config;
    bool prepared = false;
    double composeScale = 1.0;
    double warperScale = 0.0;
    cv::Rect canvas;
    std::vector<Source> sources;
    cv::Ptr<cv::detail::ExposureCompensator> compensator;
    cv::Ptr<cv::detail::Blender> blender;
    /// A blended frame's working images, kept for the next frame of the same sizes.
    struct FrameBuffers {
        cv::Mat scaled, warped, widened;
    } frame;
};

/// Median of the focal lengths: the middle one, or the mean of the two middle ones.
TAVK_INTERNAL_API double medianFocal(const std::vector<cv::detail::CameraParams>& cameras);

}  // namespace tavk::utilities
