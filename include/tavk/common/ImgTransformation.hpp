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
    /// A 3 x 3 matrix, rows first.
    using Matrix3 = std::array<std::array<float, 3>, 3>;
    /// A 4 x 4 matrix, rows first.
    using Matrix4 = std::array<std::array<float, 4>, 4>;
    /// The 3 x 3 identity.
    static constexpr Matrix3 identity() { return {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}}; }

    Extrinsics extrinsics;                                   ///< the source camera's extrinsics
    Matrix3 transformationMatrix = identity();               ///< source pixels to pixels of this image
    Matrix3 transformationMatrixInv = identity();            ///< its inverse
    Matrix3 sourceIntrinsicMatrix = identity();              ///< the source camera's intrinsics, pixels
    Matrix3 sourceIntrinsicMatrixInv = identity();           ///< their inverse
    CameraModel distortionModel = CameraModel::Perspective;  ///< the source camera's lens model
    std::vector<float> distortionCoefficients;               ///< its coefficients
    std::uint64_t srcWidth = 0;                              ///< the source image's width, pixels
    std::uint64_t srcHeight = 0;                             ///< the source image's height, pixels
    std::uint64_t width = 0;                                 ///< this image's width, pixels
    std::uint64_t height = 0;                                ///< this image's height, pixels
    std::vector<RotatedRect> srcCrops;  ///< source rectangles that bound what survives of the source image

    ImgTransformation() = default;
    /// An image equal to its source of width x height, with identity intrinsics.
    ImgTransformation(std::uint64_t width, std::uint64_t height);
    /// Throws std::runtime_error when `intrinsics` is singular.
    ImgTransformation(std::uint64_t srcWidth, std::uint64_t srcHeight, const Matrix3& intrinsics, CameraModel model,
                      std::vector<float> coefficients, Extrinsics extrinsics = {});

    // Chain builders: each appends its steps, keeps the inverse up to date and invalidates the
    // crop cache. A singular step throws std::runtime_error (the new matrix is kept).
    /// Appends any 3 x 3 step.
    ImgTransformation& addTransformation(const Matrix3& matrix);
    /// Crops to the rectangle at (x, y) of width x height; the size becomes that of the crop.
    ImgTransformation& addCrop(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    /// Scales both axes; the size scales with them.
    ImgTransformation& addScale(float scaleX, float scaleY);
    /// Rotation about `center` (pixels, or normalised to the current size).
    ImgTransformation& addRotation(float angle, Point2f center);
    /// Mirrors left to right.
    ImgTransformation& addFlipHorizontal();
    /// Flips top to bottom.
    ImgTransformation& addFlipVertical();
    /// Adds borders of the given widths, pixels; the size grows by them.
    ImgTransformation& addPadding(std::int32_t top, std::int32_t bottom, std::int32_t left, std::int32_t right);
    /// Adds source rectangles that bound what survives of the source image.
    ImgTransformation& addSrcCrops(const std::vector<RotatedRect>& crops);

    // Setters; none touches the crop cache.
    /// Sets this image's size.
    ImgTransformation& setSize(std::uint64_t width, std::uint64_t height);
    /// Sets the source image's size.
    ImgTransformation& setSourceSize(std::uint64_t width, std::uint64_t height);
    /// Sets the source camera's intrinsics (and their inverse).
    ImgTransformation& setIntrinsicMatrix(const Matrix3& intrinsics);
    /// Sets the source camera's lens model.
    ImgTransformation& setDistortionModel(CameraModel model);
    /// Sets the lens model's coefficients.
    ImgTransformation& setDistortionCoefficients(std::vector<float> coefficients);
    /// Sets the source camera's extrinsics.
    ImgTransformation& setExtrinsics(const Extrinsics& value);
    /// Re-expresses the source camera's extrinsics against `base`'s target (validates both first;
    /// std::invalid_argument on failure, nothing changed).
    ImgTransformation& rebaseExtrinsics(const Extrinsics& base);

    /// (width, height) of this image.
    std::pair<std::uint64_t, std::uint64_t> getSize() const { return {width, height}; }
    /// (width, height) of the source image.
    std::pair<std::uint64_t, std::uint64_t> getSourceSize() const { return {srcWidth, srcHeight}; }
    /// Source pixels to pixels of this image.
    const Matrix3& getMatrix() const { return transformationMatrix; }
    /// Pixels of this image to source pixels.
    const Matrix3& getMatrixInv() const { return transformationMatrixInv; }
    /// The source camera's intrinsics.
    const Matrix3& getSourceIntrinsicMatrix() const { return sourceIntrinsicMatrix; }
    /// Their inverse.
    const Matrix3& getSourceIntrinsicMatrixInv() const { return sourceIntrinsicMatrixInv; }
    /// The intrinsics of this image: transformationMatrix x sourceIntrinsicMatrix.
    Matrix3 getIntrinsicMatrix() const;
    /// The inverse of getIntrinsicMatrix().
    Matrix3 getIntrinsicMatrixInv() const;
    /// The source camera's lens model.
    CameraModel getDistortionModel() const { return distortionModel; }
    /// A copy of the lens model's coefficients.
    std::vector<float> getDistortionCoefficients() const { return distortionCoefficients; }
    /// A copy of the source camera's extrinsics.
    Extrinsics getExtrinsics() const { return extrinsics; }
    /// A copy of the source rectangles.
    std::vector<RotatedRect> getSrcCrops() const { return srcCrops; }
    /// Horizontal field of view, degrees, of this image (or, `source`, of the source image).
    float getHFov(bool source = false) const;
    /// Vertical field of view, degrees.
    float getVFov(bool source = false) const;
    /// Throws std::runtime_error for a non-positive size or a horizontal FOV outside (0, 180).
    float getDFov(bool source = false) const;
    /// True when both sizes are set (no side is 0).
    bool isValid() const;
    /// True when intrinsics, lens model, extrinsics and sizes agree (within 1e-6).
    bool isEqualTransformation(const ImgTransformation& other) const;
    /// Whether the two images can be overlaid pixel for pixel.
    bool isAlignedTo(const ImgTransformation& other) const;

    /// Whether a source (current) pixel lies in the surviving part of the source image.
    bool getSrcMaskPt(std::uint64_t x, std::uint64_t y);
    /// Whether a pixel of this image shows part of the surviving source image.
    bool getDstMaskPt(std::uint64_t x, std::uint64_t y);

    // Mapping within this transformation (pixels; results carry cleared flags).
    /// A source pixel in this image.
    Point2f transformPoint(Point2f point) const;
    /// A pixel of this image in the source image.
    Point2f invTransformPoint(Point2f point) const;
    /// A source rectangle in this image.
    RotatedRect transformRect(const RotatedRect& rect) const;
    /// A rectangle of this image in the source image.
    RotatedRect invTransformRect(const RotatedRect& rect) const;

    // Mapping between the current images of two transformations; normalised input gives
    // normalised output.
    /// A point of this image in `to`'s image (through both source cameras).
    Point2f remapPointTo(const ImgTransformation& to, Point2f point) const;
    /// A point of `from`'s image in this image.
    Point2f remapPointFrom(const ImgTransformation& from, Point2f point) const;
    /// A rectangle of this image in `to`'s image.
    RotatedRect remapRectTo(const ImgTransformation& to, RotatedRect rect) const;
    /// A rectangle of `from`'s image in this image.
    RotatedRect remapRectFrom(const ImgTransformation& from, const RotatedRect& rect) const;

    // 3-D: points in centimetres in the camera frames; projectPointTo's depth in millimetres.
    /// Where a point of this camera's frame appears in this image.
    Point2f project3DPoint(const Point3f& point) const;
    /// Where a point of this camera's frame appears in `to`'s image.
    Point2f project3DPointTo(const ImgTransformation& to, const Point3f& point) const;
    /// Where a point of `from`'s camera frame appears in this image.
    Point2f project3DPointFrom(const ImgTransformation& from, const Point3f& point) const;
    /// A pixel of this image at `depth` seen in `to`'s image; throws std::runtime_error unless depth > 0.
    Point2f projectPointTo(const ImgTransformation& to, Point2f& point, float depth) const;
    /// The same for a rectangle.
    RotatedRect projectRectTo(const ImgTransformation& to, RotatedRect rect, float depth) const;
    /// A point of this camera's frame in `to`'s camera frame.
    Point3f remap3DPointTo(const ImgTransformation& to, const Point3f& point) const;
    /// A point of `from`'s camera frame in this camera's frame.
    Point3f remap3DPointFrom(const ImgTransformation& from, const Point3f& point) const;
    /// The rotation from this camera's frame into `to`'s.
    Matrix3 getRotationMatrixTo(const ImgTransformation& to) const;
    /// The translation from this camera's frame into `to`'s, in `unit`.
    std::vector<float> getTranslationVectorTo(const ImgTransformation& to, bool useSpecTranslation = false,
                                              LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// The rigid transform from this camera's frame into `to`'s, translation in `unit`.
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
/// The same for a rectangle.
TAVK_API RotatedRect interSourceFrameTransform(const RotatedRect& rect, const ImgTransformation& from,
                                      const ImgTransformation& to);

/// Inclusive test of a point against a rotated rectangle; flags ignored, NaN gives false.
TAVK_API bool isPointInRotatedRectangle(const Point2f& point, const RotatedRect& rect);

}  // namespace tavk
