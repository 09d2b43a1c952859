#pragma once

#include "utility/InternalApi.hpp"
// The Stitching node's host state: what it keeps from one synchronized group to the next, the
// registration from image content (continuous or best-of-N), the cameras made from the inputs'
// calibration, and the transformations that describe the stitched images.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/stitching.hpp>

#include "imageproc/stitching/FixedPanoramaCompositor.hpp"
#include "imageproc/stitching/PlanarStitcher.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/node/Stitching.hpp"

namespace spdlog {
class logger;
}

namespace tavk::node {

class TAVK_INTERNAL_API Stitching::Impl {
public:
    struct PanoramaGeometry {
        cv::Rect roi;
        double scale = 0.0;
    };

    struct RegistrationCandidate {
        RegistrationCandidate(double score, std::vector<cv::detail::CameraParams> cameras);
        double score;
        std::vector<cv::detail::CameraParams> cameras;
        /// Per camera: focal, aspect, ppx, ppy, R row-major, t; compared when scores tie.
        std::vector<double> parameters;

        /// A higher score wins; on equal scores the lexicographically smaller parameters. A NaN
        /// score never replaces the best.
        bool replaces(const std::optional<RegistrationCandidate>& best) const;
    };

    /// Scores a registration: the sum over matched pairs of inliers times confidence.
    class ScoringFeaturesMatcher : public cv::detail::FeaturesMatcher {
    public:
        explicit ScoringFeaturesMatcher(cv::Ptr<cv::detail::FeaturesMatcher> wrapped);
        ~ScoringFeaturesMatcher() override;
        void collectGarbage() override;
        void resetScore();
        double getScore();
        using cv::detail::FeaturesMatcher::operator();

    protected:
        void match(const cv::detail::ImageFeatures& features1, const cv::detail::ImageFeatures& features2,
                   cv::detail::MatchesInfo& matchesInfo) override;

    private:
        cv::Ptr<cv::detail::FeaturesMatcher> matcher;
        std::mutex mutex;
        double score = 0.0;
    };

    /// What one image-content group yields: nothing (dropped quietly) or a stitcher status,
    /// with the panorama and its transformation when the status is OK.
    struct Registered {
        cv::Stitcher::Status status = cv::Stitcher::OK;
        cv::Mat panorama;
        ImgTransformation transformation;
    };

    cv::Ptr<cv::Stitcher> stitcher;
    std::shared_ptr<ScoringFeaturesMatcher> matcher;
    std::optional<RegistrationCandidate> bestCandidate;
    std::uint32_t candidateCount = 0;
    bool registrationWarned = false;
    bool compositionFixed = false;
    utilities::FixedPanoramaCompositor compositor;
    std::vector<ImgTransformation> preparedInputs;
    ImgTransformation transformation;
    utilities::PlanarStitcher planar;

    Impl();
    void reset();

    void createPanoramaStitcher(const cv::Size& blenderSize, const StitchingProperties& settings);
    PanoramaGeometry panoramaGeometry(const std::vector<cv::Mat>& images,
                                      const std::vector<cv::detail::CameraParams>& cameras, double registrationScale,
                                      const StitchingProperties& settings) const;
    void prepareFixedPanorama(const std::vector<cv::Mat>& images, const std::vector<cv::detail::CameraParams>& cameras,
                              double registrationScale, utilities::FixedPanoramaCompositor::Composition composition,
                              const StitchingProperties& settings, const Extrinsics& extrinsics);
    ImgTransformation viewTransformation() const;

    std::vector<cv::detail::CameraParams> camerasFromInputCalibration(const std::vector<ImgTransformation>& inputs) const;
    void validateInputCalibrationOrigins(const std::vector<ImgTransformation>& inputs) const;
    void validatePreparedInputCalibration(const std::vector<ImgTransformation>& inputs) const;

    /// Continuous mode: registers the group anew (dropping inputs that do not match) and
    /// composes it. `reportPending` is cleared when this group reported a failure.
    std::optional<Registered> registerContinuously(std::vector<cv::Mat> images,
                                                   const std::vector<ImgTransformation>& inputs,
                                                   const StitchingProperties& settings, bool& reportPending,
                                                   spdlog::logger* logger);
    /// Best-of-N before the composition is fixed: counts a candidate; on the N-th fixes the
    /// composition and composes the group.
    std::optional<Registered> registerBestOfN(const std::vector<cv::Mat>& images,
                                              const std::vector<ImgTransformation>& inputs,
                                              const StitchingProperties& settings, spdlog::logger* logger);
    void reportRegistrationFailure(const std::string& reason, spdlog::logger* logger);

private:
    std::optional<Registered> composeRegistered(const std::vector<cv::Mat>& images,
                                                const std::vector<ImgTransformation>& inputs, std::size_t firstIndex,
                                                const StitchingProperties& settings, spdlog::logger* logger);
};

/// Whether a panorama of this geometry fits the configured maximum and the canvas limit; logs
/// the rejection at debug level otherwise (`kind` is "" or "calibrated ").
TAVK_INTERNAL_API bool acceptPanoramaSize(const cv::Rect& roi, const StitchingProperties& settings, const char* kind,
                        spdlog::logger* logger);

/// Rotates cylindrical cameras so that their mean Y axis becomes (0, 1, 0); returns the rotation.
TAVK_INTERNAL_API cv::Matx33d levelCameras(std::vector<cv::detail::CameraParams>& cameras);
TAVK_INTERNAL_API Extrinsics calibratedPanoramaExtrinsics(const std::vector<ImgTransformation>& inputs, const cv::Matx33d& levelling);
/// Every coefficient finite and at most 1e-6 in magnitude.
TAVK_INTERNAL_API bool hasNoDistortion(const ImgTransformation& transformation);
TAVK_INTERNAL_API std::string describeStitcherStatus(int status);
TAVK_INTERNAL_API Extrinsics registeredPanoramaExtrinsics(const cv::detail::CameraParams& camera, const ImgTransformation& input);
TAVK_INTERNAL_API ImgTransformation panoramaTransformation(const cv::Rect& roi, double scale, CameraModel model,
                                         const Extrinsics& extrinsics);

}  // namespace tavk::node
