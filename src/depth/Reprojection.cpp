/*
 * Builds the lookup maps that carry an image from one camera's view into another's, and moves
 * depth pixels along rows between the two stages. prepareReprojection yields stage one, from the
 * input to a rectified canvas, and stage two, from that canvas to the align-to camera. For depth,
 * depthShiftTable gives a column shift per depth value, planDepthShift turns it into write
 * offsets, and applyDepthShift or remapShiftedDepth uses them row by row. The row loops run in
 * parallel; workers share the read-only plan and maps, and each shifter owns its buffer.
 */
#include "depth/Reprojection.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::detail {

// Both limits must hold: 16384x1024 is exactly 16777216 pixels and passes, 16384x1025 does not,
// although each side is within range.
bool isRectifiedSizeSupported(int width, int height) {
    constexpr int maxSide = 16384;
    constexpr std::int64_t maxPixels = 16777216;
    return width >= 1 && width <= maxSide && height >= 1 && height <= maxSide &&
           static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) <= maxPixels;
}

}  // namespace tavk::detail

namespace tavk::impl::reprojection {
namespace {

cv::Mat toFloat(const cv::Mat& m) {
    cv::Mat out;
    m.convertTo(out, CV_32F);
    return out;
}

cv::Mat toDouble(const cv::Mat& m) {
    cv::Mat out;
    m.convertTo(out, CV_64F);
    return out;
}

// A focal length of zero or below is refused because the maps need the inverse of this matrix.
bool validIntrinsics(const cv::Mat& K) {
    if (K.rows != 3 || K.cols != 3 || !allFinite(K)) return false;
    const cv::Mat k = toDouble(K);
    return k.at<double>(0, 0) > 0.0 && k.at<double>(1, 1) > 0.0;
}

float roundHalfAway(float value) {
    return std::round(value);  // std::round rounds half away from zero
}

}  // namespace

// NaN and infinities fail the range test, and so do finite values of about 1e30 in size, which
// could overflow in later float products. An empty matrix passes, so a camera without distortion
// coefficients is accepted.
bool allFinite(const cv::Mat& matrix) {
    if (matrix.empty()) return true;
    return cv::checkRange(matrix, true, nullptr, -1e30, 1e30);
}

cv::Mat distortionRow(const std::vector<float>& coefficients) {
    if (coefficients.empty()) return {};
    // The Mat header merely points into the vector, which may be a caller's temporary, so the
    // clone is needed to own the values. The const_cast serves the constructor; nothing is written
    // through it.
    return cv::Mat(1, static_cast<int>(coefficients.size()), CV_32F, const_cast<float*>(coefficients.data())).clone();
}

ReprojectionRequest requestBetween(const ImgTransformation& from, const ImgTransformation& to, cv::Size inputSize,
                                   cv::Size outputSize, bool evenCanvas) {
    ReprojectionRequest request;
    request.Kin = matrix::matrix3x3ToCvMat(from.getIntrinsicMatrix());
    request.Din = distortionRow(from.getDistortionCoefficients());
    request.Kto = matrix::matrix3x3ToCvMat(to.getIntrinsicMatrix());
    request.R = matrix::matrix3x3ToCvMat(from.getRotationMatrixTo(to));
    // The translation is in millimetres. A depth shift computed from it is a pixel count only if
    // the depth values use the same unit.
    const auto t = from.getTranslationVectorTo(to, false, LengthUnit::MILLIMETER);
    request.T = (cv::Mat_<float>(3, 1) << t[0], t[1], t[2]);
    request.inputSize = inputSize;
    request.outputSize = outputSize;
    request.evenCanvas = evenCanvas;
    return request;
}

RectifyingRotations rectifyPair(const cv::Mat& K1, const cv::Mat& D1, const cv::Mat& K2, const cv::Mat& D2,
                                cv::Size size, const cv::Mat& R, const cv::Mat& T) {
    cv::Mat R1, R2, P1, P2, Q;
    // The work is done in double, and only the rotations are kept: callers choose their own target
    // matrix, so P1, P2 and Q are dropped. The results return to float because OpenCV will not
    // multiply matrices of different element types, and callers combine them with float ones.
    cv::stereoRectify(toDouble(K1), toDouble(D1), toDouble(K2), toDouble(D2), size, toDouble(R),
                      toDouble(T).reshape(1, 3), R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, -1.0, cv::Size());
    return {toFloat(R1), toFloat(R2)};
}

// Projects an image's outline into the rectified plane and grows `bounds` to hold it. On false,
// `bounds` is left as it was, since it is written only after all points have passed.
bool expandRectifiedBounds(cv::Rect& bounds, cv::Size size, const cv::Mat& K, const cv::Mat& D, const cv::Mat& Rr,
                           const cv::Mat& P) {
    std::vector<cv::Point2d> border;
    // Two edges of width + 1 points and two of height + 1, corners counted twice: for 640x400 that
    // is 1282 + 802 = 2084. Whole edges are sampled, not just corners, because distortion bends
    // them and the extreme may lie in between.
    border.reserve(static_cast<std::size_t>(2 * (size.width + size.height) + 4));
    for (int i = 0; i <= size.width; ++i) {
        border.emplace_back(i, 0);
        border.emplace_back(i, size.height);
    }
    for (int j = 0; j <= size.height; ++j) {
        border.emplace_back(0, j);
        border.emplace_back(size.width, j);
    }
    std::vector<cv::Point2d> normalized;
    // The criteria type is COUNT alone, so all 30 iterations run and the 0.01 is not used as a
    // stopping test.
    cv::undistortPoints(border, normalized, toDouble(K), D.empty() ? cv::Mat() : toDouble(D), cv::noArray(),
                        cv::noArray(), cv::TermCriteria(cv::TermCriteria::COUNT, 30, 0.01));
    const cv::Matx33d rot(toDouble(Rr));
    const cv::Matx33d proj(toDouble(P));
    std::vector<cv::Point2f> kept;
    kept.reserve(normalized.size());
    constexpr double limit = 16384.0;
    for (const auto& p : normalized) {
        const cv::Vec3d v = rot * cv::Vec3d(p.x, p.y, 1.0);
        // A ray at or behind the rectified camera's plane has no image there; dividing by a tiny
        // or negative depth would give a huge or mirrored position.
        if (!std::isfinite(v[2]) || v[2] <= 1e-6) return false;
        const cv::Vec3d q = proj * v;
        const double u = q[0] / q[2];
        const double t = q[1] / q[2];
        if (!std::isfinite(u) || !std::isfinite(t) || u <= -limit || u >= limit || t <= -limit || t >= limit)
            return false;
        kept.emplace_back(static_cast<float>(u), static_cast<float>(t));
    }
    const cv::Rect r = cv::boundingRect(kept);
    if (bounds.width < 1 || bounds.height < 1) {
        bounds = r;
    } else if (r.width >= 1 && r.height >= 1) {
        bounds = bounds | r;
    }
    return true;
}

// Takes the request through validation, rectification, canvas choice and map building. Unusable
// calibration or an empty size throws; a canvas that cannot be expanded does not, but falls back
// to the input size and sets canvasFallback.
ReprojectionGeometry prepareReprojection(const ReprojectionRequest& request, spdlog::logger* logger) {
    if (!validIntrinsics(request.Kin)) throw std::runtime_error("The input camera's intrinsic matrix is not usable");
    if (!validIntrinsics(request.Kto))
        throw std::runtime_error("The align-to camera's intrinsic matrix is not usable");
    if (!allFinite(request.Din)) throw std::runtime_error("The input camera's distortion coefficients are not finite");
    if (request.R.total() != 9 || request.T.total() != 3 || !allFinite(request.R) || !allFinite(request.T))
        throw std::runtime_error("The extrinsics between the input and align-to cameras are not finite");
    const cv::Size in = request.inputSize;
    const cv::Size out = request.outputSize;
    if (in.width < 1 || in.height < 1 || out.width < 1 || out.height < 1)
        throw std::runtime_error("Cannot re-project an empty image");

    ReprojectionGeometry g;
    g.inputSize = in;
    g.outputSize = out;
    const cv::Mat Kin = toFloat(request.Kin);
    const cv::Mat Kto = toFloat(request.Kto);
    const cv::Mat Din = request.Din.empty() ? cv::Mat::zeros(1, 14, CV_32F) : toFloat(request.Din).reshape(1, 1);
    const cv::Mat Dto = cv::Mat::zeros(1, 14, CV_32F);
    g.R = toFloat(request.R).reshape(1, 3);
    g.T = toFloat(request.T).reshape(1, 3);
    const cv::Mat I = cv::Mat::eye(3, 3, CV_32F);

    // Without a baseline there is no epipolar direction, so stereo rectification is skipped and
    // stage two applies the rotation by itself. The infinity norm is the largest element
    // difference: a turn of 0.001 rad differs from identity by about 0.001 and counts as a
    // rotation, while 0.00005 rad does not.
    g.noTranslation = cv::norm(g.T) <= 1e-6;
    g.rotationOnly = g.noTranslation && cv::norm(g.R, I, cv::NORM_INF) > 1e-4;
    if (g.noTranslation) {
        g.R1 = I.clone();
        g.R2 = I.clone();
        g.newR = g.rotationOnly ? g.R.clone() : I.clone();
        g.newT = cv::Mat::zeros(3, 1, CV_32F);
        g.Rback = g.rotationOnly ? g.R.clone() : I.clone();
    } else {
        const auto rotations = rectifyPair(Kin, Din, Kto, Dto, in, g.R, g.T);
        g.R1 = rotations.R1;
        g.R2 = rotations.R2;
        // newR and newT express the same camera-to-camera motion in the rectified axes. Rback is
        // the transpose, and so the inverse, of R2: it leads from the rectified axes back to the
        // align-to camera.
        g.newR = g.R2 * g.R * g.R1.t();
        g.newT = g.R2 * g.T;
        g.Rback = g.R2.t();
    }
    if (!allFinite(g.R1) || !allFinite(g.R2))
        throw std::runtime_error("The stereo rectification of the input and align-to cameras is not finite");

    bool usable = false;
    if (detail::isRectifiedSizeSupported(in.width, in.height) && detail::isRectifiedSizeSupported(out.width, out.height)) {
        // Starting from the input rectangle, the bounds grow by the input's outline and then by
        // the output's outline taken backwards into the canvas, so the canvas covers both views.
        // The size test uses dimensions rounded up to even, 1281 as 1282, so that the evenCanvas
        // step cannot push an accepted canvas over the limit.
        cv::Rect bounds(0, 0, in.width, in.height);
        if (expandRectifiedBounds(bounds, in, Kin, Din, g.R1, Kin) &&
            expandRectifiedBounds(bounds, out, Kto, cv::Mat(), g.Rback.t(), Kin) &&
            detail::isRectifiedSizeSupported(bounds.width + bounds.width % 2, bounds.height + bounds.height % 2)) {
            g.canvas = bounds;
            usable = true;
        }
    }
    if (!usable) {
        if (logger)
            logger->debug(
                "Alignment: expanded rectified bounds are not usable, using the input size {}x{} as the rectified canvas",
                in.width, in.height);
        // `bounds` may already have been widened by the first call when the second one failed, so
        // the fallback starts afresh from the input size.
        g.canvas = cv::Rect(0, 0, in.width, in.height);
        g.canvasFallback = true;
    }
    if (request.evenCanvas) {
        g.canvas.width += g.canvas.width % 2;
        g.canvas.height += g.canvas.height % 2;
    }
    g.targetMatrix = Kin.clone();
    // Canvas column 0 stands for rectified column canvas.x, so the centre moves by the opposite
    // amount: with canvas.x = -40, a centre at 320 becomes 360.
    g.targetMatrix.at<float>(0, 2) -= static_cast<float>(g.canvas.x);
    g.targetMatrix.at<float>(1, 2) -= static_cast<float>(g.canvas.y);
    cv::initUndistortRectifyMap(Kin, Din, g.R1, g.targetMatrix, g.canvas.size(), CV_32FC1, g.stage1X, g.stage1Y);
    // Here the canvas is the source camera, so its target matrix must be the shifted one used in
    // stage one. It has no distortion left, hence the zero Dto.
    cv::initUndistortRectifyMap(g.targetMatrix, Dto, g.Rback, Kto, out, CV_32FC1, g.stage2X, g.stage2Y);
    return g;
}

// The column shift for depth `divisor` is tx * fx / divisor, rounded: tx = 75 and fx = 800 give 60
// at 1000, and 37.5, so 38, at 1600. Zero depth gives no shift. Non-finite or huge values also
// give 0, since converting a float beyond the int32 range is undefined.
std::int32_t disparityShift(float tx, float fx, std::uint32_t divisor) {
    if (divisor == 0) return 0;
    const float value = roundHalfAway(tx * fx / static_cast<float>(divisor));
    if (!std::isfinite(value) || std::fabs(value) > 1e9f) return 0;
    return static_cast<std::int32_t>(value);
}

std::vector<std::int32_t> depthShiftTable(float tx, float fx) {
    std::vector<std::int32_t> table(65536, 0);
    for (std::uint32_t d = 1; d < 65536; ++d) table[d] = disparityShift(tx, fx, d);
    return table;
}

DepthShiftPlan planDepthShift(const std::vector<std::int32_t>& table, int width, bool positiveShift) {
    // The table must cover all 16-bit values, because the row loops index the offsets by depth
    // without a bounds check.
    CV_Assert(table.size() == 65536 && width >= 1);
    DepthShiftPlan plan;
    plan.width = width;
    plan.positiveShift = positiveShift;
    plan.offsets.resize(65536);
    // A shift of more than width + 2 columns puts both writes outside the row whatever their
    // order, as does the clamped one: the margins need only hold width + 3 columns each.
    const std::int64_t limit = std::int64_t{width} + 2;
    const std::int32_t dir = positiveShift ? 1 : -1;
    for (std::size_t d = 1; d < table.size(); ++d) {
        const auto s = static_cast<std::int32_t>(std::clamp<std::int64_t>(table[d], -limit, limit));
        // Each depth is written to its shifted column and to the next one in the shift's
        // direction, which fills gaps between neighbours: a shift of 5 with positiveShift gives
        // columns +5 and +6. A zero shift writes its own column twice.
        plan.offsets[d] = {s, s == 0 ? 0 : s + dir};
    }
    // Invalid depths need no branch in the row loop. For width 640 the offset is -643, so columns
    // 0 to 639 land at -643 to -4, outside the visible row, where they cannot overwrite a real
    // depth.
    const std::int32_t toMargin = -(width + 3);
    plan.offsets[0] = {toMargin, toMargin};
    // Zero depths go to the margin too, whose column after the first is margin as well.
    plan.neighbourWrites = std::all_of(plan.offsets.begin() + 1, plan.offsets.end(),
                                       [](const DepthShiftOffsets& o) { return o.first != o.second; });
    // The pair can become a single store when its two columns differ for all non-zero depths. With
    // tx * fx = 60000 even depth 65535 shifts by 1, so it holds; with 20000 the far depths round
    // to 0, and the plan keeps separate writes.
    if (plan.neighbourWrites) {
        plan.lowerOffsets.resize(plan.offsets.size());
        std::transform(plan.offsets.begin(), plan.offsets.end(), plan.lowerOffsets.begin(),
                       [](const DepthShiftOffsets& o) { return std::min(o.first, o.second); });
    }
    return plan;
}

namespace {

// Column c's source position in a CV_16SC2 map row, x and y taken in one load.
inline std::pair<int, int> mapPosition(const std::int16_t* xy, int c) {
    std::uint32_t pair = 0;
    std::memcpy(&pair, xy + 2 * c, sizeof pair);
    constexpr int xShift = std::endian::native == std::endian::little ? 0 : 16;
    // The casts to int16 bring back the sign, so 0xFFFF reads as -1, a position outside the
    // source.
    return {static_cast<std::int16_t>(pair >> xShift), static_cast<std::int16_t>(pair >> (16 - xShift))};
}

// What cv::remap (nearest, constant 0 border) puts at column c of a map row.
template <class T>
struct NearestSample {
    const std::int16_t* xy;
    const std::uint8_t* base;
    std::size_t step;
    unsigned cols, rows;
    T operator()(int c) const {
        const auto [sx, sy] = mapPosition(xy, c);
        // As unsigned, a negative position becomes a very large number, so one comparison per axis
        // rejects both sides of the image.
        if (static_cast<unsigned>(sx) >= cols || static_cast<unsigned>(sy) >= rows) return 0;
        return reinterpret_cast<const T*>(base + step * static_cast<unsigned>(sy))[sx];
    }
};

// One row into `row`, which has the plan's margin on each side, the depth of column c being
// `depthAt(c)`. Columns are visited from the side the depth moves towards, so that of two depths
// landing on one column the nearer one, visited later, stays. `at` walks the row beside the
// source, making each write one store.
template <class DepthAt, class Write>
inline void visitRow(const DepthAt& depthAt, std::uint16_t* row, const DepthShiftPlan& plan, const Write& write) {
    const int w = plan.width;
    // Unrolled: a column is a dozen instructions, and the loop's own would be a quarter of them.
    if (plan.positiveShift) {
        // Starts one past the last column, as the loop steps back before writing. Suppose column
        // 12 shifts by 3 and column 10 by 5: both reach 15, and column 10, the nearer, is written
        // last and stays.
        std::uint16_t* at = row + w;
#pragma GCC unroll 4
        for (int c = w - 1; c >= 0; --c) {
            --at;
            write(at, depthAt(c));
        }
    } else {
        std::uint16_t* at = row;
#pragma GCC unroll 4
        for (int c = 0; c < w; ++c, ++at) write(at, depthAt(c));
    }
}

template <class DepthAt>
inline void shiftDepthRow(const DepthAt& depthAt, std::uint16_t* row, const DepthShiftPlan& plan) {
    if (plan.neighbourWrites) {
        // One store makes both writes: the stores, more than the reads, set this loop's pace.
        const std::int32_t* lower = plan.lowerOffsets.data();
        visitRow(depthAt, row, plan, [lower](std::uint16_t* at, std::uint16_t d) {
            // The multiplication repeats the depth in both halves: 0x03E8 becomes 0x03E803E8, so
            // byte order does not matter. memcpy is used because the target may start at an odd
            // column, not aligned for a 32-bit store.
            const std::uint32_t both = std::uint32_t{d} * 0x10001U;
            std::memcpy(at + lower[d], &both, sizeof both);
        });
        return;
    }
    const DepthShiftOffsets* offsets = plan.offsets.data();
    visitRow(depthAt, row, plan, [offsets](std::uint16_t* at, std::uint16_t d) {
        const DepthShiftOffsets o = offsets[d];
        at[o.first] = d;
        at[o.second] = d;
    });
}

// Shifts rows through one buffer: the plan's width with its margin on each side.
class RowShifter {
public:
    explicit RowShifter(const DepthShiftPlan& plan)
        : plan(plan), margin(static_cast<std::size_t>(plan.width) + 3), buffer(2 * margin + plan.width) {}

    template <class DepthAt>
    void rowOf(const DepthAt& depthAt, std::uint16_t* dst) {
        std::uint16_t* row = buffer.data() + margin;
        // Columns that no depth reaches must read 0 and not the previous row's values. The margins
        // are not cleared, as their contents are never copied out.
        std::fill(row, row + plan.width, std::uint16_t{0});
        shiftDepthRow(depthAt, row, plan);
        std::copy(row, row + plan.width, dst);
    }

    void operator()(const std::uint16_t* src, std::uint16_t* dst) {
        rowOf([src](int c) { return src[c]; }, dst);
    }

private:
    // Held by reference, so the plan must outlive the shifter. The margin is declared before the
    // buffer because members are initialised in declaration order and the buffer's size uses it.
    const DepthShiftPlan& plan;
    std::size_t margin;
    std::vector<std::uint16_t> buffer;
};

}  // namespace

void applyDepthShift(const cv::Mat& canvas, const DepthShiftPlan& plan, cv::Mat& result) {
    CV_Assert(canvas.type() == CV_16UC1 && canvas.cols == plan.width && plan.offsets.size() == 65536);
    result.create(canvas.size(), CV_16UC1);
    CV_Assert(result.data != canvas.data);
    cv::parallel_for_(
        cv::Range(0, canvas.rows),
        [&](const cv::Range& rows) {
            // One shifter per stripe allocates the row buffer once for many rows and keeps it
            // private to the worker. The stripe count asks for about 16 rows each: 400 rows make
            // 25.
            RowShifter shift(plan);
            for (int y = rows.start; y < rows.end; ++y)
                shift(canvas.ptr<std::uint16_t>(y), result.ptr<std::uint16_t>(y));
        },
        std::max(1, canvas.rows / 16));
}

// Gives the same result as remapNearest followed by applyDepthShift, in one pass. The plan's width
// must be the map's, not the depth image's, because the shift happens on the canvas.
void remapShiftedDepth(const cv::Mat& depth, const cv::Mat& mapXY, const DepthShiftPlan& plan, cv::Mat& result) {
    CV_Assert(depth.type() == CV_16UC1 && mapXY.type() == CV_16SC2 && mapXY.cols == plan.width &&
              plan.offsets.size() == 65536);
    result.create(mapXY.size(), CV_16UC1);
    // A map row can read from any source row, so writing into the source would let one worker
    // overwrite depths that another has yet to read.
    CV_Assert(result.data != depth.data);
    const auto cols = static_cast<unsigned>(depth.cols);
    const auto rows = static_cast<unsigned>(depth.rows);
    cv::parallel_for_(
        cv::Range(0, mapXY.rows),
        [&](const cv::Range& range) {
            RowShifter shift(plan);
            for (int y = range.start; y < range.end; ++y) {
                // Each column's remapped depth is read in the shift's own visit, so that no
                // remapped row is stored and read back.
                const NearestSample<std::uint16_t> sample{mapXY.ptr<std::int16_t>(y), depth.data, depth.step, cols,
                                                          rows};
                shift.rowOf(sample, result.ptr<std::uint16_t>(y));
            }
        },
        std::max(1, mapXY.rows / 16));
}

namespace {

template <class T>
void remapNearestAs(const cv::Mat& src, const cv::Mat& mapXY, cv::Mat& result) {
    const auto cols = static_cast<unsigned>(src.cols);
    const auto rows = static_cast<unsigned>(src.rows);
    cv::parallel_for_(
        cv::Range(0, mapXY.rows),
        [&](const cv::Range& range) {
            for (int y = range.start; y < range.end; ++y) {
                const NearestSample<T> sample{mapXY.ptr<std::int16_t>(y), src.data, src.step, cols, rows};
                // The promise of no overlap made by __restrict rests on the caller's check that
                // result and src have different buffers.
                T* __restrict out = result.ptr<T>(y);
#pragma GCC unroll 4
                for (int c = 0; c < mapXY.cols; ++c) out[c] = sample(c);
            }
        },
        std::max(1, mapXY.rows / 16));
}

}  // namespace

void remapNearest(const cv::Mat& src, const cv::Mat& mapXY, cv::Mat& result) {
    CV_Assert((src.type() == CV_8UC1 || src.type() == CV_16UC1) && mapXY.type() == CV_16SC2);
    // The result takes the map's size and the source's type; a Mat that already fits is reused
    // without allocation.
    result.create(mapXY.size(), src.type());
    CV_Assert(result.data != src.data);
    if (src.type() == CV_8UC1) {
        remapNearestAs<std::uint8_t>(src, mapXY, result);
    } else {
        remapNearestAs<std::uint16_t>(src, mapXY, result);
    }
}

void shiftMap(cv::Mat& map, float delta) {
    // Changes where pixels are read from, in place: an entry of 100 with delta 2.5 becomes 102.5,
    // so a positive delta moves the picture's content towards lower coordinates. The map must have
    // one channel, since the scalar fills just the first.
    map += cv::Scalar(delta);
}

std::string matrixToString(const cv::Mat& matrix) {
    std::ostringstream text;
    text << matrix;
    return text.str();
}

}  // namespace tavk::impl::reprojection
