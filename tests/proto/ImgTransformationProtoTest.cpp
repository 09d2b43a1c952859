// The image transformation in protobuf form, both ways.
#include <gtest/gtest.h>

#include "common.pb.h"
#include "proto/ImgTransformationProto.hpp"
#include "proto/ProtoSamples.hpp"

namespace {

using namespace tavk;
namespace pb = tavk::proto;
using utility::deserializeImgTransformation;
using utility::serializeImgTransformation;

// Returns the text of the error, or "no error" when the message is accepted, so one comparison
// covers both outcomes. Only std::runtime_error is caught; another exception type escapes and
// fails the test.
std::string errorOf(const pb::common::ImgTransformation& proto) {
    try {
        deserializeImgTransformation(proto);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Writes ones on the diagonal and zeros elsewhere for any shape, so 3x4 is an identity with an
// extra zero column and 0 rows leaves the matrix empty. Clearing first matters because callers
// pass matrices that already have rows, and new ones would be appended.
void setMatrix(pb::common::TransformationMatrix* matrix, int rows, int columns) {
    matrix->Clear();
    for (int i = 0; i < rows; ++i) {
        auto* row = matrix->add_arrays();
        for (int j = 0; j < columns; ++j) row->add_values(i == j ? 1.0f : 0.0f);
    }
}

TEST(ImgTransformationProto, RoundTripKeepsEverythingAndRecomputesInverses) {
    auto original = test::sampleTransformation();
    // The scale makes the matrix differ from the sample's, so the round trip also covers a
    // transformation changed after construction.
    original.addScale(0.5f, 0.5f);
    pb::common::ImgTransformation proto;
    serializeImgTransformation(&proto, original);
    EXPECT_TRUE(proto.has_extrinsics());
    EXPECT_TRUE(proto.extrinsics().has_lengthunit());
    EXPECT_EQ(proto.extrinsics().tocamerasocket(), -1);
    EXPECT_EQ(proto.transformationmatrix().arrays_size(), 3);

    const auto back = deserializeImgTransformation(proto);
    EXPECT_EQ(back.getMatrix(), original.getMatrix());
    EXPECT_EQ(back.getSourceIntrinsicMatrix(), original.getSourceIntrinsicMatrix());
    // The inverse is compared with a tolerance, unlike the matrix itself, because it is computed
    // again on reading and may differ in the last digits.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.getMatrixInv()[i][j], original.getMatrixInv()[i][j], 1e-5f);
    EXPECT_EQ(back.getDistortionModel(), CameraModel::Fisheye);
    EXPECT_EQ(back.getDistortionCoefficients(), original.getDistortionCoefficients());
    EXPECT_EQ(back.getSize(), original.getSize());
    EXPECT_EQ(back.getSourceSize(), original.getSourceSize());
    EXPECT_EQ(back.extrinsics.toCameraSocket, CameraBoardSocket::AUTO);
    EXPECT_EQ(back.extrinsics.lengthUnit, LengthUnit::MILLIMETER);
    EXPECT_EQ(back.extrinsics.toDeviceId, "dev-42");
    EXPECT_EQ(back.extrinsics.rotationMatrix, original.extrinsics.rotationMatrix);
    EXPECT_EQ(back.extrinsics.translation.x, -7.5f);
    ASSERT_EQ(back.srcCrops.size(), original.srcCrops.size());  // exactly the crops that were sent
    EXPECT_EQ(back.srcCrops[0].size.width, original.srcCrops[0].size.width);
}

TEST(ImgTransformationProto, MatrixChecks) {
    pb::common::ImgTransformation valid;
    serializeImgTransformation(&valid, test::sampleTransformation());
    struct Case {
        const char* what;
        int tRows, tCols, kRows, kCols;
        const char* error;
    };
    // Three is a minimum, not an exact size, so an extra row or column passes. The transformation
    // matrix is checked before the intrinsics, which the last row shows by making both too short
    // and expecting only the first message.
    const Case cases[] = {
        {"3x4 accepted", 3, 4, 3, 3, "no error"},
        {"4x3 accepted", 4, 3, 3, 3, "no error"},
        {"no rows", 0, 0, 3, 3, "Transformation matrix must contain at least three rows"},
        {"two columns", 3, 2, 3, 3, "Transformation matrix must contain at least three columns per row"},
        {"intrinsics short", 3, 3, 2, 3, "Source intrinsic matrix must contain at least three rows"},
        {"intrinsics narrow", 3, 3, 3, 1, "Source intrinsic matrix must contain at least three columns per row"},
        {"both bad: first reported", 1, 3, 1, 3, "Transformation matrix must contain at least three rows"},
    };
    for (const auto& c : cases) {
        // Each case starts from a copy of the valid message, so the two matrices are the only
        // possible cause of an error.
        auto proto = valid;
        setMatrix(proto.mutable_transformationmatrix(), c.tRows, c.tCols);
        setMatrix(proto.mutable_sourceintrinsicmatrix(), c.kRows, c.kCols);
        EXPECT_EQ(errorOf(proto), c.error) << c.what;
    }
    EXPECT_EQ(errorOf(pb::common::ImgTransformation{}), "Transformation matrix must contain at least three rows");
}

TEST(ImgTransformationProto, RebuildRules) {
    pb::common::ImgTransformation proto;
    setMatrix(proto.mutable_transformationmatrix(), 3, 3);
    // A 2 in the corner marks this matrix, so the checks can tell whether it was applied or the
    // identity was kept.
    proto.mutable_transformationmatrix()->mutable_arrays(0)->set_values(0, 2.0f);
    setMatrix(proto.mutable_sourceintrinsicmatrix(), 3, 3);
    proto.set_width(100);
    proto.set_height(50);

    // Source width 0: returned as constructed, the identity and the source size.
    proto.set_srcwidth(0);
    proto.set_srcheight(10);
    auto invalid = deserializeImgTransformation(proto);
    EXPECT_EQ(invalid.getMatrix(), ImgTransformation::identity());
    // The result takes the source size 0x10 and ignores the width 100 and height 50 in the
    // message.
    EXPECT_EQ(invalid.getSize(), (std::pair<std::uint64_t, std::uint64_t>{0, 10}));
    EXPECT_TRUE(invalid.srcCrops.empty());
    EXPECT_EQ(invalid.extrinsics.toCameraSocket, CameraBoardSocket::AUTO);  // no extrinsics field
    EXPECT_EQ(invalid.extrinsics.lengthUnit, LengthUnit::CENTIMETER);

    // Valid, no crops: the matrix is applied and one crop of the output size recorded.
    proto.set_srcwidth(200);
    proto.set_srcheight(100);
    proto.mutable_extrinsics();  // present, every field unset
    auto valid = deserializeImgTransformation(proto);
    EXPECT_EQ(valid.getMatrix()[0][0], 2.0f);
    EXPECT_EQ(valid.getSize(), (std::pair<std::uint64_t, std::uint64_t>{100, 50}));
    EXPECT_EQ(valid.srcCrops.size(), 1u);
    // Unset fields differ in meaning: the socket is read as plain 0, which is CAM_A, while an
    // unset length unit falls back to CENTIMETER. With no extrinsics at all, the socket was AUTO
    // above.
    EXPECT_EQ(valid.extrinsics.toCameraSocket, CameraBoardSocket::CAM_A);  // unset socket is 0
    EXPECT_EQ(valid.extrinsics.lengthUnit, LengthUnit::CENTIMETER);
    proto.mutable_extrinsics()->set_lengthunit(pb::common::METER);
    EXPECT_EQ(deserializeImgTransformation(proto).extrinsics.lengthUnit, LengthUnit::METER);

    // Mixed normalization in a crop is refused.
    auto* crop = proto.add_srccrops();
    // Only the centre gets a flag; the size stays unset, and that already counts as mixed.
    crop->mutable_center()->set_normalized(true);
    EXPECT_EQ(errorOf(proto), "Cannot create RotatedRect with mixed normalization");
}

TEST(ImgTransformationProto, SizesAreCutTo32Bits) {
    // The shift binds tighter than the or, so the width is 2^32 + 5 = 4294967301. The message
    // fields keep the low 32 bits, which are 5.
    ImgTransformation wide(std::uint64_t{1} << 32 | 5, 480);
    pb::common::ImgTransformation proto;
    serializeImgTransformation(&proto, wide);
    EXPECT_EQ(proto.srcwidth(), 5u);
    EXPECT_EQ(proto.width(), 5u);
    // The coefficients message is written even when there are none, so a reader sees it present
    // with zero values.
    EXPECT_TRUE(proto.has_distortioncoefficients());
    EXPECT_EQ(proto.distortioncoefficients().values_size(), 0);
    EXPECT_TRUE(proto.extrinsics().has_rotationmatrix());
}

}  // namespace
