// ChArUco boards drawn with OpenCV onto planes of a rendered scene: corners against the
// renderer's truth, pairing by id, and the dictionary lookup.
#include <gtest/gtest.h>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>

#include "FeatureTestSupport.hpp"
#include "features/detection/ArucoDictionary.hpp"
#include "features/detection/CharucoProcesses.hpp"

namespace vrnf {
namespace {

namespace scene = test::scene;

// Renders a ChArUco board into a synthetic world, photographs it with a known camera and runs the
// detection processes on the image. boardScene places the board, boardCamera supplies the lens,
// and detect runs one process to its end and hands it back so that its result fields can be read.
// Detected corners are compared with projected truth, fed to OpenCV's calibration and paired
// across two views, and the id matching is also tried on hand-made descriptors. kDictionary and
// kBoard describe one board to the renderer and to the detector, so they must change together.
constexpr int kDictionary = static_cast<int>(ArucoDictionary::DICT_5X5_100);
// 7 by 5 squares of 6 cm carry 4.5 cm markers and leave 6 by 4 = 24 inner corners, ids 0 to 23.
// boardScene and the calibration test repeat these sizes as literals, so a new board has to be
// entered there too.
const CharucoBoardParameters kBoard{7, 5, 0.06f, 0.045f, ArucoDictionary::DICT_5X5_100};

scene::Camera boardCamera(cv::Size size) {
    scene::Camera camera;
    camera.size = size;
    // The focal length follows the width, which keeps the field of view equal at both test sizes:
    // 1088 px at 1280 wide and 544 px at 640 wide.
    const double f = 0.85 * size.width;
    camera.cameraMatrix = cv::Matx33d(f, 0, size.width / 2.0 - 0.3, 0, f, size.height / 2.0 + 0.2, 0, 0, 1);
    camera.distortion = {-0.08, 0.02, 0.0004, -0.0002, 0.0};
    return camera;
}

// A board about 0.7 m away, turned by `yaw` about the vertical axis.
struct BoardScene {
    scene::SyntheticScene world;
    scene::PlacedBoard board;
};

BoardScene boardScene(double yaw, double pitch, cv::Vec3d centre) {
    BoardScene built;
    // A unit vector in the horizontal x-z plane; a yaw of 0 gives (1, 0, 0), a board facing the
    // camera.
    const cv::Vec3d right(std::cos(yaw), 0, std::sin(yaw));
    // Tilted by `pitch`, kept square to `right` so the board stays a rigid rectangle.
    const cv::Vec3d tilted(0, std::cos(pitch), std::sin(pitch));
    // The part along `right` is sin(pitch) * sin(yaw), so this step changes the vector only when
    // both angles are non-zero. Normalizing restores unit length, without which the squares would
    // be drawn shorter than 6 cm.
    const cv::Vec3d down = cv::normalize(tilted - right * tilted.dot(right));
    // Steps back half the board, 3.5 squares (0.21 m) and 2.5 squares (0.15 m), so that `centre`
    // is the middle of the board and not its first corner.
    const cv::Vec3d origin = centre - right * (3.5 * 0.06) - down * (2.5 * 0.06);
    built.board = built.world.addCharucoBoard(7, 5, 0.06, 0.045, kDictionary, origin, right, down);
    // A textured backdrop at z = 3, behind the boards, whose centres lie between 0.55 and 0.8.
    built.world.addPlane({{-5, -5, 3}, {10, 0, 0}, {0, 10, 0}, scene::SyntheticScene::noiseTexture({800, 800}, 3)});
    return built;
}

std::unique_ptr<DetectCharucoBoardProcess> detect(const cv::Mat& image) {
    auto process = test::makeFactory()->createDetectCharucoBoard(image, kBoard);
    process->runAndWait();
    return process;
}

TEST(ArucoDictionary, LookupTable) {
    const cv::aruco::Dictionary april = getArucoDictionary(ArucoDictionary::DICT_APRILTAG_36h11);
    const cv::Ptr<cv::aruco::Dictionary> expected = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
    EXPECT_EQ(april.markerSize, expected->markerSize);
    // The largest byte difference must be zero, so two tables of equal marker size but different
    // codes would still be told apart.
    EXPECT_EQ(cv::norm(april.bytesList, expected->bytesList, cv::NORM_INF), 0.0);
    EXPECT_EQ(getArucoDictionary(ArucoDictionary::DICT_4X4_50).markerSize, 4);
    // A cast can put any integer into the enum, so the lookup has to refuse values above and below
    // its entries instead of returning some dictionary.
    for(const int unsupported : {21, -1}) {
        try {
            getArucoDictionary(static_cast<ArucoDictionary>(unsupported));
            ADD_FAILURE() << unsupported;
        } catch(const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unsupported ArucoDictionary value");
        }
    }
}

TEST(CharucoDetection, CornersMatchTheRenderedTruthInColourAndGrey) {
    const BoardScene built = boardScene(0.35, -0.2, {0.05, 0.02, 0.7});
    const scene::Camera camera = boardCamera({1280, 800});
    const cv::Mat grey = built.world.render(camera, 2);
    // Tint the image so the colour path converts real colour to grey.
    std::vector<cv::Mat> channels{grey * 0.8 + 20, grey.clone(), grey * 0.9 + 10};
    cv::Mat colour;
    cv::merge(channels, colour);
    // The tint shifts the grey levels: 50 becomes blue 60, green 50 and red 55, which converts to
    // about 53. The colour run therefore needs this converted image as its reference and not the
    // original grey one.
    cv::Mat colourAsGrey;
    cv::cvtColor(colour, colourAsGrey, cv::COLOR_BGR2GRAY);

    const auto fromGrey = detect(grey);
    // At least 20 of the 24 inner corners. The assertion stops the test here, since the loop below
    // would pass without checking anything on an empty result.
    ASSERT_GE(fromGrey->charucoIds.size(), 20u);
    EXPECT_EQ(fromGrey->charucoIds.size(), fromGrey->charucoCorners.size());
    EXPECT_EQ(fromGrey->charucoIds.size(), fromGrey->objectPoints.size());
    EXPECT_FALSE(fromGrey->markerIds.empty());
    double worst = 0;
    for(std::size_t i = 0; i < fromGrey->charucoIds.size(); ++i) {
        // Ids, corners and object points are parallel lists, so one index addresses all three, and
        // the id selects the true corner to project.
        const cv::Point2d truth = built.world.project(camera, built.board.cornersById.at(fromGrey->charucoIds[i]));
        worst = std::max(worst, cv::norm(cv::Point2d(fromGrey->charucoCorners[i]) - truth));
        const int id = fromGrey->charucoIds[i];
        // Ids run along rows of six inner corners, and the first corner lies one square in from
        // the board's edge. Id 8 gives x = 0.06 * (2 + 1) = 0.18 and y = 0.06 * (1 + 1) = 0.12.
        EXPECT_FLOAT_EQ(fromGrey->objectPoints[i].x, 0.06f * (id % 6 + 1));
        EXPECT_FLOAT_EQ(fromGrey->objectPoints[i].y, 0.06f * (id / 6 + 1));
    }
    EXPECT_LT(worst, 0.2) << "largest corner error in pixels";

    const auto fromColour = detect(colour);
    const auto fromConverted = detect(colourAsGrey);
    // Exact equality holds only if the process turns colour into the same grey pixels as cvtColor
    // does with BGR order.
    EXPECT_EQ(fromColour->charucoIds, fromConverted->charucoIds);
    EXPECT_EQ(fromColour->charucoCorners, fromConverted->charucoCorners);
    EXPECT_GE(fromColour->charucoIds.size(), 20u);

    // An image of pure noise has to end in empty lists, not in an exception or in stray corners.
    const auto nothing = detect(scene::SyntheticScene::noiseTexture({640, 400}, 5));
    EXPECT_TRUE(nothing->charucoIds.empty() && nothing->charucoCorners.empty() && nothing->objectPoints.empty());
}

TEST(CharucoDetection, CalibrationFromDetectedCornersRecoversTheIntrinsics) {
    const scene::Camera camera = boardCamera({640, 400});
    std::vector<cv::Mat> cornerSets;
    std::vector<cv::Mat> idSets;
    const cv::Ptr<cv::aruco::CharucoBoard> board = cv::aruco::CharucoBoard::create(
        7, 5, 0.06f, 0.045f, cv::aruco::getPredefinedDictionary(kDictionary));
    // The tilted views are needed because a board seen only face-on cannot separate focal length
    // from distance.
    const std::vector<std::tuple<double, double, cv::Vec3d>> poses{
        {0.0, 0.0, {0, 0, 0.6}}, {0.5, 0.1, {0.05, 0, 0.65}}, {-0.5, -0.2, {-0.05, 0.02, 0.6}},
        {0.2, 0.5, {0, -0.03, 0.7}}, {-0.3, -0.5, {0.03, 0.04, 0.55}}, {0.6, -0.3, {-0.08, 0.05, 0.8}}};
    for(const auto& [yaw, pitch, centre] : poses) {
        const BoardScene built = boardScene(yaw, pitch, centre);
        const auto found = detect(built.world.render(camera, 2));
        ASSERT_GE(found->charucoIds.size(), 8u);
        // `true` copies the data. Without it the Mat would point into vectors owned by `found`,
        // which is destroyed at the end of each round.
        cornerSets.push_back(cv::Mat(found->charucoCorners, true));
        idSets.push_back(cv::Mat(found->charucoIds, true));
    }
    cv::Mat k, d;
    // k3 is held at zero, in line with the rendering camera, whose last distortion value is 0.
    const double rms = cv::aruco::calibrateCameraCharuco(cornerSets, idSets, board, camera.size, k, d, cv::noArray(),
                                                         cv::noArray(), cv::CALIB_FIX_K3);
    EXPECT_LT(rms, 0.2);
    // One percent of the 544 px focal length allows about 5.4 px of error.
    EXPECT_NEAR(k.at<double>(0, 0), camera.cameraMatrix(0, 0), 0.01 * camera.cameraMatrix(0, 0));
    EXPECT_NEAR(k.at<double>(1, 1), camera.cameraMatrix(1, 1), 0.01 * camera.cameraMatrix(1, 1));
    EXPECT_NEAR(k.at<double>(0, 2), camera.cameraMatrix(0, 2), 3.0);
    EXPECT_NEAR(k.at<double>(1, 2), camera.cameraMatrix(1, 2), 3.0);
}

TEST(CharucoPair, MatchesByIdAndReportsMissingBoards) {
    const BoardScene built = boardScene(0.2, 0.1, {0.0, 0.0, 0.7});
    const scene::Camera left = boardCamera({640, 400});
    scene::Camera right = left;
    // The second camera differs only by a 7.5 cm shift, so both views show the same board.
    right.tvec = cv::Vec3d(-0.075, 0, 0);
    const auto factory = test::makeFactory();
    auto pair = factory->createDetectCharucoPair(built.world.render(left, 2), built.world.render(right, 2), kBoard);
    pair->runAndWait();
    EXPECT_EQ(pair->code, 0u);
    const auto& corners1 = *pair->features1->descriptors->charuco;
    const auto& corners2 = *pair->features2->descriptors->charuco;
    const auto& list1 = *pair->matches->indices1->charuco;
    const auto& list2 = *pair->matches->indices2->charuco;
    ASSERT_GE(list1.size(), 15u);
    // The two lists are parallel: entry i of each is an index into its own side's corners, and
    // both must lead to the same id.
    for(std::size_t i = 0; i < list1.size(); ++i) EXPECT_EQ(corners1[list1[i]].id, corners2[list2[i]].id);
    EXPECT_TRUE(pair->matches->indices1->sift->empty());

    auto lonely = factory->createDetectCharucoPair(built.world.render(left, 1),
                                                   scene::SyntheticScene::noiseTexture({640, 400}, 9), kBoard);
    lonely->runAndWait();
    // A board absent from one view is reported in `code`, while `status.code` stays 0 and an empty
    // match storage is still there to read.
    EXPECT_EQ(lonely->code, 0xEA000u);
    EXPECT_EQ(lonely->status.code, 0u);
    EXPECT_EQ(lonely->matches->indices1->totalSize(), 0u);

    auto badDictionary = factory->createDetectCharucoPair(
        cv::Mat::zeros(40, 40, CV_8U), cv::Mat::zeros(40, 40, CV_8U),
        CharucoBoardParameters{5, 4, 0.04f, 0.03f, static_cast<ArucoDictionary>(21)});
    EXPECT_THROW(badDictionary->runAndWait(), std::invalid_argument);
    // The match storage is present even after the run has thrown, so a reader may still
    // dereference it.
    EXPECT_NE(badDictionary->matches, nullptr);
}

TEST(CharucoPair, DuplicateIds) {
    const auto withIds = [](std::vector<int> ids) {
        auto descriptors = std::make_shared<std::vector<CharucoDescriptor>>();
        // Each descriptor gets the same default point, so only the ids can decide the pairing.
        for(const int id : ids) descriptors->emplace_back(cv::Point3d(), id);
        auto features = std::make_shared<FeatureStorage>();
        features->setCharucoFeatures(descriptors, nullptr);
        return std::shared_ptr<const FeatureStorage>(features);
    };
    // The pairs are (1,0), (2,1) and (2,2), in the order of the second list. For the repeated id 3
    // the first side offers its last index, 2, and both 3s on the second side pair with it. Id 9
    // has no partner and is left out.
    const auto matches = DetectCharucoPairProcess::matchCornerIds(withIds({3, 7, 3}), withIds({7, 3, 3, 9}));
    EXPECT_EQ(*matches->indices1->charuco, (std::vector<uint64_t>{1, 2, 2}));
    EXPECT_EQ(*matches->indices2->charuco, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(DetectCharucoPairProcess::matchCornerIds(nullptr, withIds({1}))->indices1->totalSize(), 0u);
}

}  // namespace
}  // namespace vrnf
