// Bytes from outside (recordings, files) into every parser: random, truncated, nested deeper
// than any schema, and lengths that promise more than there is. Each ends in a clear error
// or a message, never a crash or a huge allocation.
#include <gtest/gtest.h>

#include <random>

#include "proto/ProtoSamples.hpp"
#include "runtime/TestFiles.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;

/// Feeds `bytes` to a fresh message; true when it parsed, false for a thrown std::exception.
template <class T>
bool feed(const std::vector<std::uint8_t>& bytes) {
    T message;
    try {
        message.deserializeProto(bytes);
        message.serializeProto();  // whatever was accepted can be written again
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::vector<std::uint8_t>> hostileInputs(const std::vector<std::uint8_t>& valid) {
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t n = 0; n < valid.size(); n += 1 + n / 16) inputs.emplace_back(valid.begin(), valid.begin() + n);
    for (unsigned seed = 0; seed < 40; ++seed) inputs.push_back(randomBytes(1 + seed * 13, seed));
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {  // a few bytes of a valid encoding flipped
        auto bytes = valid;
        for (int k = 0; k < 3 && !bytes.empty(); ++k)
            bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        inputs.push_back(bytes);
    }
    // Unknown groups nested 100000 deep.
    std::vector<std::uint8_t> deep;
    for (int i = 0; i < 100000; ++i) {
        deep.push_back(0x9b);  // field 99, start group
        deep.push_back(0x06);
    }
    inputs.push_back(deep);
    // A bytes field that claims almost 2 GiB followed by four bytes.
    inputs.push_back({0x5a, 0xff, 0xff, 0xff, 0xff, 0x07, 1, 2, 3, 4});
    // A length that does not fit in 64 bits.
    inputs.push_back({0x5a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
    return inputs;
}

template <class T>
void survivesHostileBytes(const T& sample) {
    const auto valid = sample.serializeProto();
    EXPECT_TRUE(feed<T>(valid));
    for (const auto& bytes : hostileInputs(valid)) feed<T>(bytes);
    EXPECT_FALSE(feed<T>({0x5a, 0xff, 0xff, 0xff, 0xff, 0x07, 1, 2, 3, 4}));
}

TEST(ProtoHostileBytes, EveryKindRefusesOrReadsWithoutCrashing) {
    survivesHostileBytes(sampleImgFrame());
    survivesHostileBytes(sampleEncodedFrame());
    survivesHostileBytes(sampleSegmentationMask());
    survivesHostileBytes(sampleNNData());
    survivesHostileBytes(sampleImgDetections());
    survivesHostileBytes(sampleSpatialImgDetections());
    survivesHostileBytes(sampleIMUData());
    survivesHostileBytes(samplePointCloud());
    survivesHostileBytes(sampleRGBD());
    survivesHostileBytes(sampleImgAnnotations());
}

TEST(ProtoHostileBytes, ParseFailuresNameTheKindAndChangeNothing) {
    auto frame = sampleImgFrame();
    const auto before = frame.serializeProto();
    try {
        frame.deserializeProto({0x5a, 0xff, 0xff, 0xff, 0xff, 0x07, 1, 2, 3, 4});
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to parse ImgFrame protobuf");
    }
    EXPECT_EQ(frame.serializeProto(), before);
    RGBDData rgbd;
    try {
        rgbd.deserializeProto(randomBytes(64, 3));
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to parse RGBDData protobuf");
    }
}

TEST(ProtoHostileBytes, RandomFilesIntoLoad) {
    TempDir dir;
    for (unsigned seed = 0; seed < 30; ++seed) {
        writeFile(dir.path / "r.tavk", randomBytes(1 + seed * 31, seed));
        SpatialImgDetections message;
        try {
            message.load(dir.path / "r");
        } catch (const std::runtime_error&) {
        }
    }
}

}  // namespace
