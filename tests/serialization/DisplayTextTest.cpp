// str() of messages and records: the indented display text of their JSON form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/CameraControl.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/FilterParams.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/StereoDepthConfig.hpp"
#include "tavk/pipeline/datatype/ThermalConfig.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace {

// The fixture is empty because the typed test creates its own object. It exists to carry the type
// parameter.
template <class T>
class DisplayTextTest : public ::testing::Test {};

using Displayed =
    ::testing::Types<tavk::Buffer, tavk::ImgFrame, tavk::EncodedFrame, tavk::ImgAnnotations, tavk::NNData,
                     tavk::ImgDetections, tavk::AprilTags, tavk::CameraControl, tavk::CameraControl::StrobeConfig,
                     tavk::ImageManipConfig, tavk::ThermalConfig, tavk::StereoDepthConfig,
                     tavk::StereoDepthConfig::PostProcessing::HoleFilling, tavk::filters::params::SpatialFilter,
                     tavk::beta::Classifications, tavk::beta::Line, tavk::KeypointsList, tavk::ImgTransformation>;
// Instantiates the typed test once for each listed type, so a new type with a str() is covered by
// adding it to the list.
TYPED_TEST_SUITE(DisplayTextTest, Displayed);

// Ties str() to the JSON codec: both start from the same default-constructed object, so a member
// added to the JSON form must also show up in the text.
TYPED_TEST(DisplayTextTest, StrIsTheDisplayOfTheJsonForm) {
    TypeParam object{};
    const nlohmann::json json = object;
    const std::string text = object.str();
    // The 4 matches the nesting width seen in the keypoint text below, where x, y and z are
    // indented by four spaces.
    EXPECT_EQ(text, tavk::utility::jsonDisplay(json, 0, 4));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("Buffer::"), std::string::npos) << "qualified keys are shown after their last ':'";
}

TEST(DisplayText, KeypointGolden) {
    tavk::Keypoint keypoint;
    keypoint.imageCoordinates = {1.5f, 2.0f, 0.0f};
    keypoint.confidence = 0.75f;
    keypoint.label = 3;
    keypoint.labelName = "nose";
    // Keys come in alphabetical order because nlohmann::json keeps objects sorted, not in the
    // order the members were assigned. The text opens with a newline, a nested object starts on
    // its own line, and whole floats lose their fraction, so 2.0f shows as 2.
    EXPECT_EQ(keypoint.str(),
              "\nconfidence: 0.75\nimageCoordinates: \n    x: 1.5\n    y: 2\n    z: 0\nlabel: 3\nlabelName: nose\n");
}

TEST(DisplayText, EmptyKeypointsListShowsEmptyArrays) {
    EXPECT_EQ(tavk::KeypointsList{}.str(), "\nedges: [ ]\nkeypoints: [ ]\n");
}

TEST(DisplayText, FrameShowsBufferKeysFirstAndBaseShowsOnlyThem) {
    tavk::ImgFrame frame;
    frame.setSequenceNum(42);
    const std::string text = frame.str();
    EXPECT_NE(text.find("\nsequenceNum: 42\n"), std::string::npos);
    // Sorting uses the full key: "Buffer::tsSystem" precedes "cam" since uppercase letters sort
    // before lowercase ones. Under the short name shown in the text it would come after.
    EXPECT_LT(text.find("tsSystem"), text.find("\ncam:"));
    EXPECT_NE(text.find("\ntransformation: \n"), std::string::npos);

    // str() is not virtual: through a Buffer reference only the four Buffer keys are shown.
    const tavk::Buffer& base = frame;
    const std::string baseText = base.str();
    EXPECT_NE(baseText.find("sequenceNum: 42"), std::string::npos);
    EXPECT_EQ(baseText.find("cam:"), std::string::npos);
    EXPECT_EQ(baseText.find("transformation"), std::string::npos);
}

}  // namespace
