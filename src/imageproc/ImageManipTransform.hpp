#pragma once

#include "utility/InternalApi.hpp"
// Turns an image-manipulation operation set into one projective matrix, the outline of the
// transformed image and the source regions that the crops keep, and settles the output size.
// Coordinates are pixels, x to the right and y down; a matrix maps (x, y, 1).

#include <cstdint>
#include <tuple>
#include <vector>

#include "imageproc/Warp.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/pipeline/datatype/ImageManipOps.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::impl {

using ImageManipOpsSet = ImageManipOpsBase<std::vector<ManipOp>>;
/// Composed matrix, the image outline in output coordinates, and the source quadrilaterals.
using TransformResult = std::tuple<matrix::Matrix3x3, Quad, std::vector<Quad>>;

/// Applies one operation to the running matrix, outline and quadrilateral list; crops change
/// the working output size seen by later operations.
TAVK_INTERNAL_API void getTransformImpl(const ManipOp& op, matrix::Matrix3x3& matrix, Quad& corners, std::vector<Quad>& srcCorners,
                      std::uint32_t& outputWidth, std::uint32_t& outputHeight);

/// The operations alone, from the identity and the input rectangle; no output-size settling.
TAVK_INTERNAL_API TransformResult getTransform(const std::vector<ManipOp>& ops, std::uint32_t inputWidth, std::uint32_t inputHeight,
                             std::uint32_t outputWidth, std::uint32_t outputHeight);

/// The whole set: operations, output size (written into `base`), fit, centring and the even
/// sizes of the YUV formats. `extraOps` receives the fit and centring operations. The last
/// quadrilateral is the source region of the whole output. An output without area throws
/// "Output size is 0".
TAVK_INTERNAL_API TransformResult getFullTransform(ImageManipOpsSet& base, std::uint64_t inputWidth, std::uint64_t inputHeight,
                                 ImgFrame::Type inputType, ImgFrame::Type outputType, std::vector<ManipOp>& extraOps);

/// Fills each zero output dimension from the outline: with centring its extent, without it
/// the right (bottom) edge, snapped inwards where rounding would reach outside the source.
/// Negative extents count as 0; computed sizes are limited to 4000 x 3000.
TAVK_INTERNAL_API void getOutputSizeFromCorners(const Quad& corners, bool center, const matrix::Matrix3x3& inverse,
                              std::uint32_t inputWidth, std::uint32_t inputHeight, std::uint32_t& outputWidth,
                              std::uint32_t& outputHeight);

/// The scaling of a Resize operation for an image of the current size.
TAVK_INTERNAL_API matrix::Matrix3x3 getResizeMat(Resize resize, float width, float height, std::uint32_t outputWidth,
                               std::uint32_t outputHeight);

/// A·B.
TAVK_INTERNAL_API matrix::Matrix3x3 matmul(const matrix::Matrix3x3& a, const matrix::Matrix3x3& b);

/// (x, y) through the matrix, divided by the third component.
TAVK_INTERNAL_API std::array<float, 2> mapPoint(const matrix::Matrix3x3& m, std::array<float, 2> p);
TAVK_INTERNAL_API Quad mapQuad(const matrix::Matrix3x3& m, const Quad& quad);

}  // namespace tavk::impl
