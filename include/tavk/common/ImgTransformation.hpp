#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tavk/common/CameraModel.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// The chain from a sensor image to this image: matrices, source intrinsics, distortion,
/// extrinsics, sizes and source crops. This header holds the record and its member list; the
/// operations that build and apply the chain are added beside it.
class ImgTransformation {
public:
    using Matrix3 = std::array<std::array<float, 3>, 3>;
    static constexpr Matrix3 identity() { return {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}}; }

    Extrinsics extrinsics;
    Matrix3 transformationMatrix = identity();
    Matrix3 transformationMatrixInv = identity();
    Matrix3 sourceIntrinsicMatrix = identity();
    Matrix3 sourceIntrinsicMatrixInv = identity();
    CameraModel distortionModel = CameraModel::Perspective;
    std::vector<float> distortionCoefficients;
    std::uint64_t srcWidth = 0;
    std::uint64_t srcHeight = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<RotatedRect> srcCrops;

    TAVK_MEMBER_LIST(ImgTransformation, extrinsics, transformationMatrix, transformationMatrixInv,
                     sourceIntrinsicMatrix, sourceIntrinsicMatrixInv, distortionModel, distortionCoefficients, srcWidth,
                     srcHeight, width, height, srcCrops)
};

}  // namespace tavk
