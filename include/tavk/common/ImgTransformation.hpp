#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavk/common/CameraModel.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// How an image was derived from the image of a camera sensor (the source image): one 3x3
/// matrix taking source pixels to pixels of this image (every crop, scale, rotation, flip and
/// padding folded in), its inverse, the source camera's intrinsics, lens model and extrinsics,
/// both sizes, and the source rectangles that bound what survives of the source image.
/// A step M is appended as M x T. Angles are degrees.
class TAVK_API ImgTransformation {
public:
    using Matrix3 = std::array<std::array<float, 3>, 3>;
    using Matrix4 = std::array<std::array<float, 4>, 4>;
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

    ImgTransformation() = default;
    ImgTransformation(std::uint64_t width, std::uint64_t height);
    /// Throws std::runtime_error when `intrinsics` is singular.
    ImgTransformation(std::uint64_t srcWidth, std::uint64_t srcHeight, const Matrix3& intrinsics, CameraModel model,
                      std::vector<float> coefficients, Extrinsics extrinsics = {});

    // Chain builders: each appends its steps, keeps the inverse up to date and invalidates the
    // crop cache. A singular step throws std::runtime_error (the new matrix is kept).
    ImgTransformation& addTransformation(const Matrix3& matrix);
    ImgTransformation& addCrop(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    ImgTransformation& addScale(float scaleX, float scaleY);
    /// Rotation about `center` (pixels, or normalised to the current size).
    ImgTransformation& addRotation(float angle, Point2f center);
    ImgTransformation& addFlipHorizontal();
    ImgTransformation& addFlipVertical();
    ImgTransformation& addPadding(std::int32_t top, std::int32_t bottom, std::int32_t left, std::int32_t right);
    ImgTransformation& addSrcCrops(const std::vector<RotatedRect>& crops);

    // Setters; none touches the crop cache.
    ImgTransformation& setSize(std::uint64_t width, std::uint64_t height);
    ImgTransformation& setSourceSize(std::uint64_t width, std::uint64_t height);
    ImgTransformation& setIntrinsicMatrix(const Matrix3& intrinsics);
    ImgTransformation& setDistortionModel(CameraModel model);
    ImgTransformation& setDistortionCoefficients(std::vector<float> coefficients);
    ImgTransformation& setExtrinsics(const Extrinsics& value);
    /// Re-expresses the source camera's extrinsics against `base`'s target (validates both first;
    /// std::invalid_argument on failure, nothing changed).
    ImgTransformation& rebaseExtrinsics(const Extrinsics& base);

    std::pair<std::uint64_t, std::uint64_t> getSize() const { return {width, height}; }
    std::pair<std::uint64_t, std::uint64_t> getSourceSize() const { return {srcWidth, srcHeight}; }
    const Matrix3& getMatrix() const { return transformationMatrix; }
    const Matrix3& getMatrixInv() const { return transformationMatrixInv; }
    const Matrix3& getSourceIntrinsicMatrix() const { return sourceIntrinsicMatrix; }
    const Matrix3& getSourceIntrinsicMatrixInv() const { return sourceIntrinsicMatrixInv; }
    /// The intrinsics of this image: transformationMatrix x sourceIntrinsicMatrix.
    Matrix3 getIntrinsicMatrix() const;
    Matrix3 getIntrinsicMatrixInv() const;
    CameraModel getDistortionModel() const { return distortionModel; }
    std::vector<float> getDistortionCoefficients() const { return distortionCoefficients; }
    Extrinsics getExtrinsics() const { return extrinsics; }
    std::vector<RotatedRect> getSrcCrops() const { return srcCrops; }
    float getHFov(bool source = false) const;
    float getVFov(bool source = false) const;
    /// Throws std::runtime_error for a non-positive size or a horizontal FOV outside (0, 180).
    float getDFov(bool source = false) const;
    bool isValid() const;
    bool isEqualTransformation(const ImgTransformation& other) const;
    /// Whether the two images can be overlaid pixel for pixel.
    bool isAlignedTo(const ImgTransformation& other) const;

    /// Whether a source (current) pixel lies in the surviving part of the source image.
    bool getSrcMaskPt(std::uint64_t x, std::uint64_t y);
    bool getDstMaskPt(std::uint64_t x, std::uint64_t y);

    // Mapping within this transformation (pixels; results carry cleared flags).
    Point2f transformPoint(Point2f point) const;
    Point2f invTransformPoint(Point2f point) const;
    RotatedRect transformRect(const RotatedRect& rect) const;
    RotatedRect invTransformRect(const RotatedRect& rect) const;

    // Mapping between the current images of two transformations; normalised input gives
    // normalised output.
    Point2f remapPointTo(const ImgTransformation& to, Point2f point) const;
    Point2f remapPointFrom(const ImgTransformation& from, Point2f point) const;
    RotatedRect remapRectTo(const ImgTransformation& to, RotatedRect rect) const;
    RotatedRect remapRectFrom(const ImgTransformation& from, const RotatedRect& rect) const;

    // 3-D: points in centimetres in the camera frames; projectPointTo's depth in millimetres.
    Point2f project3DPoint(const Point3f& point) const;
    Point2f project3DPointTo(const ImgTransformation& to, const Point3f& point) const;
    Point2f project3DPointFrom(const ImgTransformation& from, const Point3f& point) const;
    Point2f projectPointTo(const ImgTransformation& to, Point2f& point, float depth) const;
    RotatedRect projectRectTo(const ImgTransformation& to, RotatedRect rect, float depth) const;
    Point3f remap3DPointTo(const ImgTransformation& to, const Point3f& point) const;
    Point3f remap3DPointFrom(const ImgTransformation& from, const Point3f& point) const;
    Matrix3 getRotationMatrixTo(const ImgTransformation& to) const;
    std::vector<float> getTranslationVectorTo(const ImgTransformation& to, bool useSpecTranslation = false,
                                              LengthUnit unit = LengthUnit::CENTIMETER) const;
    Matrix4 getExtrinsicsTransformationMatrixTo(const ImgTransformation& to, bool useSpecTranslation = false,
                                                LengthUnit unit = LengthUnit::CENTIMETER) const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImgTransformation, extrinsics, transformationMatrix, transformationMatrixInv,
                     sourceIntrinsicMatrix, sourceIntrinsicMatrixInv, distortionModel, distortionCoefficients, srcWidth,
                     srcHeight, width, height, srcCrops)

private:
    // Cache of the valid source region and its image here; never serialized or compared.
    RotatedRect srcCrop;
    RotatedRect dstCrop;
    bool cropsValid = false;

    void appendStep(const Matrix3& step);
    void calcCrops();
};

/// Maps a pixel of `from`'s source image into `to`'s source image (rotation between the cameras
/// when both name a concrete socket, and the change of lens model).
TAVK_API Point2f interSourceFrameTransform(Point2f point, const ImgTransformation& from, const ImgTransformation& to);
TAVK_API RotatedRect interSourceFrameTransform(const RotatedRect& rect, const ImgTransformation& from,
                                      const ImgTransformation& to);

/// Inclusive test of a point against a rotated rectangle; flags ignored, NaN gives false.
TAVK_API bool isPointInRotatedRectangle(const Point2f& point, const RotatedRect& rect);

}  // namespace tavk
