// Message recordings of 1080p NV12 frames: ByteRecorder at the default level against
// LZ4F_compressFrame alone on the same chunk bytes, and BytePlayer reading them back against
// LZ4F_decompress alone. Each frame fills its own chunk, so the limits are the compressor and
// decompressor on exactly the bytes the recorder and player handle.
#include <lz4frame.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "../support/Rules.hpp"
#include "ImgFrame.pb.h"
#include "record/ByteRecorder.hpp"
#include "record/mcap/McapCompression.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

using Clock = std::chrono::steady_clock;

namespace {

volatile std::size_t sink;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "record_bench", 2);
    constexpr std::uint32_t width = 1920, height = 1080;
    constexpr int frames = 40;
    // A camera-like picture: smooth gradients with sensor noise, different in every frame.
    std::mt19937 random(7);
    std::vector<std::vector<std::uint8_t>> messages;
    for (int f = 0; f < frames; ++f) {
        tavk::ImgFrame frame;
        frame.setType(tavk::ImgFrame::Type::NV12);
        frame.setSize(width, height);
        frame.fb.p2Offset = width * height;
        frame.sequenceNum = f;
        std::vector<std::uint8_t> pixels(width * height * 3 / 2);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const auto x = i % width, y = i / width;
            pixels[i] = static_cast<std::uint8_t>((x / 8 + y / 4 + f * 3) + (random() & 7));
        }
        frame.setData(pixels);
        messages.push_back(frame.serializeProto(false));
    }

    const auto path = std::filesystem::temp_directory_path() / ("record_bench_" + std::to_string(::getpid()) + ".mcap");
    // Recorder: protobuf bytes -> chunk -> LZ4 -> file.
    const auto record = [&] {
        return benchsupport::timed([&] {
            tavk::utility::ByteRecorder recorder;
            recorder.init<tavk::proto::img_frame::ImgFrame>(path.string(), tavk::RecordConfig::CompressionLevel::DEFAULT,
                                                            "img_frame");
            for (const auto& m : messages) recorder.write(m);
            recorder.close();
        });
    };

    // The limit: LZ4F_compressFrame at the same level on the same bytes, one frame per chunk.
    LZ4F_preferences_t preferences{};
    preferences.compressionLevel = tavk::mcap::lz4Level(tavk::mcap::CompressionLevel::Default);
    std::vector<std::vector<std::uint8_t>> compressed(messages.size());
    const auto compressOnly = [&] {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            compressed[i].assign(LZ4F_compressFrameBound(messages[i].size(), &preferences), 1);  // touched: no page faults
        }
        return benchsupport::timed([&] {
            for (std::size_t i = 0; i < messages.size(); ++i) {
                preferences.frameInfo.contentSize = messages[i].size();
                compressed[i].resize(LZ4F_compressFrame(compressed[i].data(), compressed[i].size(), messages[i].data(),
                                                        messages[i].size(), &preferences));
            }
        });
    };
    bench.cost("ByteRecorder write, 40 x 1080p NV12 protobuf", "LZ4F_compressFrame alone, same chunks", record,
               compressOnly, benchsupport::noGoal());
    const auto fileSize = std::filesystem::file_size(path);

    // Player: file -> chunk -> LZ4 -> protobuf message.
    std::size_t played = 0;
    const auto play = [&] {
        played = 0;
        return benchsupport::timed([&] {
            tavk::utility::BytePlayer player;
            player.init(path.string());
            while (auto frame = player.next<tavk::proto::img_frame::ImgFrame>()) played += frame->data().size();
        });
    };
    std::vector<std::uint8_t> out(messages.front().size(), 0);
    const auto decompressOnly = [&] {
        return benchsupport::timed([&] {
            LZ4F_dctx* context = nullptr;
            LZ4F_createDecompressionContext(&context, LZ4F_VERSION);
            for (std::size_t i = 0; i < compressed.size(); ++i) {
                out.resize(messages[i].size());
                std::size_t outSize = out.size(), inSize = compressed[i].size();
                LZ4F_decompress(context, out.data(), &outSize, compressed[i].data(), &inSize, nullptr);
                LZ4F_resetDecompressionContext(context);
                sink = out[outSize / 2];
            }
            LZ4F_freeDecompressionContext(context);
        });
    };
    bench.cost("BytePlayer next, 40 x 1080p NV12 protobuf", "LZ4F_decompress alone, same chunks", play, decompressOnly,
               benchsupport::noGoal());
    std::filesystem::remove(path);

    const double megabytes = static_cast<double>(messages.size() * messages.front().size()) / 1e6;
    bench.note("%d ImgFrames 1080p NV12, %.1f MB of protobuf, file %.1f MB", frames, megabytes,
               static_cast<double>(fileSize) / 1e6);
    return played == messages.size() * (width * height * 3 / 2) ? bench.finish() : 1;
}
