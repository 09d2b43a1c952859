// ArUco and AprilTag markers through detectMarkers: the image and type checks, corners after
// the border correction against the projected truth, the cases the correction leaves alone,
// and the AprilTag library as an independent detector on the same images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <apriltag/apriltag.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h10.h>
#include <apriltag/tag36h11.h>

#include "MarkerTestSupport.hpp"
#include "features/detection/ArucoDictionary.hpp"
#include "features/detection/OpenCvCompat.hpp"
#include "markers/ArucoMarkers.hpp"
#include "vrnf/ErrorCodes.hpp"
#include "BuildPaths.hpp"

namespace vrnf {
namespace {

using namespace test;

// Renders markers at known poses, runs detectMarkers on the picture and compares the ids and
// corners with the projected truth or with a second detector. arucoScene builds the picture with
// its truth, while arucoSpec turns the same dictionary number into the request, so both sides must
// number dictionaries alike. frontalMarker gives an untilted marker for calling the border
// functions directly. Both peer detectors return pairs of id and corners, which lets their tests
// compare sorted id lists first and then corner distances.
MarkerSpec arucoSpec(int dictionary) {
    MarkerSpec spec;
    spec.type = MarkerType::ARUCO;
    spec.dictionary = static_cast<ArucoDictionary>(dictionary);
    return spec;
}

/// Markers of one dictionary at known poses in a 1280 x 800 scene.
struct ArucoScene {
    // The view both renders the markers and projects their true corners, so the image and the
    // truth come from one camera.
    View view = makeView();
    // ids[i] and placements[i] describe the same marker; the two lists must be filled in step
    // because truth(i) is looked up for ids[i].
    std::vector<int> ids;
    std::vector<Placement> placements;
    // Both the placement and the projected truth read this side length, so changing it after the
    // markers are placed would leave truth() out of step with the image.
    double side = 0.1;
    cv::Mat image;

    std::vector<cv::Point2d> truth(std::size_t i) const { return arucoCorners(view, placements[i], side); }
};

// The seed chooses the first id, the background and the noise. Ids rise by 3: seed 11 starts at 11
// % 7 = 4 and gives 4, 7, 10, 13, 16, 19. The highest possible id is 6 + 15 = 21, which even the
// smallest dictionary used here (16h5, 30 ids) contains.
ArucoScene arucoScene(int dictionary, uint32_t seed, double blur = 0.7, double noise = 3.0, bool textured = true) {
    ArucoScene scene;
    struct Pose {
        cv::Point2d pixel;
        double distance, yaw, pitch, roll;
    };
    // Three columns by two rows keep the six markers apart. The rolls run from -2.4 to 3.0, so
    // corner 0 is often not the upper left one in the image, and a detector that ordered corners
    // by image position would be caught.
    const Pose poses[] = {{{230, 200}, 1.0, 0.0, 0.0, 0.1},  {{640, 220}, 1.2, 0.5, 0.1, -0.4},
                          {{1050, 210}, 0.9, -0.4, 0.3, 2.0}, {{240, 590}, 1.4, 0.2, -0.6, 3.0},
                          {{640, 600}, 0.8, -0.6, -0.2, -2.4}, {{1040, 590}, 1.6, 0.3, 0.4, 1.2}};
    std::vector<Placement> placements;
    int id = static_cast<int>(seed % 7);
    for(const Pose& pose : poses) {
        const ArucoTexture texture = arucoTexture(dictionary, id, 24);
        scene.placements.push_back(placeAruco(scene.view, texture, scene.side, pose.pixel, pose.distance, pose.yaw,
                                              pose.pitch, pose.roll));
        scene.ids.push_back(id);
        id += 3;
    }
    const cv::Mat background = textured ? noiseBackground(scene.view.size, seed) : uniform(scene.view.size, 128);
    // Blur and noise go on after rendering, so they affect the marker edges and the background
    // alike.
    scene.image = degrade(renderPlanar(scene.view, scene.placements, background), blur, noise, seed);
    return scene;
}

// Corner c is compared with corner c, so the right four points in a rotated order still count as a
// large error. Both lists need at least four entries.
double worstCornerError(const std::vector<cv::Point2d>& found, const std::vector<cv::Point2d>& truth) {
    double worst = 0.0;
    for(std::size_t c = 0; c < 4; ++c) worst = std::max(worst, cv::norm(found[c] - truth[c]));
    return worst;
}

TEST(MarkerDetectionInput, InvalidImagesAndTypes) {
    const ImageData valid = toImageData(uniform({40, 30}, 200));
    ImageData empty;
    ImageData zeroWidth = valid;
    zeroWidth.width = 0;
    ImageData zeroHeight = valid;
    zeroHeight.height = 0;
    ImageData shortColour = valid;  // width x height bytes for three channels
    // The 40 x 30 image keeps its 1200 bytes, while three channels would need 3600.
    shortColour.format = ImageFormat::BGR;
    ImageData otherFormat = valid;
    otherFormat.format = static_cast<ImageFormat>(2);
    ImageData longer = valid;
    // 1201 bytes for a 1200-pixel grey image: the buffer must have exactly the expected size, and
    // a longer one is refused as well.
    longer.data.push_back(0);
    struct Case {
        const char* name;
        const ImageData* image;
        int type;
        uint32_t code;
    };
    // The rows with two defects fix the order of the checks. An empty image with type 2 reports
    // the image code 0xEE000 and not 0xEE001, and an empty image with a bad dictionary returns a
    // code instead of throwing, so the image is checked before the type and the dictionary.
    const Case cases[] = {{"empty, type 2", &empty, 2, 0xEE000},       {"valid, type 2", &valid, 2, 0xEE001},
                          {"valid, type -1", &valid, -1, 0xEE001},     {"zero width", &zeroWidth, 0, 0xEE000},
                          {"zero height", &zeroHeight, 1, 0xEE000},    {"short colour", &shortColour, 0, 0xEE000},
                          {"format 2", &otherFormat, 1, 0xEE000},      {"one byte more", &longer, 0, 0xEE000},
                          {"empty, bad dictionary", &empty, 0, 0xEE000}};
    for(const Case& c : cases) {
        MarkerSpec spec = arucoSpec(0);
        spec.type = static_cast<MarkerType>(c.type);
        // Case has no dictionary field, so this row is picked out by its name; the text here and
        // in the table must stay the same.
        if(std::string(c.name) == "empty, bad dictionary") spec.dictionary = static_cast<ArucoDictionary>(99);
        const auto result = detectMarkers(*c.image, spec);
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_TRUE(result.value.empty()) << c.name;
        EXPECT_FALSE(result.passed()) << c.name;
    }
    EXPECT_EQ(getStringFromErrCode(0xEE000), "Invalid image for marker detection");
    EXPECT_EQ(getStringFromErrCode(0xEE001), "Unsupported marker type");
}

TEST(MarkerDetectionInput, UnsupportedDictionaryThrows) {
    const ImageData image = toImageData(uniform({40, 30}, 200));
    // OpenCV numbers its predefined dictionaries from 0 (DICT_4X4_50) to 20 (DICT_APRILTAG_36h11),
    // so these are the nearest values outside at either end. Unlike a bad image or type, a bad
    // dictionary is reported by an exception.
    for(const int dictionary : {21, -1}) {
        try {
            detectMarkers(image, arucoSpec(dictionary));
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler and fails the test by itself.
            ADD_FAILURE() << dictionary;
        } catch(const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unsupported ArucoDictionary value");
        }
    }
}

TEST(MarkerDetectionInput, NoMarkersIsSuccess) {
    // Finding nothing in a usable image is an ordinary result: code 0 with an empty list, which
    // callers must tell apart from the error codes above.
    const ImageData image = toImageData(noiseBackground({640, 400}, 5));
    for(const auto type : {MarkerType::ARUCO, MarkerType::NORVANE}) {
        MarkerSpec spec;
        spec.type = type;
        const auto result = detectMarkers(image, spec);
        EXPECT_EQ(result.code, 0u);
        EXPECT_TRUE(result.value.empty());
    }
}

TEST(ArucoMarkers, CornersAgainstProjectedTruth) {
    const int dictionaries[] = {cv::aruco::DICT_4X4_50, cv::aruco::DICT_5X5_100, cv::aruco::DICT_6X6_250,
                                cv::aruco::DICT_7X7_50, cv::aruco::DICT_ARUCO_ORIGINAL, cv::aruco::DICT_APRILTAG_36h11};
    uint32_t seed = 3;
    // Seeds 3 to 8 give each dictionary its own background and first id: 3, 4, 5, 6, 0 and 1.
    for(const int dictionary : dictionaries) {
        const ArucoScene scene = arucoScene(dictionary, seed++);
        const auto result = detectMarkers(toImageData(scene.image), arucoSpec(dictionary));
        ASSERT_EQ(result.code, 0u);
        // The loop below looks only for expected ids; this count is what catches false or doubled
        // detections.
        EXPECT_EQ(result.value.size(), scene.ids.size()) << "dictionary " << dictionary;
        for(std::size_t i = 0; i < scene.ids.size(); ++i) {
            const auto match = std::find_if(result.value.begin(), result.value.end(),
                                            [&](const MarkerDetection& d) { return d.id == scene.ids[i]; });
            // Has to be an ASSERT, because the lines below dereference match.
            ASSERT_NE(match, result.value.end()) << "dictionary " << dictionary << " id " << scene.ids[i];
            ASSERT_EQ(match->corners.size(), 4u);
            // The edge lists stay empty for this marker type; only the four corners carry its
            // geometry.
            EXPECT_TRUE(match->outerEdge.empty() && match->innerEdge.empty());
            EXPECT_LT(worstCornerError(match->corners, scene.truth(i)), 0.5)
                << "dictionary " << dictionary << " id " << scene.ids[i];
        }
    }
}

// The centre is the diagonal intersection of OpenCV's corners, before the correction moves them.
TEST(ArucoMarkers, CentreFromUncorrectedCorners) {
    const ArucoScene scene = arucoScene(cv::aruco::DICT_4X4_50, 11);
    std::vector<std::vector<cv::Point2f>> raw;
    std::vector<int> ids;
    // Runs the bare OpenCV detection on the same image to get the corners as they are before the
    // correction. The loop below pairs results by index, so detectArucoMarkers must keep this
    // order.
    compat::detectArucoMarkers(scene.image, getArucoDictionary(ArucoDictionary::DICT_4X4_50), raw, ids);
    const auto found = detectArucoMarkers(scene.image, ArucoDictionary::DICT_4X4_50);
    ASSERT_EQ(found.size(), raw.size());
    ASSERT_FALSE(found.empty());
    for(std::size_t m = 0; m < found.size(); ++m) {
        EXPECT_EQ(found[m].id, ids[m]);
        const cv::Point2d p0 = raw[m][0], p1 = raw[m][1], p2 = raw[m][2], p3 = raw[m][3];
        const cv::Point2d d1 = p2 - p0, d2 = p3 - p1;
        // Solves p0 + s * d1 = p1 + u * d2 by crossing both sides with d2, which leaves s = (e x
        // d2) / (d1 x d2). For the unit square (0,0), (1,0), (1,1), (0,1): d1 = (1,1), d2 =
        // (-1,1), w = 2, e = (1,0), e x d2 = 1, so s = 0.5 and the centre is (0.5, 0.5).
        const double w = d1.x * d2.y - d1.y * d2.x;
        const cv::Point2d e = p1 - p0;
        const cv::Point2d expected = p0 + d1 * ((e.x * d2.y - e.y * d2.x) / w);
        // Allows only a few units in the last place, so the centre must be computed in double from
        // the raw float corners; corrected corners would give a different value.
        EXPECT_DOUBLE_EQ(found[m].center.x, expected.x);
        EXPECT_DOUBLE_EQ(found[m].center.y, expected.y);
    }
}

/// A fronto-parallel 6 x 6-cell marker, 20 pixels per cell, and its true corners.
struct FrontalMarker {
    cv::Mat image;
    std::vector<cv::Point2f> corners;
    cv::Point2f centre;
};

// Marker 7 has 4 x 4 data cells and a border one cell wide, hence 6 cells or 120 pixels a side.
// With 60 white pixels around it the image is 240 x 240.
FrontalMarker frontalMarker(bool darkNextToBorder = false) {
    const int cell = 20;
    cv::Mat marker;
    cv::aruco::drawMarker(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50), 7, 6 * cell, marker, 1);
    if(darkNextToBorder) {
        // Every interior cell beside the border black, the four middle ones white.
        marker(cv::Rect(cell, cell, 4 * cell, 4 * cell)).setTo(0);
        // Must follow the black fill, which covers these middle cells too.
        marker(cv::Rect(2 * cell, 2 * cell, 2 * cell, 2 * cell)).setTo(255);
    }
    FrontalMarker built;
    cv::copyMakeBorder(marker, built.image, 60, 60, 60, 60, cv::BORDER_CONSTANT, cv::Scalar(255));
    // Pixel centres at integers: the marker's outer edge lies half a pixel before its first pixel.
    const float low = 59.5f;
    // The marker fills pixels 60 to 179, so its edges lie at 59.5 and 179.5 and its centre at
    // 119.5.
    const float high = 59.5f + 6 * cell;
    built.corners = {{low, low}, {high, low}, {high, high}, {low, high}};
    built.centre = {(low + high) / 2, (low + high) / 2};
    return built;
}

// Moves each corner along its line from the centre: a factor below 1 puts the corners inside the
// true border, one above 1 outside it.
std::vector<cv::Point2f> scaled(const std::vector<cv::Point2f>& corners, cv::Point2f centre, float factor) {
    std::vector<cv::Point2f> out;
    for(const auto& p : corners) out.push_back(centre + (p - centre) * factor);
    return out;
}

// Corners off by a factor k give a border scale of 1/k: a scale inside 0.98 to 1.15 moves the
// corners onto the border, one outside leaves them exactly as they were.
TEST(ArucoMarkers, BorderCorrectionRange) {
    const FrontalMarker marker = frontalMarker();
    struct Case {
        double scale;
        bool moved;
    };
    // 0.97 and 1.16 lie just beyond the two ends of the accepted range. The other three lie inside
    // it, one of them below 1, so that shrinking is covered as well as growing.
    for(const Case c : {Case{0.97, false}, Case{1.16, false}, Case{0.99, true}, Case{1.05, true}, Case{1.12, true}}) {
        // The reciprocal makes the correction needed equal to c.scale. For 1.05 the half side of
        // 60 pixels becomes 57.14, so each corner starts about 4 pixels from its true place and
        // must end within 0.25.
        const std::vector<cv::Point2f> given = scaled(marker.corners, marker.centre, static_cast<float>(1.0 / c.scale));
        std::vector<cv::Point2f> corners = given;
        refineArucoCorners(marker.image, corners, 6);
        if(c.moved) {
            for(std::size_t i = 0; i < 4; ++i) EXPECT_LT(cv::norm(corners[i] - marker.corners[i]), 0.25) << c.scale;
        } else {
            // Exact equality: a rejected correction must not write to the corners at all, not even
            // rounded values.
            EXPECT_EQ(corners, given) << c.scale;
        }
    }
}

TEST(ArucoMarkers, NoBrightCellsNextToTheBorderLeavesCorners) {
    const FrontalMarker marker = frontalMarker(true);
    // A factor of 0.96 asks for a scale of about 1.042, well inside the accepted range, so the
    // missing bright cells are the only reason left for the corners to stay.
    const std::vector<cv::Point2f> given = scaled(marker.corners, marker.centre, 0.96f);
    std::vector<cv::Point2f> corners = given;
    refineArucoCorners(marker.image, corners, 6);
    EXPECT_EQ(corners, given);
}

TEST(ArucoMarkers, BorderMeasurementOfACanonicalMarker) {
    const FrontalMarker marker = frontalMarker();
    // 16 pixels per cell with a margin of one cell: resize the 20-pixel cells.
    cv::Mat canonical;
    // The marker starts at pixel 60, so cropping from 40 keeps one 20-pixel cell of margin on each
    // side: 8 cells, 160 pixels. Resized to 128 that makes 16 pixels per cell, the value passed to
    // measureArucoBorder.
    cv::resize(marker.image(cv::Rect(40, 40, 160, 160)), canonical, {128, 128}, 0, 0, cv::INTER_AREA);
    const auto border = measureArucoBorder(canonical, 6, 16);
    // The measurement can come back empty, so this must hold before the value is read.
    ASSERT_TRUE(border);
    EXPECT_NEAR(*border, 0.5, 0.02);
}

// The AprilTag library on the same images: same ids, same corners.
struct AprilFamily {
    // OpenCV's number for the family that the two functions below create and destroy; a mismatch
    // would make the detectors look for different codes.
    int dictionary;
    apriltag_family_t* (*create)();
    // Has to be the counterpart of create, since each family of the library has its own destroy
    // function.
    void (*destroy)(apriltag_family_t*);
};

std::vector<std::pair<int, std::vector<cv::Point2d>>> detectWithAprilTag(const cv::Mat& grey, const AprilFamily& family) {
    apriltag_family_t* tags = family.create();
    apriltag_detector_t* detector = apriltag_detector_create();
    apriltag_detector_add_family(detector, tags);
    // Searches at full resolution. The library's default halves the image before looking for
    // quads.
    detector->quad_decimate = 1.0f;
    detector->nthreads = 1;
    // image_u8_t takes a writable pixel pointer and grey is const, so the library gets its own
    // copy, which must outlive the detect call.
    cv::Mat copy = grey.clone();
    image_u8_t image{copy.cols, copy.rows, static_cast<int32_t>(copy.step), copy.data};
    zarray_t* detections = apriltag_detector_detect(detector, &image);
    std::vector<std::pair<int, std::vector<cv::Point2d>>> found;
    for(int i = 0; i < zarray_size(detections); ++i) {
        apriltag_detection_t* detection = nullptr;
        // The array stores pointers, so zarray_get copies a pointer into detection; the object
        // still belongs to the array.
        zarray_get(detections, i, &detection);
        // The weak 16h5 family also decodes noise with two bit errors at margins below 30.
        if(detection->decision_margin < 50) continue;
        std::vector<cv::Point2d> corners;
        for(const auto& p : detection->p) corners.emplace_back(p[0], p[1]);
        found.emplace_back(detection->id, corners);
    }
    // The corners have been copied into found by now. The family goes last because the detector
    // refers to it until it is destroyed.
    apriltag_detections_destroy(detections);
    apriltag_detector_destroy(detector);
    family.destroy(tags);
    return found;
}

/// The smallest distance from `point` to any of `corners`.
double nearest(const cv::Point2d& point, const std::vector<cv::Point2d>& corners) {
    // With no corners to compare, 1e9 is returned, which fails every bound used in this file.
    // Taking the nearest corner makes the comparison independent of the order in which each
    // detector lists them.
    double best = 1e9;
    for(const auto& c : corners) best = std::min(best, cv::norm(point - c));
    return best;
}

TEST(ArucoMarkers, AprilTagLibraryAgrees) {
    const AprilFamily families[] = {{cv::aruco::DICT_APRILTAG_16h5, tag16h5_create, tag16h5_destroy},
                                    {cv::aruco::DICT_APRILTAG_25h9, tag25h9_create, tag25h9_destroy},
                                    {cv::aruco::DICT_APRILTAG_36h10, tag36h10_create, tag36h10_destroy},
                                    {cv::aruco::DICT_APRILTAG_36h11, tag36h11_create, tag36h11_destroy}};
    uint32_t seed = 21;
    for(const AprilFamily& family : families) {
        const ArucoScene scene = arucoScene(family.dictionary, seed++, 0.6, 2.0);
        const auto ours = detectMarkers(toImageData(scene.image), arucoSpec(family.dictionary)).value;
        const auto peer = detectWithAprilTag(scene.image, family);
        std::vector<int> ourIds, peerIds;
        for(const auto& d : ours) ourIds.push_back(d.id);
        for(const auto& d : peer) peerIds.push_back(d.first);
        std::sort(ourIds.begin(), ourIds.end());
        std::sort(peerIds.begin(), peerIds.end());
        // Comparing whole sorted lists also catches an extra or doubled detection on either side.
        EXPECT_EQ(ourIds, peerIds) << "dictionary " << family.dictionary;
        for(const auto& [id, corners] : peer) {
            // C++17 does not let a lambda capture a structured binding by name, so id is copied by
            // an init capture.
            const auto match = std::find_if(ours.begin(), ours.end(), [&, id = id](const MarkerDetection& d) { return d.id == id; });
            ASSERT_NE(match, ours.end());
            // The library puts pixel centres at half-integers.
            for(const auto& corner : corners) {
                // A marker edge at 60.0 in the library's coordinates is at 59.5 in ours, hence the
                // shift by half a pixel on both axes.
                EXPECT_LT(nearest(corner - cv::Point2d(0.5, 0.5), match->corners), 0.35)
                    << "dictionary " << family.dictionary << " id " << id;
            }
        }
    }
}

/// js-aruco2 under Node with OpenCV's bit table of `dictionary` as a custom dictionary.
std::vector<std::pair<int, std::vector<cv::Point2d>>> detectWithJsAruco(const cv::Mat& grey, int dictionary) {
    // mkdtemp replaces the X characters in place, so this must be a writable array. Each call gets
    // a new directory, so parallel runs do not share files.
    char directory[] = "/tmp/vrnf-jsaruco-XXXXXX";
    if(mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string image = std::string(directory) + "/image.pgm";
    const std::string table = std::string(directory) + "/dictionary.json";
    {
        // The enclosing block closes the stream, so the file is complete before the Node process
        // opens it; the dictionary block below does the same.
        std::ofstream out(image, std::ios::binary);
        out << "P5\n" << grey.cols << " " << grey.rows << "\n255\n";
        // Written row by row because a cv::Mat may have padding between rows, which a binary PGM
        // must not contain.
        for(int r = 0; r < grey.rows; ++r) out.write(reinterpret_cast<const char*>(grey.ptr(r)), grey.cols);
    }
    {
        const cv::Ptr<cv::aruco::Dictionary> opencv = cv::aruco::getPredefinedDictionary(dictionary);
        std::ofstream out(table);
        out << "{\"nBits\": " << opencv->markerSize * opencv->markerSize << ", \"tau\": " << opencv->maxCorrectionBits + 1
            << ", \"codeList\": [";
        // The row number in bytesList is the marker id, so writing the rows in order makes the
        // position in codeList the id.
        for(int id = 0; id < opencv->bytesList.rows; ++id) {
            const cv::Mat bits = cv::aruco::Dictionary::getBitsFromByteList(opencv->bytesList.row(id), opencv->markerSize);
            // Collects the bits with the first one highest: a first row of 1, 0, 1, 1 gives binary
            // 1011, hex b, and later rows push it left. Even the 49 bits of a 7x7 marker fit in
            // 64.
            unsigned long long code = 0;
            for(int r = 0; r < bits.rows; ++r)
                for(int c = 0; c < bits.cols; ++c) code = (code << 1) | (bits.at<uint8_t>(r, c) ? 1u : 0u);
            std::ostringstream hex;
            hex << std::hex << code;
            out << (id > 0 ? ", " : "") << "\"" << hex.str() << "\"";
        }
        out << "]}";
    }
    const std::string command = std::string(VRNF_NODE) + " " + VRNF_TEST_SOURCES + "/node/aruco_peer.js " +
                                VRNF_TEST_PEERS + " " + image + " " + table;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if(pipe != nullptr) {
        char buffer[4096];
        std::size_t read = 0;
        while((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    }
    // A failed popen becomes -1, so it ends in the same exception as a non-zero exit of the
    // script. pclose also waits for the process, which must be over before its input files are
    // removed.
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    std::remove(image.c_str());
    std::remove(table.c_str());
    // rmdir removes only an empty directory, so both files go first. All this happens before the
    // status check, so a failed run leaves nothing behind either.
    rmdir(directory);
    if(status != 0) throw std::runtime_error("js-aruco2 peer failed: " + command);
    std::vector<std::pair<int, std::vector<cv::Point2d>>> found;
    std::istringstream lines(output);
    std::string line;
    while(std::getline(lines, line)) {
        std::istringstream fields(line);
        int id = -1;
        std::vector<cv::Point2d> corners(4);
        fields >> id;
        for(auto& c : corners) fields >> c.x >> c.y;
        // A line holds nine numbers, the id and four x y pairs. If one is missing or unreadable
        // the stream is in a failed state and the line is dropped.
        if(fields) found.emplace_back(id, corners);
    }
    return found;
}

// js-aruco2 reads OpenCV's bit tables as custom dictionaries (row-major bits, white = 1); it
// finds corners on whole pixels, so they agree within a pixel and a half. (Its 49-pixel
// sampling grid misses tilted 7x7 markers of this size, so 7x7 is not compared; the plain
// background keeps its pure-JavaScript candidate search short.)
TEST(ArucoMarkers, JsArucoAgrees) {
    const int dictionaries[] = {cv::aruco::DICT_4X4_50, cv::aruco::DICT_5X5_100, cv::aruco::DICT_6X6_250,
                                cv::aruco::DICT_ARUCO_ORIGINAL};
    uint32_t seed = 31;
    for(const int dictionary : dictionaries) {
        const ArucoScene scene = arucoScene(dictionary, seed++, 0.5, 1.0, false);
        const auto ours = detectMarkers(toImageData(scene.image), arucoSpec(dictionary)).value;
        const auto peer = detectWithJsAruco(scene.image, dictionary);
        std::vector<int> ourIds, peerIds;
        for(const auto& d : ours) ourIds.push_back(d.id);
        for(const auto& d : peer) peerIds.push_back(d.first);
        std::sort(ourIds.begin(), ourIds.end());
        std::sort(peerIds.begin(), peerIds.end());
        EXPECT_EQ(ourIds, peerIds) << "dictionary " << dictionary;
        for(const auto& [id, corners] : peer) {
            const auto match = std::find_if(ours.begin(), ours.end(), [&, id = id](const MarkerDetection& d) { return d.id == id; });
            // The id comparison above has already reported a missing marker, so the loop goes on
            // with the others instead of dereferencing end().
            if(match == ours.end()) continue;
            for(const auto& corner : corners) {
                // No half-pixel shift is applied here, unlike for the AprilTag library; the wider
                // bound absorbs the whole-pixel corners.
                EXPECT_LT(nearest(corner, match->corners), 1.5) << "dictionary " << dictionary << " id " << id;
            }
        }
    }
}

}  // namespace
}  // namespace vrnf
