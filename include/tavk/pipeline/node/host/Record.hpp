#pragma once

#include "tavk/utility/Export.hpp"
// Host nodes that store a stream: RecordVideo writes camera frames (raw or encoded) into a
// video file and, optionally, each stored frame's metadata into an mcap file (unless setFps is
// called, its first 9 frames only measure the frame rate and are not stored); RecordMetadataOnly
// writes whole messages of one kind into an mcap file.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/utility/RecordConfig.hpp"

namespace tavk::node {

/// Records one camera stream. The kind of the first message decides the file: ImgFrames are
/// converted to 8-bit BGR and written losslessly (FFV1) into a ".avi" or ".mkv" file;
/// EncodedFrames of the H.264 or JPEG profile are stored as they are into an ".mp4" file. The
/// ending is compared as written (".MP4" is refused). H.265 frames, BITSTREAM ImgFrames and a
/// file of the wrong ending stop the node with a std::runtime_error when the file is opened, that
/// is at the first stored frame; later messages of the other kind are skipped.
class TAVK_API RecordVideo : public NodeCRTP<ThreadedHostNode, RecordVideo, 1> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "RecordVideo";

    RecordVideo();
    ~RecordVideo() override;

    Input input{*this,
                {"input",
                 "",
                 true,
                 15,
                 {{DatatypeEnum::ImgFrame, false}, {DatatypeEnum::EncodedFrame, false}},
                 false}};  ///< ImgFrames or EncodedFrames of one stream; blocking, queue of 15

    /// An mcap file for each stored frame's metadata (times, settings, transformation), in the
    /// order of the video's pictures; empty (the default) stores none.
    RecordVideo& setRecordMetadataFile(const std::filesystem::path& path);
    /// The metadata file set, empty when none is written.
    std::filesystem::path getRecordMetadataFile() const;
    /// The video file (required): ".avi" or ".mkv" for ImgFrames, ".mp4" for EncodedFrames.
    RecordVideo& setRecordVideoFile(const std::filesystem::path& path);
    /// The video file set, empty until `setRecordVideoFile`.
    std::filesystem::path getRecordVideoFile() const;
    /// Compression of the metadata file's chunks; the video itself is not affected.
    RecordVideo& setCompressionLevel(RecordConfig::CompressionLevel level);
    /// The metadata file's compression level.
    RecordConfig::CompressionLevel getCompressionLevel() const;
    /// Records at this rate from the first frame. Without it the node measures the rate over
    /// the device times of the first 10 frames and records from the 10th: the first 9 are
    /// dropped, as a video file's rate must be known before its first frame is written.
    RecordVideo& setFps(std::uint32_t fps);

    /// Records until the pipeline stops, then closes the files.
    void run() override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

/// Records whole messages of one kind (their protobuf form) into an mcap file.
class TAVK_API RecordMetadataOnly : public NodeCRTP<ThreadedHostNode, RecordMetadataOnly, 1> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "RecordMetadataOnly";

    RecordMetadataOnly();
    ~RecordMetadataOnly() override;

    Input input{*this, {"input", "", true, 15, {{DatatypeEnum::Buffer, true}}, false}};  ///< the messages to record;
                                                                                         ///< blocking, queue of 15

    /// The mcap file to write (required).
    RecordMetadataOnly& setRecordFile(const std::filesystem::path& path);
    /// The mcap file set.
    std::filesystem::path getRecordFile() const;
    /// Compression of the file's chunks.
    RecordMetadataOnly& setCompressionLevel(RecordConfig::CompressionLevel level);
    /// The compression level.
    RecordConfig::CompressionLevel getCompressionLevel() const;

    /// Records until the pipeline stops, then closes the file.
    void run() override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk::node
