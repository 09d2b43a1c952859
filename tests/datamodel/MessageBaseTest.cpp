// Buffer timestamps, payload replacement and the memory kinds.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "pipeline/datatype/UnfilledMemory.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/TransformableBuffer.hpp"

using tavk::Buffer;

TEST(Buffer, DefaultsAndTimestampConversions) {
    Buffer buffer;
    EXPECT_EQ(buffer.getData().size(), 0u);
    EXPECT_EQ(buffer.getSequenceNum(), 0);
    EXPECT_EQ(buffer.getTimestamp().time_since_epoch().count(), 0);
    EXPECT_FALSE(buffer.getTimestampSystem().has_value());

    // A time just before zero keeps zero seconds and a nanosecond part of -1, so the split
    // truncates towards zero instead of borrowing a second, and reading it back gives -1 again.
    buffer.setTimestamp(Buffer::SteadyTime(std::chrono::nanoseconds(-1)));
    EXPECT_EQ(buffer.ts, (tavk::Timestamp{0, -1}));
    EXPECT_EQ(buffer.getTimestamp().time_since_epoch().count(), -1);

    buffer.setTimestampDevice(Buffer::SteadyTime(std::chrono::nanoseconds(3'000'000'007)));
    EXPECT_EQ(buffer.tsDevice, (tavk::Timestamp{3, 7}));

    // One tick of SystemTicks is 100 ns here: 15,000,000 ticks make 1.5 s, stored as 1 s and
    // 500,000,000 ns.
    buffer.setTimestampSystem(Buffer::SystemTime(Buffer::SystemTicks(15'000'000)));
    EXPECT_EQ(buffer.tsSystem, (tavk::Timestamp{1, 500'000'000}));
    EXPECT_EQ(buffer.getTimestampSystem()->time_since_epoch().count(), 15'000'000);
    buffer.setTimestampSystem(std::nullopt);
    EXPECT_FALSE(buffer.tsSystem.has_value());
}

TEST(Buffer, SetDataKeepsOrReplacesTheMemory) {
    Buffer roomy;
    roomy.setData(std::vector<std::uint8_t>(100, 1));
    // Holding the old memory keeps its address from being reused, so the inequality below really
    // means a new object.
    auto memory = roomy.data;
    roomy.setData(std::vector<std::uint8_t>(10, 2) /* moved: new memory */);
    EXPECT_NE(roomy.data, memory);

    // The braces with std::uint64_t pick the size constructor; 5L further down picks the one that
    // takes a file descriptor.
    Buffer big(std::uint64_t{100});
    auto bigMemory = big.data;
    const std::vector<std::uint8_t> ten(10, 7);
    // A vector passed by const reference is copied into memory that has room for it, and the
    // visible size shrinks from 100 to 10.
    big.setData(ten);
    EXPECT_EQ(big.data, bigMemory);
    EXPECT_EQ(big.getData().size(), 10u);
    EXPECT_EQ(big.getData()[9], 7);

    Buffer empty;
    auto emptyMemory = empty.data;
    empty.setData(ten);
    EXPECT_NE(empty.data, emptyMemory);
    EXPECT_EQ(empty.getData().size(), 10u);

    Buffer byFd(5L);
    EXPECT_EQ(std::dynamic_pointer_cast<tavk::SharedMemory>(byFd.data)->getFd(), 5);
    byFd.setData(ten);  // shared memory has no room: a vector replaces it
    EXPECT_EQ(byFd.getData().size(), 10u);
}

TEST(Buffer, MetadataCopyAndVisualization) {
    Buffer source;
    source.sequenceNum = 9;
    source.ts = {1, 2};
    source.tsSystem = tavk::Timestamp{3, 4};
    Buffer target;
    target.setBufferMetadataFrom(&source);
    EXPECT_EQ(target.sequenceNum, 9);
    EXPECT_EQ(target.tsSystem, source.tsSystem);
    // A null source leaves the target's metadata as it was; the cast gives the null pointer its
    // type.
    target.setBufferMetadataFrom(static_cast<const Buffer*>(nullptr));
    EXPECT_EQ(target.sequenceNum, 9);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(target.getVisualizationMessage()));
}

TEST(Transformable, TransformationAndTransformTo) {
    tavk::TransformableBuffer message;
    EXPECT_FALSE(message.getTransformation().has_value());
    tavk::ImgTransformation t;
    t.width = 640;
    message.setTransformation(t);
    EXPECT_EQ(message.getTransformation()->width, 640u);
    EXPECT_THROW(message.transformTo(t), std::runtime_error);
}

TEST(Memory, OffsetWindowKeepsItsStorage) {
    auto storage = std::make_shared<tavk::VectorMemory>(std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5});
    tavk::OffsetMemory window(storage, 2);
    EXPECT_EQ(window.getData().size(), 4u);
    EXPECT_EQ(window.getData()[0], 2);
    // Offsets add up: 2 + 3 = 5, counted from the start of the storage. The two windows share
    // ownership, so the bytes outlive the reset of the local pointer.
    auto further = window.offset(3);
    storage.reset();
    EXPECT_EQ(further->getOffset(), 5u);
    EXPECT_EQ(further->getData()[0], 5);
    // An offset past the end yields an empty window.
    EXPECT_EQ(window.offset(100)->getData().size(), 0u);
}

// A memory allocated without its zero fill still shows zeros, never stale bytes, for what it
// gains by growing, within its capacity or beyond it.
TEST(Memory, UnfilledMemoryGrowsWithZeros) {
    struct Case {
        std::size_t shrinkTo;
        std::size_t growTo;
    };
    // {2, 6} regrows inside the original capacity, where the old values 3 to 6 would reappear
    // without clearing, giving 1, 2, 0, 0, 0, 0. {6, 6} changes nothing, {3, 1000} has to
    // reallocate and carry three bytes over, and {0, 8} keeps none.
    for (const Case c : {Case{2, 6}, Case{6, 6}, Case{3, 1000}, Case{0, 8}}) {
        SCOPED_TRACE(std::to_string(c.shrinkTo) + " -> " + std::to_string(c.growTo));
        tavk::UnfilledMemory memory(6);
        std::iota(memory.getData().begin(), memory.getData().end(), std::uint8_t{1});
        memory.setSize(c.shrinkTo);
        memory.setSize(c.growTo);
        ASSERT_EQ(memory.getSize(), c.growTo);
        EXPECT_GE(memory.getMaxSize(), c.growTo);
        std::vector<std::uint8_t> expected(c.growTo, 0);
        std::iota(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(c.shrinkTo), std::uint8_t{1});
        const auto data = memory.getData();
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), expected);
    }
}
