/*
 * Carries image transformations to and from their protobuf form. Writing copies the matrices, lens
 * model, sizes, extrinsics and crops field by field. Reading first checks both matrices, then
 * constructs a transformation from the source side alone and replays the matrix, output size and
 * crops on it through its own methods. The checks must precede the matrix conversion, which
 * indexes rows and columns without testing them.
 */
#include "proto/ImgTransformationProto.hpp"

#include <stdexcept>
#include <string>

#include "proto/ProtoFields.hpp"

namespace tavk::utility {

namespace {

// Rows are appended, so the target must start empty; filling it twice would leave six rows, of
// which the reader takes the first three.
void matrixToProto(proto::common::TransformationMatrix* out, const ImgTransformation::Matrix3& matrix) {
    for (const auto& row : matrix) {
        auto* values = out->add_arrays();
        for (float v : row) values->add_values(v);
    }
}

// Requires a matrix that passed checkProtoMatrix3x3; anything beyond the first three rows and
// columns is ignored.
ImgTransformation::Matrix3 matrixFromProto(const proto::common::TransformationMatrix& matrix) {
    ImgTransformation::Matrix3 result{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) result[i][j] = matrix.arrays(i).values(j);
    return result;
}

void extrinsicsToProto(proto::common::Extrinsics* out, const Extrinsics& extrinsics) {
    auto* rotation = out->mutable_rotationmatrix();
    for (const auto& row : extrinsics.rotationMatrix) {
        auto* values = rotation->add_arrays();
        for (float v : row) values->add_values(v);
    }
    point3fToProto(out->mutable_translation(), extrinsics.translation);
    point3fToProto(out->mutable_spectranslation(), extrinsics.specTranslation);
    // Enums cross by numeric value here and in the reader, so the enumerators on both sides must
    // keep matching numbers.
    out->set_tocamerasocket(static_cast<proto::common::CameraBoardSocket>(extrinsics.toCameraSocket));
    out->set_lengthunit(static_cast<proto::common::LengthUnit>(extrinsics.lengthUnit));
    out->set_todeviceid(protoText(extrinsics.toDeviceId));
}

Extrinsics extrinsicsFromProto(const proto::common::Extrinsics& in) {
    Extrinsics extrinsics;
    // Rows are taken at whatever length they have, without the 3x3 check, and a message with no
    // rows leaves the rotation empty.
    if (in.rotationmatrix().arrays_size() > 0) {
        for (const auto& row : in.rotationmatrix().arrays())
            extrinsics.rotationMatrix.emplace_back(row.values().begin(), row.values().end());
    }
    if (in.has_translation()) extrinsics.translation = point3fFromProto(in.translation());
    if (in.has_spectranslation()) extrinsics.specTranslation = point3fFromProto(in.spectranslation());
    extrinsics.toCameraSocket = static_cast<CameraBoardSocket>(in.tocamerasocket());
    extrinsics.toDeviceId = in.todeviceid();
    // The unit has explicit presence, so a message that lacks it is read as centimetres and not as
    // whatever unit has number zero.
    extrinsics.lengthUnit = in.has_lengthunit() ? static_cast<LengthUnit>(in.lengthunit()) : LengthUnit::CENTIMETER;
    return extrinsics;
}

}  // namespace

void serializeImgTransformation(proto::common::ImgTransformation* out, const ImgTransformation& transformation) {
    matrixToProto(out->mutable_transformationmatrix(), transformation.getMatrix());
    matrixToProto(out->mutable_sourceintrinsicmatrix(), transformation.getSourceIntrinsicMatrix());
    out->set_distortionmodel(static_cast<proto::common::CameraModel>(transformation.getDistortionModel()));
    auto* coefficients = out->mutable_distortioncoefficients();
    for (float v : transformation.distortionCoefficients) coefficients->add_values(v);
    const auto [srcWidth, srcHeight] = transformation.getSourceSize();
    const auto [width, height] = transformation.getSize();
    out->set_srcwidth(static_cast<std::uint32_t>(srcWidth));
    out->set_srcheight(static_cast<std::uint32_t>(srcHeight));
    out->set_width(static_cast<std::uint32_t>(width));
    out->set_height(static_cast<std::uint32_t>(height));
    extrinsicsToProto(out->mutable_extrinsics(), transformation.extrinsics);
    for (const auto& crop : transformation.srcCrops) rotatedRectToProto(out->add_srccrops(), crop);
}

void checkProtoMatrix3x3(const proto::common::TransformationMatrix& matrix, const char* name) {
    // The row count is tested first so that arrays(i) below stays in range. Rows of 3, 3 and 2
    // values pass this test and fail the column test at i = 2.
    if (matrix.arrays_size() < 3) throw std::runtime_error(std::string(name) + " must contain at least three rows");
    for (int i = 0; i < 3; ++i)
        if (matrix.arrays(i).values_size() < 3)
            throw std::runtime_error(std::string(name) + " must contain at least three columns per row");
}

ImgTransformation deserializeImgTransformation(const proto::common::ImgTransformation& in) {
    checkProtoMatrix3x3(in.transformationmatrix(), "Transformation matrix");
    checkProtoMatrix3x3(in.sourceintrinsicmatrix(), "Source intrinsic matrix");
    const auto matrix = matrixFromProto(in.transformationmatrix());
    const auto intrinsics = matrixFromProto(in.sourceintrinsicmatrix());
    std::vector<float> coefficients(in.distortioncoefficients().values().begin(),
                                    in.distortioncoefficients().values().end());
    Extrinsics extrinsics;  // no rotation rows, zero translations, AUTO, centimetres
    if (in.has_extrinsics()) extrinsics = extrinsicsFromProto(in.extrinsics());
    std::vector<RotatedRect> crops;
    crops.reserve(static_cast<std::size_t>(in.srccrops_size()));
    for (const auto& crop : in.srccrops()) crops.push_back(rotatedRectFromProto(crop));

    // Only source-side values go in here; the stored matrix, output size and crops follow as
    // separate steps.
    ImgTransformation result(in.srcwidth(), in.srcheight(), intrinsics, static_cast<CameraModel>(in.distortionmodel()),
                             std::move(coefficients), std::move(extrinsics));
    // A result that is not valid is returned as constructed, without the matrix, output size or
    // crops.
    if (result.isValid()) {
        result.addTransformation(matrix);
        // Without stored crops the output size is applied as a crop from the origin: 640 by 400
        // becomes addCrop(0, 0, 640, 400). With stored crops the size is set directly and the list
        // is put back as it was read.
        if (crops.empty()) {
            result.addCrop(0, 0, static_cast<std::int32_t>(in.width()), static_cast<std::int32_t>(in.height()));
        } else {
            result.setSize(in.width(), in.height());
            result.addSrcCrops(crops);
        }
    }
    return result;
}

}  // namespace tavk::utility
