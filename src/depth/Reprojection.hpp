#pragma once

#include "utility/InternalApi.hpp"
// Moving pixels of one camera into the view of another camera of the same device. The source
// image is first remapped into a rectified canvas of the source camera (stereo rectification of
// the pair), depth is shifted there along x by its disparity, and the canvas is then remapped
// into the target camera. ImageAlign, Align and Rectification share these pieces.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace spdlog {
class logger;
}

namespace tavk {
class ImgTransformation;
}

namespace tavk::detail {

/// 1..16384 in each direction and at most 16777216 pixels.
TAVK_INTERNAL_API bool isRectifiedSizeSupported(int width, int height);

}  // namespace tavk::detail

namespace tavk::impl::reprojection {

/// The rectifying rotations (single precision) of OpenCV's stereo rectification of the pair
/// with CALIB_ZERO_DISPARITY and alpha -1, computed in double precision. T is a 3-vector.
struct TAVK_INTERNAL_API RectifyingRotations {
    cv::Mat R1;
    cv::Mat R2;
};
TAVK_INTERNAL_API RectifyingRotations rectifyPair(const cv::Mat& K1, const cv::Mat& D1, const cv::Mat& K2, const cv::Mat& D2,
                                cv::Size size, const cv::Mat& R, const cv::Mat& T);

/// Grows `bounds` by where the border of an image of `size` (camera K, distortion D) lands
/// after rotation Rr and projection P. False when a border point falls behind the camera or
/// outside (-16384, 16384).
TAVK_INTERNAL_API bool expandRectifiedBounds(cv::Rect& bounds, cv::Size size, const cv::Mat& K, const cv::Mat& D, const cv::Mat& Rr,
                           const cv::Mat& P);

/// What re-projecting from an input camera into an align-to camera needs. Matrices are CV_32F.
struct TAVK_INTERNAL_API ReprojectionGeometry {
    cv::Size inputSize;
    cv::Size outputSize;
    bool noTranslation = false;
    bool rotationOnly = false;
    cv::Mat R;  ///< input camera to align-to camera
    cv::Mat T;  ///< millimetres, 3x1
    cv::Mat R1;
    cv::Mat R2;
    cv::Mat newR;
    cv::Mat newT;  ///< 3x1
    cv::Mat Rback;
    cv::Mat targetMatrix;
    cv::Rect canvas;
    bool canvasFallback = false;
    cv::Mat stage1X, stage1Y;  ///< canvas size: input position of each canvas pixel
    cv::Mat stage2X, stage2Y;  ///< output size: canvas position of each output pixel
};

struct TAVK_INTERNAL_API ReprojectionRequest {
    cv::Mat Kin;   ///< 3x3
    cv::Mat Din;   ///< 1xn, empty allowed (14 zeros then)
    cv::Mat Kto;   ///< 3x3, treated as undistorted
    cv::Mat R;     ///< 3x3
    cv::Mat T;     ///< 3x1, millimetres
    cv::Size inputSize;
    cv::Size outputSize;
    bool evenCanvas = false;  ///< round the canvas width and height up to even
};

/// The distortion coefficients as a 1xn CV_32F row; empty when there are none.
TAVK_INTERNAL_API cv::Mat distortionRow(const std::vector<float>& coefficients);

/// The request that moves pixels of camera `from` (images of `inputSize`) into camera `to`
/// (images of `outputSize`): intrinsics, the input's distortion, rotation and translation in
/// millimetres between them.
TAVK_INTERNAL_API ReprojectionRequest requestBetween(const ImgTransformation& from, const ImgTransformation& to, cv::Size inputSize,
                                   cv::Size outputSize, bool evenCanvas);

/// Checks every number and size first (non-finite calibration and sizes beyond the rectified
/// limits throw std::runtime_error before anything is allocated), then builds the canvas and
/// both stages of maps. The pair without translation keeps identity rectification (the stereo
/// rectification is undefined there). `logger` may be null.
TAVK_INTERNAL_API ReprojectionGeometry prepareReprojection(const ReprojectionRequest& request, spdlog::logger* logger);

/// round(tx * fx / divisor), half away from zero, in single precision; 0 for divisor 0.
TAVK_INTERNAL_API std::int32_t disparityShift(float tx, float fx, std::uint32_t divisor);

/// Entry d (1..65535) is the disparity in pixels of depth d millimetres; entry 0 is 0.
TAVK_INTERNAL_API std::vector<std::int32_t> depthShiftTable(float tx, float fx);

/// Where the two writes of one depth land, relative to its own column.
struct TAVK_INTERNAL_API DepthShiftOffsets {
    std::int32_t first = 0;
    std::int32_t second = 0;
};

/// A depth table prepared for canvases of one width: the offsets of the two columns each depth
/// is written to (the same column twice for a zero shift). Targets beyond the row are clamped
/// into a margin that is never copied out, and zero depths are sent there as well, so that a
/// row is shifted without a single test.
struct TAVK_INTERNAL_API DepthShiftPlan {
    int width = 0;
    bool positiveShift = true;
    std::vector<DepthShiftOffsets> offsets;  ///< by depth, 65536 entries
    /// Every non-zero depth moves at least one column, so its two writes land on neighbouring
    /// columns and one 32-bit store makes both.
    bool neighbourWrites = false;
    /// With neighbourWrites, by depth: the lower of the two columns; else empty.
    std::vector<std::int32_t> lowerOffsets;
};

/// The plan of `table` (from `depthShiftTable`) for canvases `width` wide.
TAVK_INTERNAL_API DepthShiftPlan planDepthShift(const std::vector<std::int32_t>& table, int width, bool positiveShift);

/// Moves every non-zero depth of the RAW16 canvas (the plan's width) along x by its table entry
/// into `result` (sized here, reusing its buffer when it already has the canvas's size), writing
/// it twice (closing the gap the shift opens) and visiting columns so that nearer samples win.
/// Zero depths are never written; columns nothing reaches stay 0. `result` must not share
/// memory with `canvas`. Rows do not reach each other, so bands of rows run on OpenCV's threads.
TAVK_INTERNAL_API void applyDepthShift(const cv::Mat& canvas, const DepthShiftPlan& plan, cv::Mat& result);

/// Stage one of a RAW16 frame and its depth shift in one pass: the same result as cv::remap of
/// `depth` on the fixed-point map `mapXY` (CV_16SC2, nearest, constant 0 border) followed by
/// `applyDepthShift`, each column's depth read in the shift's own visit of it.
TAVK_INTERNAL_API void remapShiftedDepth(const cv::Mat& depth, const cv::Mat& mapXY, const DepthShiftPlan& plan,
                                         cv::Mat& result);

/// cv::remap of a one-channel 8- or 16-bit image on a fixed-point map (CV_16SC2), nearest, with a
/// constant 0 border: the same bytes, in two thirds of cv::remap's time where measured. `result`
/// is sized here (kept when it already has the map's size and the source's type, so a view is
/// written in place) and must not share memory with `src`. Rows run in bands on OpenCV's threads.
TAVK_INTERNAL_API void remapNearest(const cv::Mat& src, const cv::Mat& mapXY, cv::Mat& result);

/// Adds `delta` to every element of a CV_32F map.
TAVK_INTERNAL_API void shiftMap(cv::Mat& map, float delta);

/// OpenCV's default text form of a matrix.
TAVK_INTERNAL_API std::string matrixToString(const cv::Mat& matrix);

/// Every element finite.
TAVK_INTERNAL_API bool allFinite(const cv::Mat& matrix);

}  // namespace tavk::impl::reprojection
