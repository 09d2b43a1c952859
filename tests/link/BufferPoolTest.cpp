// The pool of large packet buffers keeps what its streams take back soon, and gives the rest back
// to the system: a burst of buffers out at once must not stay in memory once the burst is over.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "link/platform/ZiprailBufferPool.hpp"

namespace {

constexpr uint64_t kFrame = 1920 * 1080 * 3 / 2;  // a 1080p NV12 frame, a multiple of the size class
constexpr uint64_t kBuffer = (kFrame + (64 << 10) - 1) / (64 << 10) * (64 << 10);
constexpr uint64_t k4kFrame = 3840 * 2160 * 3 / 2;

struct BufferPool : ::testing::Test {
    void SetUp() override { ziprailBufferTrim(); }
    void TearDown() override {
        ziprailBufferSetMaxIdle(kZiprailBufferDefaultMaxIdleMs);
        ziprailBufferTrim();
    }
};

TEST_F(BufferPool, AGivenBufferServesTheNextTakeOfItsSize) {
    const uint64_t outstanding = ziprailBufferOutstandingBytes();
    void* first = ziprailBufferTake(kFrame);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ziprailBufferOutstandingBytes(), outstanding + kBuffer);
    ziprailBufferGive(first, kFrame);
    EXPECT_EQ(ziprailBufferPooledBytes(), kBuffer);
    EXPECT_EQ(ziprailBufferOutstandingBytes(), outstanding);
    void* again = ziprailBufferTake(kFrame);
    EXPECT_EQ(again, first);
    EXPECT_EQ(ziprailBufferPooledBytes(), 0u);
    EXPECT_EQ(ziprailBufferOutstandingBytes(), outstanding + kBuffer);
    ziprailBufferGive(again, kFrame);
    EXPECT_EQ(ziprailBufferOutstandingBytes(), outstanding);
}

TEST_F(BufferPool, BuffersABurstLeftGoBackToTheSystemWhileOneStreamKeepsItsOwn) {
    ziprailBufferSetMaxIdle(50);
    std::vector<void*> burst;
    for (int i = 0; i < 6; ++i) burst.push_back(ziprailBufferTake(kFrame));
    for (void* buffer : burst) ziprailBufferGive(buffer, kFrame);
    ASSERT_EQ(ziprailBufferPooledBytes(), 6 * kBuffer);
    // One stream goes on, a buffer at a time: it keeps reusing one buffer, the other five age out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    void* streamed = nullptr;
    while (ziprailBufferPooledBytes() > kBuffer && std::chrono::steady_clock::now() < deadline) {
        void* buffer = ziprailBufferTake(kFrame);
        if (streamed != nullptr) {
            EXPECT_EQ(buffer, streamed);
        }
        streamed = buffer;
        ziprailBufferGive(buffer, kFrame);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ziprailBufferPooledBytes(), kBuffer);
}

// A stream that changes size finds the pool full of buffers of the old size: the new size's
// buffers must displace them, or every frame of the new size maps and faults in fresh memory.
TEST_F(BufferPool, ANewSizeDisplacesTheOldestBuffersOfAFullPool) {
    std::vector<void*> old;
    for (int i = 0; i < 40; ++i) old.push_back(ziprailBufferTake(kFrame));
    for (void* buffer : old) ziprailBufferGive(buffer, kFrame);
    const uint64_t full = ziprailBufferPooledBytes();
    ASSERT_GT(full, 0u);
    ASSERT_LT(full, 40 * kBuffer);  // the pool is bounded: some of the forty went back

    for (int i = 0; i < 3; ++i) {
        void* frame = ziprailBufferTake(k4kFrame);
        ASSERT_NE(frame, nullptr);
        ziprailBufferGive(frame, k4kFrame);
        EXPECT_LE(ziprailBufferPooledBytes(), full);
        void* again = ziprailBufferTake(k4kFrame);
        EXPECT_EQ(again, frame) << "the buffer given back was not kept";
        ziprailBufferGive(again, k4kFrame);
    }
    // The most recently given buffers of the old size are still there for their stream.
    void* recent = ziprailBufferTake(kFrame);
    EXPECT_EQ(recent, old.back());
    ziprailBufferGive(recent, kFrame);
}

}  // namespace
