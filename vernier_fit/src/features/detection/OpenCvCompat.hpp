#pragma once

#include "core/InternalApi.hpp"

// The OpenCV calls whose form depends on the installed release, in one place. Written for
// OpenCV 4.6 (SIFT in features2d, ChArUco through the contrib aruco functions); the newer
// detector classes can replace the bodies under a version test.

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "features/storage/FeatureParameters.hpp"

namespace cv::aruco {
class Dictionary;
}

namespace vrnf::compat {

/// A SIFT detector that gives 32-bit float descriptors (the five-argument factory; the form
/// with a descriptor-type flag gives 8-bit ones in some releases).
VRNF_INTERNAL_API cv::Ptr<cv::Feature2D> createFloatSift(const DetectAndComputeSIFTParameters& parameters);

/// Resets the calling thread's OpenCV generator, which the FLANN index draws from, so that
/// matching the same descriptors gives the same matches.
VRNF_INTERNAL_API void resetThreadRandomGenerator();

/// What one ChArUco board detection yields, in OpenCV's element types.
struct VRNF_INTERNAL_API CharucoDetection {
    std::vector<int> markerIds;
    std::vector<std::vector<cv::Point2f>> markerCorners;
    std::vector<int> charucoIds;
    std::vector<cv::Point2f> charucoCorners;
    /// The board's chessboard corners, indexed by ChArUco corner id.
    std::vector<cv::Point3f> chessboardCorners;
};

/// Markers with the default detector settings (no corner refinement, no marker refinement),
/// then corners interpolated without camera model, at least 2 adjacent markers per corner.
VRNF_INTERNAL_API CharucoDetection detectCharucoBoard(const cv::Mat& grey, const CharucoBoardParameters& board,
                                    const cv::aruco::Dictionary& dictionary);

/// Markers of one dictionary with the marker-detection settings: sub-pixel corner refinement
/// (window 5, 30 iterations, accuracy 0.1), thresholds 3 to 23 in steps of 10, constant 7, and
/// OpenCV's defaults otherwise. Rejected candidates are not collected.
VRNF_INTERNAL_API void detectArucoMarkers(const cv::Mat& grey, const cv::aruco::Dictionary& dictionary,
                        std::vector<std::vector<cv::Point2f>>& corners, std::vector<int>& ids);

/// The board drawn as an image of `size` pixels with `margin` white pixels around it.
VRNF_INTERNAL_API cv::Mat drawCharucoBoard(const CharucoBoardParameters& board, const cv::aruco::Dictionary& dictionary,
                         cv::Size size, int margin);

}  // namespace vrnf::compat
