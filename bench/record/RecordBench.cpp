// Message recordings of 1080p NV12 frames: ByteRecorder at the default level against the same
// file work done by hand with the same libraries, and BytePlayer reading it back against the
// same by hand. Each frame fills its own chunk. By hand, per chunk: copy the message behind its
// record header into the chunk, CRC-32 of the chunk (zlib), LZ4F_compressFrame, CRC-32 of the
// bytes written, fwrite and fflush; reading: fread the compressed chunk, LZ4F_decompress, CRC-32
// check, parse the protobuf ImgFrame. The recording format asks each of these steps; goal
// within 1.2x of doing them by hand.
#include <lz4frame.h>
#include <zlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "../support/Rules.hpp"
#include "ImgFrame.pb.h"
#include "record/ByteRecorder.hpp"
#include "record/mcap/McapCompression.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"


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
    const auto handPath = std::filesystem::temp_directory_path() / ("record_bench_hand_" + std::to_string(::getpid()));
    // A recording is its steps: open, one write a frame, close. Both sides' steps are timed one
    // by one and interleaved (S B B S ...), so a round of each side spans the same moments: with
    // one whole file of each side after the other, a change of the machine's load or the
    // kernel's writeback of the 125 MB before fell on one side only, and rounds spread from 0.64
    // to 1.22. Each side's last file is removed outside the clock: reopening it for writing
    // freed its pages inside the timed window, waiting for their writeback when it was still on.
    const int steps = frames + 2;
    int recordStep = 0;
    std::unique_ptr<tavk::utility::ByteRecorder> recorder;
    const auto recordSlice = [&] {
        const int step = recordStep;
        recordStep = (recordStep + 1) % steps;
        if (step == 0) {
            std::filesystem::remove(path);
            return benchsupport::timed([&] {
                recorder = std::make_unique<tavk::utility::ByteRecorder>();
                recorder->init<tavk::proto::img_frame::ImgFrame>(
                    path.string(), tavk::RecordConfig::CompressionLevel::DEFAULT, "img_frame");
            });
        }
        if (step == steps - 1)
            return benchsupport::timed([&] {
                recorder->close();
                recorder.reset();
            });
        return benchsupport::timed([&] { recorder->write(messages[static_cast<std::size_t>(step - 1)]); });
    };

    // By hand: the same chunk steps at the same level, into a file of its own.
    LZ4F_preferences_t preferences{};
    preferences.compressionLevel = tavk::mcap::lz4Level(tavk::mcap::CompressionLevel::Default);
    constexpr std::size_t kRecordHeader = 1 + 8 + 2 + 4 + 8 + 8;
    std::vector<std::pair<long, std::size_t>> chunks(messages.size());  // offset and size of each compressed chunk
    std::uint32_t written = 0;
    int handStep = 0;
    // Buffers of this file's own, as the recorder has.
    std::vector<std::uint8_t> chunk, compressed;
    FILE* file = nullptr;
    long offset = 0;
    const auto recordByHandSlice = [&] {
        const int step = handStep;
        handStep = (handStep + 1) % steps;
        if (step == 0) {
            std::filesystem::remove(handPath);
            return benchsupport::timed([&] {
                chunk = {};
                compressed = {};
                file = std::fopen(handPath.c_str(), "wb");
                if (file == nullptr) std::abort();
                offset = 0;
            });
        }
        if (step == steps - 1) return benchsupport::timed([&] { std::fclose(file); });
        return benchsupport::timed([&] {
            const auto i = static_cast<std::size_t>(step - 1);
            chunk.assign(kRecordHeader, 0);
            chunk.insert(chunk.end(), messages[i].begin(), messages[i].end());
            const auto crc = crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
            preferences.frameInfo.contentSize = chunk.size();
            compressed.resize(LZ4F_compressFrameBound(chunk.size(), &preferences));
            compressed.resize(
                LZ4F_compressFrame(compressed.data(), compressed.size(), chunk.data(), chunk.size(), &preferences));
            written = static_cast<std::uint32_t>(crc32(crc, compressed.data(), static_cast<uInt>(compressed.size())));
            if (std::fwrite(compressed.data(), 1, compressed.size(), file) != compressed.size()) std::abort();
            std::fflush(file);
            chunks[i] = {offset, compressed.size()};
            offset += static_cast<long>(compressed.size());
        });
    };
    bench.interleavedCost("ByteRecorder write, 40 x 1080p NV12 protobuf",
                          "the same chunk steps by hand (zlib, LZ4F, stdio)", steps, recordSlice, recordByHandSlice,
                          benchsupport::atMost(1.2));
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
    std::size_t playedByHand = 0;
    const auto playByHand = [&] {
        playedByHand = 0;
        return benchsupport::timed([&] {
            // Buffers of this file's own, as the player has.
            std::vector<std::uint8_t> chunk, compressed;
            FILE* file = std::fopen(handPath.c_str(), "rb");
            if (file == nullptr) std::abort();
            LZ4F_dctx* context = nullptr;
            LZ4F_createDecompressionContext(&context, LZ4F_VERSION);
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                compressed.resize(chunks[i].second);
                if (std::fread(compressed.data(), 1, compressed.size(), file) != compressed.size()) std::abort();
                chunk.resize(kRecordHeader + messages[i].size());
                std::size_t outSize = chunk.size(), inSize = compressed.size();
                LZ4F_decompress(context, chunk.data(), &outSize, compressed.data(), &inSize, nullptr);
                LZ4F_resetDecompressionContext(context);
                if (crc32(0, chunk.data(), static_cast<uInt>(outSize)) == 0) std::abort();
                tavk::proto::img_frame::ImgFrame frame;
                if (!frame.ParseFromArray(chunk.data() + kRecordHeader, static_cast<int>(outSize - kRecordHeader)))
                    std::abort();
                playedByHand += frame.data().size();
            }
            LZ4F_freeDecompressionContext(context);
            std::fclose(file);
        });
    };
    bench.cost("BytePlayer next, 40 x 1080p NV12 protobuf", "the same chunk steps by hand (stdio, LZ4F, zlib, protobuf)",
               play, playByHand, benchsupport::atMost(1.2));
    std::filesystem::remove(handPath);
    std::filesystem::remove(path);

    const double megabytes = static_cast<double>(messages.size() * messages.front().size()) / 1e6;
    bench.note("%d ImgFrames 1080p NV12, %.1f MB of protobuf, file %.1f MB", frames, megabytes,
               static_cast<double>(fileSize) / 1e6);
    const std::size_t pixels = messages.size() * (width * height * 3 / 2);
    return played == pixels && playedByHand == pixels ? bench.finish() : 1;
}
