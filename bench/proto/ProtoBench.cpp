// Protobuf form of a 1080p NV12 frame: the full form against one memcpy of its payload, and the
// metadata-only form against the device-wire (libnop) metadata of the same frame.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double nanosecondsPerRun(F&& f, int runs) {
    f();  // warm up
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) f();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
}

volatile std::size_t sink;

}  // namespace

int main() {
    constexpr std::uint32_t width = 1920, height = 1080;
    tavk::ImgFrame frame;
    frame.setType(tavk::ImgFrame::Type::NV12);
    frame.setSize(width, height);
    frame.setSourceSize(width, height);
    frame.fb.p2Offset = width * height;
    frame.sequenceNum = 42;
    frame.tsSystem = tavk::Timestamp{1700000000, 1};
    std::vector<std::uint8_t> pixels(width * height * 3 / 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
    frame.setData(pixels);

    std::vector<std::uint8_t> target(pixels.size());
    const double copy = nanosecondsPerRun(
        [&] {
            std::memcpy(target.data(), pixels.data(), pixels.size());
            sink = target[target.size() / 2];
        },
        200);
    // The same copy into a new buffer, as any serializer that hands out a new vector must make:
    // on some kernels the page faults of a fresh multi-megabyte buffer cost more than the copy.
    const double freshCopy = nanosecondsPerRun(
        [&] {
            std::vector<std::uint8_t> fresh(pixels.begin(), pixels.end());
            sink = fresh[fresh.size() / 2];
        },
        200);
    const double full = nanosecondsPerRun([&] { sink = frame.serializeProto(false).size(); }, 200);
    const double wireMeta =
        nanosecondsPerRun([&] { sink = tavk::StreamMessageParser::serializeMetadata(frame).size(); }, 20000);
    const double protoMeta = nanosecondsPerRun([&] { sink = frame.serializeProto(true).size(); }, 20000);

    std::printf("ImgFrame 1080p NV12 (%zu payload bytes)\n", pixels.size());
    std::printf(
        "  serializeProto full        %10.0f ns   memcpy of payload %10.0f ns   ratio %.2f copies (goal <= 3)\n", full,
        copy, full / copy);
    std::printf(
        "  serializeProto full        %10.0f ns   copy to new buffer %9.0f ns   ratio %.2f copies (goal <= 3)\n", full,
        freshCopy, full / freshCopy);
    std::printf("  serializeProto metadata    %10.0f ns   libnop metadata   %10.0f ns   ratio %.2f\n", protoMeta,
                wireMeta, protoMeta / wireMeta);
    return 0;
}
