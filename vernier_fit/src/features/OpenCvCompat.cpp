#include "features/OpenCvCompat.hpp"

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/core/version.hpp>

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
                                           cv::makePtr<cv::aruco::Dictionary>(dictionary));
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
    }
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
