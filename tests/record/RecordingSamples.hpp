#pragma once
// Recording files for the tests: ImgFrame metadata messages written through ByteRecorder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ImgFrame.pb.h"
#include "record/ByteRecorder.hpp"

namespace tavk::test {

/// The protobuf bytes of an ImgFrame whose sequence number is `i` and whose fb is w x h.
inline std::vector<std::uint8_t> frameBytes(std::int64_t i, std::uint32_t width = 640, std::uint32_t height = 400,
                                            std::size_t payload = 0) {
    proto::img_frame::ImgFrame frame;
    frame.set_sequencenum(i);
    frame.mutable_fb()->set_width(width);
    frame.mutable_fb()->set_height(height);
    if (payload > 0) frame.set_data(std::string(payload, static_cast<char>('a' + i % 26)));
    const std::string bytes = frame.SerializeAsString();
    return {bytes.begin(), bytes.end()};
}

/// Writes `count` frames with `payload` data bytes each (enough for several chunks when large).
inline void recordFrames(const std::filesystem::path& path, int count, std::size_t payload = 0,
                         RecordConfig::CompressionLevel level = RecordConfig::CompressionLevel::DEFAULT) {
    utility::ByteRecorder recorder;
    recorder.init<proto::img_frame::ImgFrame>(path.string(), level, "img_frame");
    for (int i = 0; i < count; ++i) recorder.write(frameBytes(i, 640, 400, payload));
    recorder.close();
}

}  // namespace tavk::test
