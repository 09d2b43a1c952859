// Protobuf form of a 1080p NV12 frame: the full form against one memcpy of its payload, and the
// metadata-only form against the device-wire (libnop) metadata of the same frame, in paired
// rounds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// Seconds for `runs` runs of `f`: one side of a paired round.
template <class F>
std::function<double()> repeated(int runs, F f) {
    return [runs, f] {
        return benchsupport::timed([&] {
            for (int i = 0; i < runs; ++i) f();
        });
    };
}

volatile std::size_t sink;

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "proto_bench", 3);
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

    std::vector<std::uint8_t> target(pixels.size(), 0);  // allocated and touched once
    const auto full = repeated(50, [&] { sink = frame.serializeProto(false).size(); });
    bench.cost("serializeProto full, 1080p NV12, in payload copies", "memcpy of the payload into a warm buffer", full,
               repeated(50,
                        [&] {
                            std::memcpy(target.data(), pixels.data(), pixels.size());
                            sink = target[target.size() / 2];
                        }),
               benchsupport::atMost(3.0));
    // The same copy into a new buffer, as any serializer that hands out a new vector must make:
    // on some kernels the page faults of a fresh multi-megabyte buffer cost more than the copy.
    bench.cost("serializeProto full, 1080p NV12, in payload copies", "copy of the payload into a new vector", full,
               repeated(50,
                        [&] {
                            std::vector<std::uint8_t> fresh(pixels.begin(), pixels.end());
                            sink = fresh[fresh.size() / 2];
                        }),
               benchsupport::atMost(3.0));
    bench.cost("serializeProto metadata only, 1080p NV12", "libnop metadata of the same frame",
               repeated(5000, [&] { sink = frame.serializeProto(true).size(); }),
               repeated(5000, [&] { sink = tavk::StreamMessageParser::serializeMetadata(frame).size(); }),
               benchsupport::noGoal());
    bench.note("%zu payload bytes", pixels.size());
    return bench.finish();
}
