// Every result message survives the stream packet, JSON and MessagePack unchanged.
#include <gtest/gtest.h>

#include "results/ResultSamples.hpp"
#include "results/ResultsTestSupport.hpp"
#include "tavk/serialization/Json.hpp"

using namespace results_test;

namespace {

// An empty fixture: each TYPED_TEST below is instantiated once for each type in ResultMessages. A
// type added there also needs a sample<M>() and a default constructor, because the tests call
// both.
template <class M>
class ResultRoundTrip : public ::testing::Test {};

using ResultMessages =
    ::testing::Types<tavk::ImgDetections, tavk::SpatialImgDetections, tavk::SpatialLocationCalculatorConfig,
                     tavk::SpatialLocationCalculatorData, tavk::AprilTags, tavk::AprilTagConfig, tavk::Tracklets,
                     tavk::ObjectTrackerConfig, tavk::IMUData, tavk::TrackedFeatures, tavk::FeatureTrackerConfig,
                     tavk::SegmentationMask, tavk::beta::Classifications, tavk::beta::Keypoints, tavk::beta::Lines,
                     tavk::beta::Predictions, tavk::beta::Clusters, tavk::beta::Map2D>;
TYPED_TEST_SUITE(ResultRoundTrip, ResultMessages);

}  // namespace

TYPED_TEST(ResultRoundTrip, ThroughStreamPacket) {
    const auto original = sample<TypeParam>();
    const auto back = throughPacket(*original);
    ASSERT_NE(back, nullptr);
    // The messages are compared by their serialized bytes, so no type needs an operator== and a
    // field that serialize() writes is covered without being named here. The payload travels
    // outside the metadata and gets its own check.
    EXPECT_EQ(metadataOf(*back), metadataOf(*original));
    const auto sent = original->getData();
    const auto received = back->getData();
    EXPECT_EQ(Bytes(received.begin(), received.end()), Bytes(sent.begin(), sent.end()));
}

TYPED_TEST(ResultRoundTrip, ThroughJsonAndMessagePack) {
    const auto original = sample<TypeParam>();
    const nlohmann::json j = *original;

    TypeParam fromJson;
    j.get_to(fromJson);
    EXPECT_EQ(metadataOf(fromJson), metadataOf(*original));

    TypeParam fromMsgpack;
    tavk::utility::serialization::fromMsgpack(tavk::utility::serialization::toMsgpack(*original), fromMsgpack);
    EXPECT_EQ(metadataOf(fromMsgpack), metadataOf(*original));
}

TYPED_TEST(ResultRoundTrip, JsonReadKeepsThePayload) {
    auto target = sample<TypeParam>();
    target->setData(std::vector<std::uint8_t>{9, 8, 7});
    // The JSON of a default message is read into a target that already holds data, so its fields
    // are overwritten while the three payload bytes have to stay.
    nlohmann::json(TypeParam()).get_to(*target);
    const auto payload = target->getData();
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), (Bytes{9, 8, 7}));
}
