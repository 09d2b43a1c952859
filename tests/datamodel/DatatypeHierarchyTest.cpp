/*
 * Checks the parent-child answers of isDatatypeSubclassOf by sweeping the numeric values below
 * DATATYPE_COUNT and then asking about chosen pairs. An unknown child is answered with false,
 * while an unknown parent throws.
 */
#include <gtest/gtest.h>

#include "tavk/pipeline/datatype/DatatypeEnum.hpp"

using tavk::DatatypeEnum;
using tavk::isDatatypeSubclassOf;

namespace {
DatatypeEnum tag(std::int32_t v) {
    return static_cast<DatatypeEnum>(v);
}
}  // namespace

TEST(DatatypeHierarchy, AnswersOfTheTest) {
    for (std::int32_t t = 0; t < tavk::DATATYPE_COUNT; ++t) {
        // The relation is strict: a type does not count as its own subclass, so callers wanting a
        // same-or-derived test must compare for equality too.
        EXPECT_FALSE(isDatatypeSubclassOf(tag(t), tag(t))) << t;
        if (t >= 1) {
            EXPECT_TRUE(isDatatypeSubclassOf(DatatypeEnum::ADatatype, tag(t))) << t;
        }
        if (t >= 2) {
            EXPECT_TRUE(isDatatypeSubclassOf(DatatypeEnum::Buffer, tag(t))) << t;
        }
        // Values 2, 20 and 77 have no children, so they answer false for each t, themselves
        // included.
        for (const auto leaf : {2, 20, 77}) EXPECT_FALSE(isDatatypeSubclassOf(tag(leaf), tag(t)));
    }
    EXPECT_FALSE(isDatatypeSubclassOf(DatatypeEnum::Buffer, DatatypeEnum::ADatatype));
    EXPECT_TRUE(isDatatypeSubclassOf(DatatypeEnum::ImgDetections, DatatypeEnum::SpatialImgDetections));
    EXPECT_FALSE(isDatatypeSubclassOf(DatatypeEnum::SpatialImgDetections, DatatypeEnum::ImgDetections));
    EXPECT_TRUE(isDatatypeSubclassOf(DatatypeEnum::TransformData, DatatypeEnum::Odometry));
    EXPECT_FALSE(isDatatypeSubclassOf(DatatypeEnum::Odometry, DatatypeEnum::TransformData));
    EXPECT_FALSE(isDatatypeSubclassOf(DatatypeEnum::TransformableBuffer, DatatypeEnum::ImgFrame));
    EXPECT_FALSE(isDatatypeSubclassOf(DatatypeEnum::TransformableBuffer, DatatypeEnum::EncodedFrame));
    EXPECT_TRUE(isDatatypeSubclassOf(DatatypeEnum::TransformableBuffer, DatatypeEnum::SpatialImgDetections));
    EXPECT_FALSE(isDatatypeSubclassOf(DatatypeEnum::Buffer, tag(78)));
}

TEST(DatatypeHierarchy, UnknownParentThrows) {
    for (const auto bad : {78, -1}) {
        try {
            isDatatypeSubclassOf(tag(bad), DatatypeEnum::Buffer);
            // FAIL returns from the test when nothing was thrown, so -1 is not tried if 78 was
            // accepted.
            FAIL() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Parent datatype not found in hierarchy");
        }
    }
}
