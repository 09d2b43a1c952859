// The events-service messages: presence of the group refusal, oneof results, map entries and
// the snap annotation file.
#include <gtest/gtest.h>

#include "Event.pb.h"

namespace {

namespace ev = tavk::proto::event;

TEST(EventSchema, RefusalsAndResultsKeepPresence) {
    ev::FileUploadGroupResult neither;
    ev::FileUploadGroupResult refused;
    refused.mutable_rejected();  // reason 0, GROUP_UNEXPECTED_ERROR, still a refusal
    ev::FileUploadGroupResult back;
    ASSERT_TRUE(back.ParseFromString(neither.SerializeAsString()));
    EXPECT_FALSE(back.has_rejected());
    ASSERT_TRUE(back.ParseFromString(refused.SerializeAsString()));
    EXPECT_TRUE(back.has_rejected());
    EXPECT_EQ(back.rejected().reason(), ev::GROUP_UNEXPECTED_ERROR);

    ev::FileUploadResult empty;
    ASSERT_TRUE(empty.ParseFromString(""));
    EXPECT_EQ(empty.result_case(), ev::FileUploadResult::RESULT_NOT_SET);
    ev::EventResult accepted;
    accepted.mutable_accepted()->set_id("e1");
    accepted.mutable_rejected()->set_message("x");  // setting one member clears the other
    EXPECT_EQ(accepted.result_case(), ev::EventResult::kRejected);
}

TEST(EventSchema, EventFields) {
    ev::Event event;
    event.set_created_at(1700000000);
    event.set_source_app_id("");  // set but empty: written
    const auto bytes = event.SerializeAsString();
    // created_at as a varint of seconds (five bytes), then field 6 with length 0.
    EXPECT_EQ(bytes, std::string("\x08\x80\xe2\xcf\xaa\x06\x32\x00", 8));
    ev::Event back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_TRUE(back.has_source_app_id());
    EXPECT_FALSE(back.has_source_serial_number());

    // The same extras key twice on the wire: the last value stays.
    const std::string twice("\x22\x08\x0a\x01k\x12\x03one\x22\x08\x0a\x01k\x12\x03two", 20);
    ASSERT_TRUE(back.ParseFromString(twice));
    ASSERT_EQ(back.extras().size(), 1u);
    EXPECT_EQ(back.extras().at("k"), "two");
}

TEST(EventSchema, SnapAnnotations) {
    ev::SnapAnnotations none;
    EXPECT_EQ(none.ByteSizeLong(), 0u);
    ev::SnapAnnotations withEmpty;
    withEmpty.mutable_detections();
    EXPECT_EQ(withEmpty.SerializeAsString(), std::string("\x0a\x00", 2));
}

}  // namespace
