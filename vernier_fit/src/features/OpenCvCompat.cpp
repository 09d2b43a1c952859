/*
 * Wraps the OpenCV calls for SIFT, the random generator and ChArUco boards, so that callers deal
 * in plain parameter structs and a result struct. Detection and drawing build their board through
 * the same helper, so equal parameters describe the same board in both. Detection runs in a fixed
 * order: markers, corners interpolated from them, then refinement of those corners.
 */
#include "features/OpenCvCompat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>

namespace vrnf::compat {

// This overload yields CV_32F descriptors, the depth for which the SIFT matching picks FLANN.
cv::Ptr<cv::Feature2D> createFloatSift(const DetectAndComputeSIFTParameters& parameters) {
    return cv::SIFT::create(parameters.nfeatures, parameters.nOctaveLayers, parameters.contrastThreshold,
                            parameters.edgeThreshold, parameters.sigma);
}

// cv::theRNG() is per thread, so the reset reaches just the calling thread.
void resetThreadRandomGenerator() { cv::theRNG().state = 0xFFFFFFFFu; }

namespace {
cv::Ptr<cv::aruco::CharucoBoard> makeBoard(const CharucoBoardParameters& board,
                                           const cv::aruco::Dictionary& dictionary) {
    // The board keeps a pointer to its dictionary, hence the heap copy. OpenCV asserts on the
    // sizes: zero lengths, or a marker not smaller than its square, throw cv::Exception.
    return cv::aruco::CharucoBoard::create(board.squaresX, board.squaresY, board.squareLength, board.markerLength,
                                           cv::Ptr<cv::aruco::Dictionary>(new cv::aruco::Dictionary(dictionary)));
}
// OpenCV 4.6's interpolation leaves the corners half a pixel off the saddle points (its
// refinement stops near the marker-based estimate). A final sub-pixel pass on the saddles,
// with a window well inside the smallest square seen, puts them where they are.
void refineCorners(const cv::Mat& grey, std::vector<cv::Point2f>& corners) {
    if(corners.empty()) return;
    double closest = std::numeric_limits<double>::infinity();
    for(std::size_t i = 0; i < corners.size(); ++i)
        for(std::size_t j = i + 1; j < corners.size(); ++j) closest = std::min(closest, cv::norm(corners[i] - corners[j]));
    // Half the window side: corners 18 pixels apart give 18 / 5 = 3.6, cut to 3, so a 7 by 7
    // window; 40 apart gives 8, capped at 6. A lone corner has no distance, and casting infinity
    // to int would be undefined, so it gets 3.
    const int half = corners.size() < 2 ? 3 : std::clamp(static_cast<int>(closest / 5.0), 2, 6);
    cv::cornerSubPix(grey, corners, cv::Size(half, half), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 0.001));
}

}  // namespace

CharucoDetection detectCharucoBoard(const cv::Mat& grey, const CharucoBoardParameters& board,
                                    const cv::aruco::Dictionary& dictionary) {
    CharucoDetection detection;
    const cv::Ptr<cv::aruco::CharucoBoard> charucoBoard = makeBoard(board, dictionary);
    const cv::Ptr<cv::aruco::DetectorParameters> detectorParameters = cv::aruco::DetectorParameters::create();
    cv::aruco::detectMarkers(grey, charucoBoard->dictionary, detection.markerCorners, detection.markerIds,
                             detectorParameters);
    if(!detection.markerIds.empty()) {
        // The closing 2 asks for both markers next to a corner to be found before that corner is
        // reported.
        cv::aruco::interpolateCornersCharuco(detection.markerCorners, detection.markerIds, grey, charucoBoard,
                                             detection.charucoCorners, detection.charucoIds, cv::noArray(),
                                             cv::noArray(), 2);
        refineCorners(grey, detection.charucoCorners);
    }
    // Filled even when nothing was detected; corner ids index this list.
    detection.chessboardCorners = charucoBoard->chessboardCorners;
    return detection;
}

cv::Mat drawCharucoBoard(const CharucoBoardParameters& board, const cv::aruco::Dictionary& dictionary,
                         cv::Size size, int margin) {
    cv::Mat image;
    makeBoard(board, dictionary)->draw(size, image, margin, 1);
    return image;
}

}  // namespace vrnf::compat
