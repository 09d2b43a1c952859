/*
 * Finds AprilTag markers in a grey image by passing it to the apriltag C library and copying the
 * results into AprilTag values. The library detector and its tag family live as long as the
 * object. A call swaps the family only when the kind or the correctable bit count changes, but
 * writes the other settings every time. Since detection changes this shared state, calls on one
 * object must not overlap.
 */
#include "imageproc/vision/AprilTagDetector.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

extern "C" {
#include <apriltag/apriltag.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h10.h>
#include <apriltag/tag36h11.h>
#include <apriltag/tagCircle21h7.h>
#include <apriltag/tagStandard41h12.h>
}

namespace tavk::impl {

namespace {

using Family = AprilTagConfig::Family;

// Keeps a family's two functions paired, because a family must be freed by the function that
// matches its creator.
struct FamilyFunctions {
    apriltag_family_t* (*create)();
    void (*destroy)(apriltag_family_t*);
};

FamilyFunctions functionsOf(Family family) {
    switch (family) {
        case Family::TAG_36H10:
            return {tag36h10_create, tag36h10_destroy};
        case Family::TAG_25H9:
            return {tag25h9_create, tag25h9_destroy};
        case Family::TAG_16H5:
            return {tag16h5_create, tag16h5_destroy};
        case Family::TAG_CIR21H7:
            return {tagCircle21h7_create, tagCircle21h7_destroy};
        case Family::TAG_STAND41H12:
            return {tagStandard41h12_create, tagStandard41h12_destroy};
        case Family::TAG_36H11:
            break;
    }
    // Also reached by values outside the enumeration, which therefore get 36h11.
    return {tag36h11_create, tag36h11_destroy};
}

// The library builds its decoding table for up to three corrected bits and refuses the family
// (silently, for the caller) beyond that.
int correctableBits(std::int32_t maxHammingDistance) {
    // A request for 5 becomes 3 and -1 becomes 0. The clamped value is what useFamily compares, so
    // going from 3 to 5 rebuilds nothing.
    return std::clamp<std::int32_t>(maxHammingDistance, 0, 3);
}

Point2f corner(const double (&p)[2]) {
    // The library puts pixel centres at half numbers.
    return Point2f(static_cast<float>(p[0] - 0.5), static_cast<float>(p[1] - 0.5));
}

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

}  // namespace

// Owns both library objects; the detector only refers to the family and does not free it.
struct AprilTagDetector::Impl {
    apriltag_detector_t* detector = nullptr;
    apriltag_family_t* family = nullptr;
    FamilyFunctions functions{};
    Family familyKind = Family::TAG_36H11;
    int bits = -1;

    // Reuses the current family when nothing changed, which avoids rebuilding the decoding table
    // on each image. A new bit count alone forces a rebuild, since the table is made when the
    // family is added.
    void useFamily(Family kind, int correctable) {
        if (family && kind == familyKind && correctable == bits) return;
        if (family) {
            // The detector must let go of the family before it is freed, and the old destroy
            // function is needed before `functions` is overwritten below.
            apriltag_detector_remove_family(detector, family);
            functions.destroy(family);
            family = nullptr;
        }
        functions = functionsOf(kind);
        family = functions.create();
        familyKind = kind;
        bits = correctable;
        apriltag_detector_add_family_bits(detector, family, bits);
    }

    ~Impl() {
        // Destroying the detector still touches its registered families to release their decoding
        // tables, so the family has to outlive it.
        if (detector) apriltag_detector_destroy(detector);
        if (family) functions.destroy(family);
    }
};

AprilTagDetector::AprilTagDetector(int threads) : impl(std::make_unique<Impl>()) {
    impl->detector = apriltag_detector_create();
    if (!impl->detector) throw std::runtime_error("AprilTag detector could not be created");
    impl->detector->nthreads = std::max(threads, 1);
}

AprilTagDetector::~AprilTagDetector() = default;

std::vector<AprilTag> AprilTagDetector::detect(const cv::Mat& gray, const AprilTagConfig& config) {
    // A default-constructed Mat has 0 dimensions and is rejected here, while a two-dimensional one
    // without pixels passes and yields an empty list below.
    if (gray.type() != CV_8UC1 || gray.dims != 2)
        throw std::invalid_argument("AprilTag detection needs an 8-bit grey image");
    impl->useFamily(config.family, correctableBits(config.maxHammingDistance));
    auto& d = *impl->detector;
    d.quad_decimate = static_cast<float>(std::max(config.quadDecimate, 1));
    d.quad_sigma = config.quadSigma;
    d.refine_edges = config.refineEdges;
    d.decode_sharpening = config.decodeSharpening;
    const auto& q = config.quadThresholds;
    d.qtp.min_cluster_pixels = q.minClusterPixels;
    d.qtp.max_nmaxima = q.maxNmaxima;
    // The library stores the angle and its cosine separately and does not derive one from the
    // other, so they are set together. For example, 10 degrees gives about 0.1745 and 0.985.
    d.qtp.critical_rad = static_cast<float>(q.criticalDegree * kDegreesToRadians);
    d.qtp.cos_critical_rad = std::cos(d.qtp.critical_rad);
    d.qtp.max_line_fit_mse = q.maxLineFitMse;
    d.qtp.min_white_black_diff = q.minWhiteBlackDiff;
    d.qtp.deglitch = q.deglitch;

    std::vector<AprilTag> tags;
    if (gray.empty()) return tags;
    // Wraps the Mat's pixels without copying. The row step is passed as stride, so padded rows and
    // views into a larger image are read correctly.
    image_u8_t image{gray.cols, gray.rows, static_cast<int32_t>(gray.step[0]), const_cast<std::uint8_t*>(gray.data)};
    zarray_t* detections = apriltag_detector_detect(&d, &image);
    if (!detections) throw std::runtime_error("AprilTag detection failed");
    tags.reserve(static_cast<std::size_t>(zarray_size(detections)));
    for (int i = 0; i < zarray_size(detections); ++i) {
        apriltag_detection_t* found = nullptr;
        // The array holds pointers, so this fetches an address and the detection stays owned by
        // the array.
        zarray_get(detections, i, &found);
        AprilTag tag;
        tag.id = found->id;
        tag.hamming = found->hamming;
        tag.decisionMargin = found->decision_margin;
        // The library's corners run from the tag's bottom left, counter-clockwise as seen.
        tag.bottomLeft = corner(found->p[0]);
        tag.bottomRight = corner(found->p[1]);
        tag.topRight = corner(found->p[2]);
        tag.topLeft = corner(found->p[3]);
        tags.push_back(tag);
    }
    // Frees the detections along with the array, so their values must be copied out first.
    apriltag_detections_destroy(detections);
    return tags;
}

}  // namespace tavk::impl
