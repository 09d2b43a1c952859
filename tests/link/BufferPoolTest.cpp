// The pool of large packet buffers keeps what its streams take back soon, and gives the rest back
// to the system: a burst of buffers out at once must not stay in memory once the burst is over.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

#include "link/platform/ZiprailBufferPool.hpp"

namespace {

constexpr uint64_t kFrame = 1920 * 1080 * 3 / 2;  // a 1080p NV12 frame, a multiple of the size class
constexpr uint64_t kBuffer = (kFrame + (64 << 10) - 1) / (64 << 10) * (64 << 10);
constexpr uint64_t k4kFrame = 3840 * 2160 * 3 / 2;

// Page faults this thread takes to write a byte in every page of a buffer, as a stream fills it:
// about one per page for fresh memory, even when the system hands back the very address it was
// just given (addresses alone cannot tell), and next to none for a buffer the pool kept (a
// sanitizer's shadow memory may still take one or two).
long faultsToFill(void* buffer, uint64_t size) {
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    auto* bytes = static_cast<volatile uint8_t*>(buffer);
    for (uint64_t at = 0; at < size; at += 4096) bytes[at] = 1;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
}

// A buffer whose pages are already in memory: far fewer faults than it has pages.
void expectKept(void* buffer, uint64_t size, const char* what) {
    const long pages = static_cast<long>(size / 4096);
    const long faults = faultsToFill(buffer, size);
    EXPECT_LT(faults, pages / 16) << what << ": " << faults << " page faults for " << pages << " pages";
}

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
    faultsToFill(first, kFrame);
    EXPECT_EQ(ziprailBufferOutstandingBytes(), outstanding + kBuffer);
    ziprailBufferGive(first, kFrame);
    EXPECT_EQ(ziprailBufferPooledBytes(), kBuffer);
    EXPECT_EQ(ziprailBufferOutstandingBytes(), outstanding);
    void* again = ziprailBufferTake(kFrame);
    expectKept(again, kFrame, "the take did not get the buffer given back");
    EXPECT_EQ(ziprailBufferPooledBytes(), 0u);
    EXPECT_EQ(ziprailBufferOutstandingBytes(), outstanding + kBuffer);
    ziprailBufferGive(again, kFrame);
    EXPECT_EQ(ziprailBufferOutstandingBytes(), outstanding);
}

TEST_F(BufferPool, BuffersABurstLeftGoBackToTheSystemWhileOneStreamKeepsItsOwn) {
    ziprailBufferSetMaxIdle(50);
    std::vector<void*> burst;
    for (int i = 0; i < 6; ++i) {
        burst.push_back(ziprailBufferTake(kFrame));
        faultsToFill(burst.back(), kFrame);
    }
    for (void* buffer : burst) ziprailBufferGive(buffer, kFrame);
    ASSERT_EQ(ziprailBufferPooledBytes(), 6 * kBuffer);
    // One stream goes on, a buffer at a time: it keeps reusing one buffer, the other five age out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ziprailBufferPooledBytes() > kBuffer && std::chrono::steady_clock::now() < deadline) {
        void* buffer = ziprailBufferTake(kFrame);
        expectKept(buffer, kFrame, "the stream was not given a kept buffer");
        ziprailBufferGive(buffer, kFrame);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ziprailBufferPooledBytes(), kBuffer);
}

// A stream that changes size finds the pool full of buffers of the old size: the new size's
// buffers must displace them, or every frame of the new size maps and faults in fresh memory.
TEST_F(BufferPool, ANewSizeDisplacesTheOldestBuffersOfAFullPool) {
    // More than the pool keeps: 100 buffers of 3.1 MB, where it keeps 256 MiB.
    constexpr int kOld = 100;
    std::vector<void*> old;
    for (int i = 0; i < kOld; ++i) {
        old.push_back(ziprailBufferTake(kFrame));
        faultsToFill(old.back(), kFrame);
    }
    for (void* buffer : old) ziprailBufferGive(buffer, kFrame);
    const uint64_t full = ziprailBufferPooledBytes();
    ASSERT_GT(full, 0u);
    ASSERT_LT(full, kOld * kBuffer);  // the pool is bounded: some of them went back

    for (int i = 0; i < 3; ++i) {
        void* frame = ziprailBufferTake(k4kFrame);
        ASSERT_NE(frame, nullptr);
        faultsToFill(frame, k4kFrame);
        ziprailBufferGive(frame, k4kFrame);
        EXPECT_LE(ziprailBufferPooledBytes(), full);
        void* again = ziprailBufferTake(k4kFrame);
        expectKept(again, k4kFrame, "the buffer given back was not kept");
        ziprailBufferGive(again, k4kFrame);
    }
    // The most recently given buffers of the old size are still there for their stream.
    void* recent = ziprailBufferTake(kFrame);
    EXPECT_EQ(recent, old.back());  // still mapped in the pool: no fresh mapping can have its address
    expectKept(recent, kFrame, "the most recent buffer of the old size was not kept");
    ziprailBufferGive(recent, kFrame);
}

}  // namespace
