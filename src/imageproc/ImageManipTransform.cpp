/*
 * Folds the operations into a running state of four parts: matrix M, outline C in current
 * coordinates, list Q of source quadrilaterals and a working output size W x H. getTransformImpl
 * advances that state by one operation, multiplying on the left so that later operations act on
 * the result of earlier ones. getFullTransform runs it over the whole set, then settles the output
 * size, scales, centres and trims to even sizes; scaling and centring come after the settling
 * because they need its result. M and C must change together, since fractions, centres and sizes
 * are measured on C.
 */
#include "imageproc/ImageManipTransform.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <type_traits>

#include "common/math/RotatedRectGeometry.hpp"

namespace tavk::impl {
namespace {

using matrix::Matrix3x3;
using Type = ImgFrame::Type;

constexpr Matrix3x3 identity() {
    return {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
}
constexpr Matrix3x3 translation(float x, float y) {
    return {{{1.0f, 0.0f, x}, {0.0f, 1.0f, y}, {0.0f, 0.0f, 1.0f}}};
}
// Takes radians. As y points down, a positive angle turns the image clockwise on screen: a quarter
// turn sends (1, 0) to (0, 1), below the origin.
Matrix3x3 rotation(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {{{c, -s, 0.0f}, {s, c, 0.0f}, {0.0f, 0.0f, 1.0f}}};
}
// about (px, py)
Matrix3x3 around(const Matrix3x3& m, float px, float py) {
    // Reads right to left: the pivot moves to the origin, m acts there, the pivot moves back.
    // Mirroring x about px = 50 takes 10 to -40, then 40, then 90.
    return matmul(translation(px, py), matmul(m, translation(-px, -py)));
}

// The far edges lie at width and height, not at the last pixel index, so the extents of this
// outline equal the image size without adding one.
Quad rectangle(float width, float height) {
    return {{{0.0f, 0.0f}, {width, 0.0f}, {width, height}, {0.0f, height}}};
}

std::vector<std::array<float, 2>> points(const Quad& quad) {
    return {quad.begin(), quad.end()};
}

// Filled by position from braced lists, so the field order minX, maxX, minY, maxY must stay in
// step with them.
struct Extents {
    float minX, maxX, minY, maxY;
    float width() const { return maxX - minX; }
    float height() const { return maxY - minY; }
};
Extents extentsOf(const Quad& quad) {
    const auto [minX, maxX, minY, maxY] = getOuterRect(points(quad));
    return {minX, maxX, minY, maxY};
}

// The corner order is the one getPoints gives and may differ from the input's. The code here
// tolerates that because it takes only means and extents of an outline or maps its points one by
// one.
Quad outerRotatedCorners(const Quad& quad) {
    const auto corners = getOuterRotatedRect(points(quad)).getPoints();
    Quad out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = {corners[i].x, corners[i].y};
    return out;
}

// Negative and non-finite values become 0 instead of wrapping.
std::uint32_t toUnsigned(float v) {
    // The negated comparison also catches NaN, for which v > 0 is false.
    if (!(v > 0.0f)) return 0;
    // Positive infinity saturates here, like other values too large for the type, because casting
    // them would be undefined. Below the limit the fraction is cut off: 50.9 gives 50.
    if (v >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

bool isYuv(Type t) {
    return t == Type::YUV420p || t == Type::NV12;
}

}  // namespace

Matrix3x3 matmul(const Matrix3x3& a, const Matrix3x3& b) {
    return matrix::matMul(a, b);
}

// With an affine matrix z is 1 and the division changes nothing; with a perspective one z varies
// from point to point, so each point needs its own division.
std::array<float, 2> mapPoint(const Matrix3x3& m, std::array<float, 2> p) {
    const float x = m[0][0] * p[0] + m[0][1] * p[1] + m[0][2];
    const float y = m[1][0] * p[0] + m[1][1] * p[1] + m[1][2];
    const float z = m[2][0] * p[0] + m[2][1] * p[1] + m[2][2];
    return {x / z, y / z};
}

Quad mapQuad(const Matrix3x3& m, const Quad& quad) {
    Quad out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = mapPoint(m, quad[i]);
    return out;
}

Matrix3x3 getResizeMat(Resize resize, float w, float h, std::uint32_t outputWidth, std::uint32_t outputHeight) {
    float rw = resize.width, rh = resize.height;
    const float W = static_cast<float>(outputWidth), H = static_cast<float>(outputHeight);
    switch (resize.mode) {
        case Resize::Mode::VALUE:
            // A single given dimension keeps the aspect ratio. Width 640 for a 1920 x 1080 image
            // gives 640 / 1920 * 1080 = 360; a normalized width is already a factor and serves for
            // both axes.
            if (rw > 0.0f && rh <= 0.0f) {
                rh = resize.normalized ? rw : rw / w * h;
            } else if (rw <= 0.0f && rh > 0.0f) {
                rw = resize.normalized ? rh : rh / h * w;
            }
            break;
        case Resize::Mode::FIT:
        case Resize::Mode::FILL: {
            if (outputWidth == 0 || outputHeight == 0)
                throw std::runtime_error("Neither output size nor resize dimensions are set");
            // FIT takes the limiting side and FILL the other one. For 1920 x 1080 into 640 x 640,
            // a is about 1.78 and the output ratio 1, so FIT gives 640 x 360 and FILL about 1138 x
            // 640.
            const float a = w / h;
            const bool wider = W / H > a;
            if (resize.mode == Resize::Mode::FIT) {
                rw = wider ? H * a : W;
                rh = wider ? H : W / a;
            } else {
                rw = wider ? W : H * a;
                rh = wider ? W / a : H;
            }
            break;
        }
    }
    // Normalized values are scale factors themselves; pixel values become factors through division
    // by the current size.
    const float sx = resize.normalized ? rw : rw / w;
    const float sy = resize.normalized ? rh : rh / h;
    return {{{sx, 0.0f, 0.0f}, {0.0f, sy, 0.0f}, {0.0f, 0.0f, 1.0f}}};
}

void getTransformImpl(const ManipOp& manipOp, Matrix3x3& M, Quad& C, std::vector<Quad>& Q, std::uint32_t& W,
                      std::uint32_t& H) {
    // Centre and extents are those of the outline before this operation, so fractions refer to the
    // current image: after a resize from 1920 to 960 wide, an offset of 0.5 means 480 pixels.
    float cx = 0.0f, cy = 0.0f;
    for (const auto& p : C) {
        cx += p[0];
        cy += p[1];
    }
    cx /= 4.0f;
    cy /= 4.0f;
    const Extents e = extentsOf(C);
    const float w = e.width(), h = e.height();
    Matrix3x3 T = identity();
    // Set by the operations that write C themselves, which must not have T applied to the outline
    // again at the end.
    bool cornersSet = false;

    std::visit(
        [&](const auto& op) {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, Translate>) {
                const float x = op.normalized ? op.offsetX * w : op.offsetX;
                const float y = op.normalized ? op.offsetY * h : op.offsetY;
                T = translation(x, y);
            } else if constexpr (std::is_same_v<Op, Rotate>) {
                const Matrix3x3 R = rotation(op.angle);
                if (op.center) {
                    const float ox = op.normalized ? op.offsetX * w : op.offsetX;
                    const float oy = op.normalized ? op.offsetY * h : op.offsetY;
                    T = around(R, cx + ox, cy + oy);
                } else {
                    // Without centring the pivot is the origin of the current coordinates, so the
                    // image may swing into negative x or y.
                    T = R;
                }
            } else if constexpr (std::is_same_v<Op, Resize>) {
                // W and H are the working size, so FIT and FILL aim at the latest crop if one came
                // before, and at the requested output size otherwise.
                T = getResizeMat(op, w, h, W, H);
            } else if constexpr (std::is_same_v<Op, Flip>) {
                Matrix3x3 F = identity();
                if (op.direction == Flip::Direction::HORIZONTAL) {
                    F[0][0] = -1.0f;
                } else if (op.direction == Flip::Direction::VERTICAL) {
                    F[1][1] = -1.0f;
                } else {
                    return;
                }
                T = op.center ? around(F, cx, cy) : F;
            } else if constexpr (std::is_same_v<Op, Affine>) {
                T = {{{op.matrix[0], op.matrix[1], 0.0f}, {op.matrix[2], op.matrix[3], 0.0f}, {0.0f, 0.0f, 1.0f}}};
            } else if constexpr (std::is_same_v<Op, Perspective>) {
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) T[r][c] = op.matrix[static_cast<std::size_t>(r * 3 + c)];
            } else if constexpr (std::is_same_v<Op, FourPoints>) {
                if (op.normalized && (W == 0 || H == 0))
                    throw std::runtime_error("Output size must be set for normalized FourPoints transform");
                // Source fractions scale with the current outline, destination fractions with the
                // working output size, which is why only the latter has to be known beforehand.
                cv::Point2f src[4], dst[4];
                for (std::size_t i = 0; i < 4; ++i) {
                    src[i] = {op.src[i].x, op.src[i].y};
                    dst[i] = {op.dst[i].x, op.dst[i].y};
                    if (op.normalized) {
                        src[i].x *= w;
                        src[i].y *= h;
                        dst[i].x *= static_cast<float>(W);
                        dst[i].y *= static_cast<float>(H);
                    }
                }
                // OpenCV returns this matrix in double precision, so it has to be read as double
                // before narrowing.
                const cv::Mat P = cv::getPerspectiveTransform(src, dst);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) T[r][c] = static_cast<float>(P.at<double>(r, c));
                // The source points are in the coordinates that M produces. Its inverse, taken
                // before T is multiplied in, carries them back to input pixels for Q.
                const Matrix3x3 inverse = matrix::getMatrixInverse(M);
                Quad srcQuad;
                for (std::size_t i = 0; i < 4; ++i) {
                    C[i] = {dst[i].x, dst[i].y};
                    srcQuad[i] = mapPoint(inverse, {src[i].x, src[i].y});
                }
                Q.push_back(srcQuad);
                cornersSet = true;
            } else if constexpr (std::is_same_v<Op, Crop>) {
                float cw = op.width, ch = op.height;
                if (op.normalized) {
                    cw *= w;
                    ch *= h;
                } else if ((cw > 0.0f && cw < 1.0f) || (ch > 0.0f && ch < 1.0f)) {
                    throw std::runtime_error(
                        "Crop not marked as normalized, but values seem to be normalized (height or width is less "
                        "than 1)");
                }
                // One missing side follows the outline's aspect ratio; if both are missing, the
                // crop reaches to the outline's right and bottom edges, measured from the origin.
                if (cw > 0.0f && ch <= 0.0f) {
                    ch = std::round(cw / w * h);
                } else if (ch > 0.0f && cw <= 0.0f) {
                    cw = std::round(ch / h * w);
                } else if (cw <= 0.0f && ch <= 0.0f) {
                    cw = std::round(e.maxX);
                    ch = std::round(e.maxY);
                }
                // Later operations see this size. The window is built from the truncated integers,
                // so a crop of 50.5 pixels is 50 wide in the outline as well.
                W = toUnsigned(cw);
                H = toUnsigned(ch);
                const float fw = static_cast<float>(W), fh = static_cast<float>(H);
                // Shifts M so that the outline's middle meets the window's middle. Cropping 640
                // from a 1920 wide outline at 0 gives (640 - 1920) / 2 = -640, which keeps x from
                // 640 to 1280. T stays the identity, so M has to be changed directly.
                if (op.center) M = matmul(translation((fw - w) / 2.0f - e.minX, (fh - h) / 2.0f - e.minY), M);
                C = rectangle(fw, fh);
                Q.push_back(mapQuad(matrix::getMatrixInverse(M), C));
                cornersSet = true;
            } else if constexpr (std::is_same_v<Op, CropRotated>) {
                float cw = op.width, ch = op.height;
                if (op.normalized) {
                    cw *= w;
                    ch *= h;
                } else if ((cw > 0.0f && cw < 1.0f) || (ch > 0.0f && ch < 1.0f)) {
                    throw std::runtime_error(
                        "CropRotated not marked as normalized, but values seem to be normalized (height or width is "
                        "less than 1)");
                }
                if (cw <= 0.0f || ch <= 0.0f) throw std::runtime_error("CropRotated width and height must be positive");
                // Unlike Rotate, this angle is in degrees. The sign is reversed because the image
                // turns against the window: a window turned by 30 degrees becomes upright when the
                // content turns by -30.
                const float t = -op.angle * 3.1415927f / 180.0f;
                T = around(rotation(t), cw / 2.0f, ch / 2.0f);
                W = toUnsigned(cw);
                H = toUnsigned(ch);
                C = rectangle(static_cast<float>(W), static_cast<float>(H));
                // M does not contain T yet, so the product is formed here to get the full way back
                // to the source.
                Q.push_back(mapQuad(matrix::getMatrixInverse(matmul(T, M)), C));
                cornersSet = true;
            }
        },
        manipOp.op);

    // Must come before M is updated, since T acts on the outline in the coordinates the operation
    // started from.
    if (!cornersSet) C = outerRotatedCorners(mapQuad(T, C));
    M = matmul(T, M);
}

TransformResult getTransform(const std::vector<ManipOp>& ops, std::uint32_t inputWidth, std::uint32_t inputHeight,
                             std::uint32_t outputWidth, std::uint32_t outputHeight) {
    Matrix3x3 M = identity();
    Quad C = rectangle(static_cast<float>(inputWidth), static_cast<float>(inputHeight));
    std::vector<Quad> Q;
    // Crops change these local copies only; the caller gets no output size back.
    std::uint32_t W = outputWidth, H = outputHeight;
    for (const auto& op : ops) getTransformImpl(op, M, C, Q, W, H);
    return {M, C, Q};
}

void getOutputSizeFromCorners(const Quad& corners, bool center, const Matrix3x3& inverse, std::uint32_t inputWidth,
                              std::uint32_t inputHeight, std::uint32_t& outputWidth, std::uint32_t& outputHeight) {
    const Extents e = extentsOf(corners);
    // Two candidate boxes: one shrunk to whole pixels inside the outline, one rounded to the
    // nearest. Mapping both back to the source shows which edges would leave it through rounding.
    const Extents inner{std::ceil(e.minX), std::floor(e.maxX), std::ceil(e.minY), std::floor(e.maxY)};
    const Extents rounded{std::round(e.minX), std::round(e.maxX), std::round(e.minY), std::round(e.maxY)};
    const auto imageOf = [&](const Extents& box) {
        return extentsOf(mapQuad(
            inverse, {{{box.minX, box.minY}, {box.maxX, box.minY}, {box.maxX, box.maxY}, {box.minX, box.maxY}}}));
    };
    const Extents A = imageOf(inner), B = imageOf(rounded);
    const float Wi = static_cast<float>(inputWidth), Hi = static_cast<float>(inputHeight);
    // For a 100 wide input shifted by 0.6 the outline runs from 0.6 to 100.6. The rounded right
    // edge 101 maps back to 100.4, outside, while the inner edge 100 maps to 99.4, so R is 100.
    // The left edge 1 maps to 0.4 and stays rounded.
    const float L = (B.minX < 0.0f && A.minX >= 0.0f) ? inner.minX : rounded.minX;
    const float R = (B.maxX >= Wi && Wi > A.maxX) ? inner.maxX : rounded.maxX;
    const float T = (B.minY < 0.0f && A.minY >= 0.0f) ? inner.minY : rounded.minY;
    const float Bm = (B.maxY >= Hi && Hi > A.maxY) ? inner.maxY : rounded.maxY;

    if (outputWidth != 0 && outputHeight != 0) return;
    // Without centring the image keeps its place and the output starts at 0, so the right edge
    // alone gives the width.
    if (outputWidth == 0) outputWidth = std::min<std::uint32_t>(toUnsigned(center ? R - L : R), 4000);
    if (outputHeight == 0) outputHeight = std::min<std::uint32_t>(toUnsigned(center ? Bm - T : Bm), 3000);
}

TransformResult getFullTransform(ImageManipOpsSet& base, std::uint64_t inputWidth, std::uint64_t inputHeight,
                                 Type inputType, Type outputType, std::vector<ManipOp>& extraOps) {
    extraOps.clear();
    const auto Wi = static_cast<std::uint32_t>(inputWidth), Hi = static_cast<std::uint32_t>(inputHeight);
    Matrix3x3 M = identity();
    Quad C = rectangle(static_cast<float>(Wi), static_cast<float>(Hi));
    std::vector<Quad> Q;
    std::uint32_t W = base.outputWidth, H = base.outputHeight;
    // The operations change the copies W and H, not base. A crop reaches the final size through
    // the outline C, and only where base leaves a dimension at zero.
    for (const auto& op : base.operations) getTransformImpl(op, M, C, Q, W, H);

    getOutputSizeFromCorners(C, base.center, matrix::getMatrixInverse(M), Wi, Hi, base.outputWidth, base.outputHeight);

    if (base.resizeMode != ImageManipOpsEnums::ResizeMode::NONE) {
        Resize resize;
        switch (base.resizeMode) {
            case ImageManipOpsEnums::ResizeMode::STRETCH:
                resize = Resize(static_cast<float>(base.outputWidth), static_cast<float>(base.outputHeight), false,
                                Resize::Mode::VALUE);
                break;
            case ImageManipOpsEnums::ResizeMode::LETTERBOX:
                resize = Resize(0.0f, 0.0f, false, Resize::Mode::FIT);
                break;
            default:
                resize = Resize(0.0f, 0.0f, false, Resize::Mode::FILL);
                break;
        }
        // The scale is measured on the outline's extents after all operations, not on the input
        // size, so rotated or cropped content is fitted as it now lies.
        const Extents e = extentsOf(C);
        const Matrix3x3 S = getResizeMat(resize, e.width(), e.height(), base.outputWidth, base.outputHeight);
        C = mapQuad(S, C);
        M = matmul(S, M);
        extraOps.emplace_back(resize);
    }
    if (base.center) {
        const Extents e = extentsOf(C);
        // Places half of the spare room before the outline. A 640 x 360 letterbox image in 640 x
        // 640 moves down by 140; a FILL image wider than the output gets a negative shift and
        // loses both sides equally.
        const float tx = (static_cast<float>(base.outputWidth) - e.width()) / 2.0f - e.minX;
        const float ty = (static_cast<float>(base.outputHeight) - e.height()) / 2.0f - e.minY;
        for (auto& p : C) {
            p[0] += tx;
            p[1] += ty;
        }
        M = matmul(translation(tx, ty), M);
        extraOps.emplace_back(Translate(tx, ty, false));
    }
    // Clears the lowest bit, as 4:2:0 chroma has half the size in each direction: 641 becomes 640.
    // A size of 1 becomes 0, so the area check has to follow.
    if (isYuv(inputType) || isYuv(outputType)) {
        base.outputWidth &= ~1u;
        base.outputHeight &= ~1u;
    }
    if (base.outputWidth == 0 || base.outputHeight == 0) throw std::runtime_error("Output size is 0");
    // Uses the final M and the trimmed size, so it must stay after every step that changes either.
    Q.push_back(mapQuad(matrix::getMatrixInverse(M),
                        rectangle(static_cast<float>(base.outputWidth), static_cast<float>(base.outputHeight))));
    return {M, C, Q};
}

}  // namespace tavk::impl
