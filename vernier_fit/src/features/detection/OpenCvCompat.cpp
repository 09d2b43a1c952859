#include "features/detection/OpenCvCompat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>

namespace vrnf::compat {

cv::Ptr<cv::Feature2D> createFloatSift(const DetectAndComputeSIFTParameters& parameters) {
    return cv::SIFT::create(parameters.nfeatures, parameters.nOctaveLayers, parameters.contrastThreshold,
                            parameters.edgeThreshold, parameters.sigma);
}

void resetThreadRandomGenerator() { cv::theRNG().state = 0xFFFFFFFFu; }

namespace {
cv::Ptr<cv::aruco::CharucoBoard> makeBoard(const CharucoBoardParameters& board,
                                           const cv::aruco::Dictionary& dictionary) {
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
        cv::aruco::interpolateCornersCharuco(detection.markerCorners, detection.markerIds, grey, charucoBoard,
                                             detection.charucoCorners, detection.charucoIds, cv::noArray(),
                                             cv::noArray(), 2);
        refineCorners(grey, detection.charucoCorners);
    }
    detection.chessboardCorners = charucoBoard->chessboardCorners;
    return detection;
}

void detectArucoMarkers(const cv::Mat& grey, const cv::aruco::Dictionary& dictionary,
                        std::vector<std::vector<cv::Point2f>>& corners, std::vector<int>& ids) {
    // OpenCV 4.6 has no detector class: the settings go field by field into the parameters of
    // the free function. Its parameters lack minGroupDistance and relativeCornerRefinmentWinSize;
    // the values asked for (0.21 and 0.3) are the newer releases' defaults. The newer refine
    // parameters (repetition distance 10, correction rate 3, all corner orders) belong to
    // refineDetectedMarkers, which marker detection alone does not run.
    const cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
    parameters->adaptiveThreshWinSizeMin = 3;
    parameters->adaptiveThreshWinSizeMax = 23;
    parameters->adaptiveThreshWinSizeStep = 10;
    parameters->adaptiveThreshConstant = 7;
    parameters->minMarkerPerimeterRate = 0.03;
    parameters->maxMarkerPerimeterRate = 4.0;
    parameters->polygonalApproxAccuracyRate = 0.03;
    parameters->minCornerDistanceRate = 0.05;
    parameters->minDistanceToBorder = 3;
    parameters->minMarkerDistanceRate = 0.125;
    parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
    parameters->cornerRefinementWinSize = 5;
    parameters->cornerRefinementMaxIterations = 30;
    parameters->cornerRefinementMinAccuracy = 0.1;
    parameters->markerBorderBits = 1;
    parameters->perspectiveRemovePixelPerCell = 4;
    parameters->perspectiveRemoveIgnoredMarginPerCell = 0.13;
    parameters->maxErroneousBitsInBorderRate = 0.35;
    parameters->minOtsuStdDev = 5.0;
    parameters->errorCorrectionRate = 0.6;
    parameters->aprilTagQuadDecimate = 0.0f;
    parameters->aprilTagQuadSigma = 0.0f;
    parameters->aprilTagMinClusterPixels = 5;
    parameters->aprilTagMaxNmaxima = 10;
    parameters->aprilTagCriticalRad = static_cast<float>(10 * CV_PI / 180);
    parameters->aprilTagMaxLineFitMse = 10.0f;
    parameters->aprilTagMinWhiteBlackDiff = 5;
    parameters->aprilTagDeglitch = 0;
    parameters->detectInvertedMarker = false;
    parameters->useAruco3Detection = false;
    parameters->minSideLengthCanonicalImg = 32;
    const cv::Ptr<cv::aruco::Dictionary> shared(new cv::aruco::Dictionary(dictionary));
    cv::aruco::detectMarkers(grey, shared, corners, ids, parameters);
}

cv::Mat drawCharucoBoard(const CharucoBoardParameters& board, const cv::aruco::Dictionary& dictionary,
                         cv::Size size, int margin) {
    cv::Mat image;
    makeBoard(board, dictionary)->draw(size, image, margin, 1);
    return image;
}

}  // namespace vrnf::compat
