// Image manipulation: builders, four-point validation, the operation variant in its wire and
// JSON forms, and the operations' text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "configs/ConfigTestSupport.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"

using namespace configtest;
using tavk::ImageManipConfig;
using tavk::Point2f;

namespace {

using Quad = std::array<Point2f, 4>;
// The corners run around the square in order, and no three of them lie on one line, so this set is
// valid on either side of the transform.
const Quad unitSquare{Point2f(0, 0), Point2f(1, 0), Point2f(1, 1), Point2f(0, 1)};

// Returns the refusal text, or "accepted" if nothing was thrown. On a refusal it also checks that
// no operation was appended, so validation has to finish before the list changes. Just
// invalid_argument is caught; another exception type would end the calling test.
std::string fourPointsError(const Quad& src, const Quad& dst) {
    ImageManipConfig config;
    try {
        config.addTransformFourPoints(src, dst, false);
    } catch (const std::invalid_argument& e) {
        EXPECT_TRUE(config.base.operations.empty());
        return e.what();
    }
    return "accepted";
}

}  // namespace

TEST(ImageManipConfig, DefaultsAndWireForm) {
    const ImageManipConfig config;
    EXPECT_TRUE(config.base.operations.empty());
    EXPECT_EQ(config.base.outputWidth, 0u);
    EXPECT_TRUE(config.base.center);
    EXPECT_EQ(config.outputFrameType, tavk::ImgFrame::Type::NONE);
    // The outer structure has four members. The first is the nested base with 0x0B = 11 members,
    // starting with the empty operation array BA 00; its lone 0x01 is the center flag. The outer
    // members after it are 0x21, 0x00 and 0x00.
    const Bytes expected{0xB9, 0x04, 0xB9, 0x0B, 0xBA, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00};
    EXPECT_EQ(wire(config), expected);
}

TEST(ImageManipConfig, BuildersAppendTheirOperations) {
    ImageManipConfig config;
    config.addCrop(10, 20, 100, 50);
    // A crop at a position is stored as two operations: a shift that brings the corner (10, 20) to
    // the origin, then a crop of the requested size. Code that counts or indexes operations has to
    // allow for the pair.
    ASSERT_EQ(config.base.operations.size(), 2u);
    const auto& translate = std::get<tavk::Translate>(config.base.operations[0].op);
    EXPECT_EQ(translate.offsetX, -10.0f);
    EXPECT_EQ(translate.offsetY, -20.0f);
    EXPECT_FALSE(translate.normalized);
    const auto& crop = std::get<tavk::Crop>(config.base.operations[1].op);
    EXPECT_EQ(crop.width, 100.0f);
    EXPECT_EQ(crop.height, 50.0f);
    EXPECT_FALSE(crop.normalized);
    // Centering must be off here. The shift has already placed the wanted corner at the origin,
    // and a centred crop would cut out a different area.
    EXPECT_FALSE(crop.center);

    // The rectangle itself says it is not normalized while the call says it is, so this tells
    // which of the two wins.
    config.clearOps().addCrop(tavk::Rect(0.1f, 0.2f, 0.3f, 0.4f, false), true);
    EXPECT_TRUE(std::get<tavk::Translate>(config.base.operations[0].op).normalized);  // the flag argument decides

    // The rectangle is given by its centre, so the shift goes to the unrotated corner: 50 − 20 ÷ 2
    // = 40 and 40 − 10 ÷ 2 = 35. The angle has no part in the shift and is kept in degrees by the
    // crop.
    config.clearOps().addCropRotatedRect(tavk::RotatedRect(Point2f(50, 40), tavk::Size2f(20, 10), 30), false);
    const auto& shift = std::get<tavk::Translate>(config.base.operations[0].op);
    EXPECT_EQ(shift.offsetX, -40.0f);
    EXPECT_EQ(shift.offsetY, -35.0f);
    const auto& rotated = std::get<tavk::CropRotated>(config.base.operations[1].op);
    EXPECT_EQ(rotated.angle, 30.0f);
    EXPECT_EQ(rotated.width, 20.0f);

    config.clearOps()
        .addRotateDeg(90)
        .addRotateDeg(45, Point2f(0.5f, 0.25f))
        .addFlipHorizontal()
        .addFlipVertical()
        .addScale(2, 3);
    const auto& rotate = std::get<tavk::Rotate>(config.base.operations[0].op);
    // Rotate stores radians, so 90 degrees becomes half of π. Floats near 1.57 lie about 1.2e-7
    // apart, so this tolerance admits no neighbouring value.
    EXPECT_NEAR(rotate.angle, 1.5707964f, 1e-7);
    EXPECT_TRUE(rotate.center);
    EXPECT_FALSE(rotate.normalized);
    const auto& about = std::get<tavk::Rotate>(config.base.operations[1].op);
    EXPECT_EQ(about.offsetX, 0.5f);
    // Giving a pivot switches the offsets to normalized coordinates, whereas the form without one
    // turns about the centre and leaves normalized off.
    EXPECT_TRUE(about.normalized);
    EXPECT_EQ(std::get<tavk::Flip>(config.base.operations[2].op).direction, tavk::Flip::Direction::HORIZONTAL);
    EXPECT_EQ(std::get<tavk::Flip>(config.base.operations[3].op).direction, tavk::Flip::Direction::VERTICAL);
    const auto& scale = std::get<tavk::Resize>(config.base.operations[4].op);
    // Scaling reuses Resize: normalized marks width and height as factors, so 3 means three times
    // the height and not 3 pixels.
    EXPECT_EQ(scale.mode, tavk::Resize::Mode::VALUE);
    EXPECT_TRUE(scale.normalized);
    EXPECT_EQ(scale.height, 3.0f);
}

TEST(ImageManipConfig, OutputSizeCenterAndBackground) {
    ImageManipConfig config;
    // The two setters affect each other, so call order matters. Setting a size with a resize mode
    // turns centering back on, even though it was switched off just before.
    config.setOutputCenter(false).setOutputSize(300, 300, ImageManipConfig::ResizeMode::LETTERBOX);
    EXPECT_TRUE(config.base.center);
    // Switching centering off in turn clears the requested 300 × 300 size and the resize mode. A
    // caller who wants both has to know that the later call wins.
    config.setOutputCenter(false);
    EXPECT_EQ(config.base.outputWidth, 0u);
    EXPECT_EQ(config.base.outputHeight, 0u);
    EXPECT_EQ(config.base.resizeMode, ImageManipConfig::ResizeMode::NONE);
    EXPECT_FALSE(config.base.center);
    config.setBackgroundColor(7);
    EXPECT_EQ(config.base.backgroundG, 7u);
    config.setBackgroundColor(1, 2, 3);
    EXPECT_EQ(config.base.backgroundB, 3u);
}

TEST(ImageManipConfig, FourPointValidation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(fourPointsError(unitSquare, unitSquare), "accepted");
    // A side of 1e-5 is short, but the points still span a clear angle, so closeness alone does
    // not count as collinear.
    EXPECT_EQ(fourPointsError({Point2f(0, 0), Point2f(1e-5f, 0), Point2f(1, 1), Point2f(0, 1)}, unitSquare),
              "accepted");
    EXPECT_EQ(fourPointsError({Point2f(0, 0), Point2f(1, 1), Point2f(2, 2), Point2f(0, 1)}, unitSquare),
              "No three Source points may be collinear.");
    // Finiteness is checked before collinearity within a set.
    EXPECT_EQ(fourPointsError(unitSquare, {Point2f(0, 0), Point2f(0, 0), Point2f(nan, 1), Point2f(0, 1)}),
              "Destination points must have finite coordinates.");
    EXPECT_EQ(fourPointsError(
                  {Point2f(std::numeric_limits<float>::infinity(), 0), Point2f(1, 0), Point2f(1, 1), Point2f(0, 1)},
                  unitSquare),
              "Source points must have finite coordinates.");
    // The tolerance scales with the spread: a large square nearly collinear in the last triple.
    EXPECT_EQ(fourPointsError(unitSquare, {Point2f(0, 0), Point2f(1000, 0), Point2f(2000, 1e-4f), Point2f(0, 1000)}),
              "No three Destination points may be collinear.");
}

TEST(ImageManipConfig, OperationVariantOnTheWire) {
    const std::vector<tavk::ManipOp> ops{tavk::Translate(),  tavk::Rotate(), tavk::Resize(),
                                         tavk::Flip(),       tavk::Affine(), tavk::Perspective(),
                                         tavk::FourPoints(), tavk::Crop(),   tavk::CropRotated()};
    // These counts run parallel to ops, whose order follows the variant's own numbering. A new or
    // moved alternative changes both lists and the index byte on the wire.
    const std::vector<std::uint8_t> counts{3, 5, 4, 2, 1, 1, 3, 4, 4};
    for (std::size_t index = 0; index < ops.size(); ++index) {
        const auto bytes = wire(ops[index]);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6),
                  (Bytes{0xB9, 0x01, 0xB8, static_cast<std::uint8_t>(index), 0xB9, counts[index]}));
        EXPECT_EQ(fromWire<tavk::ManipOp>(bytes).op.index(), index);
    }
    auto bytes = wire(tavk::ManipOp(tavk::Crop()));
    // Width and height are zero floats behind 0x88, and the two closing 0x01 bytes are the flags,
    // both on in a default Crop.
    EXPECT_EQ(bytes, (Bytes{0xB9, 0x01, 0xB8, 0x07, 0xB9, 0x04, 0x88, 0, 0, 0, 0, 0x88, 0, 0, 0, 0, 0x01, 0x01}));
    // Byte 3 holds the variant index. The nine alternatives are 0 to 8, so 9 is the first one out
    // of range.
    bytes[3] = 0x09;
    try {
        fromWire<tavk::ManipOp>(bytes);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unexpected Variant Type");
    }
    auto affine = wire(tavk::ManipOp(tavk::Affine()));
    // The message starts B9 01 B8 04 B9 01 BA 04, so byte 7 is the element count. On the wire it
    // has to be exactly 4, while the JSON reader tolerates extra elements.
    affine[7] = 0x03;  // array count of the 2 × 2 matrix
    EXPECT_THROW(fromWire<tavk::ManipOp>(affine), std::runtime_error);
}

TEST(ImageManipConfig, OperationVariantInJson) {
    ImageManipConfig config;
    config.base.operations = {tavk::Crop(10, 20, false, true), tavk::Rotate(0.5f),
                              tavk::Resize(1, 2, true, tavk::Resize::Mode::FILL)};
    config.base.resizeMode = ImageManipConfig::ResizeMode::CENTER_CROP;
    config.base.colormap = tavk::Colormap::JET;
    const auto j = nlohmann::json::parse(toJson(config).dump());
    std::vector<std::uint64_t> indices;
    // Collecting the indices checks both the numbering and that the operations keep their order.
    for (const auto& op : j.at("base").at("operations")) indices.push_back(op.at("op").at("index"));
    EXPECT_EQ(indices, (std::vector<std::uint64_t>{7, 1, 2}));
    // The parser types a nonnegative integer as unsigned, so this shows that the mode is written
    // as a number and not as a name.
    EXPECT_TRUE(j.at("base").at("resizeMode").is_number_unsigned());
    // Comparing wire bytes covers the members in one step, without listing them here.
    EXPECT_EQ(wire(fromJson<ImageManipConfig>(j)), wire(config));

    const auto affine =
        fromJson<tavk::ManipOp>(nlohmann::json::parse(R"({"op": {"index": 4, "value": {"matrix": [1, 0, 0, 1, 5]}}})"));
    EXPECT_EQ(std::get<tavk::Affine>(affine.op).matrix, (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_THROW(
        fromJson<tavk::ManipOp>(nlohmann::json::parse(R"({"op": {"index": 4, "value": {"matrix": [1, 0, 0]}}})")),
        nlohmann::json::out_of_range);
    // One index lies just past the end and one is negative. The negative one must be refused too
    // and not be converted into some large unsigned index.
    for (const char* text : {R"({"op": {"index": 9, "value": {}}})", R"({"op": {"index": -1, "value": {}}})"}) {
        try {
            fromJson<tavk::ManipOp>(nlohmann::json::parse(text));
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "while converting json to variant: invalid index");
        }
    }
    EXPECT_THROW(fromJson<tavk::ManipOp>(nlohmann::json::parse(R"({"op": {"index": 0}})")),
                 nlohmann::json::out_of_range);

    // A Translate missing a key fails, and the element keeps the operation it held.
    tavk::ManipOp held(tavk::Flip(tavk::Flip::Direction::VERTICAL, true));
    // get_to reads into an existing object, which makes a half-finished read visible. The new
    // operation therefore has to be complete before it replaces the held one.
    EXPECT_THROW(nlohmann::json::parse(R"({"op": {"index": 0, "value": {"offsetX": 1, "offsetY": 2}}})").get_to(held),
                 nlohmann::json::out_of_range);
    EXPECT_EQ(std::get<tavk::Flip>(held.op).direction, tavk::Flip::Direction::VERTICAL);

    // Keys that belong to the general message are passed over, so JSON that carries them still
    // reads to the same configuration.
    auto extra = j;
    extra["sequenceNum"] = 5;
    extra["Buffer::ts"] = {{"sec", 1}, {"nsec", 2}};
    EXPECT_EQ(wire(fromJson<ImageManipConfig>(extra)), wire(config));
}

TEST(ImageManipConfig, OperationTextForms) {
    // The text follows the environment's locale; this case pins the classic one.
    ::setenv("LC_ALL", "C", 1);
    // Numbers come out with six significant digits, so 1234567 turns into 1.23457e+06, and flags
    // are written as 0 or 1. Another locale could use a decimal comma or group digits, which would
    // blur the commas between the fields.
    const std::vector<std::pair<std::string, std::string>> cases{
        {tavk::Translate().toStr(), "T:x=0,y=0,n=0"},
        {tavk::Rotate().toStr(), "Rot:a=0,c=0,x=0,y=0,n=0"},
        {tavk::Resize().toStr(), "Res:w=0,h=0,n=0,m=1"},
        {tavk::Flip().toStr(), "F:d=0,c=0"},
        {tavk::Affine().toStr(), "A:m=1,0,0,1"},
        {tavk::Perspective().toStr(), "P:m=1,0,0,0,1,0,0,0,1"},
        {tavk::FourPoints().toStr(), "4P:s1=0,0,s2=1,0,s3=1,1,s4=0,1,d1=0,0,d2=1,0,d3=1,1,d4=0,1,d=0"},
        {tavk::Crop().toStr(), "C:w=0,h=0,n=1,c=1"},
        {tavk::CropRotated().toStr(), "CR:w=0,h=0,a=0,n=1"},
        {tavk::Crop(0.5f, 1234567, true, true).toStr(), "C:w=0.5,h=1.23457e+06,n=1,c=1"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}
