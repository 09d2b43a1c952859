#pragma once

#include "tavk/utility/Export.hpp"
// Host nodes that send a recording back into a pipeline as if a device sent it: ReplayVideo
// reads a video file (and the per-frame metadata recorded beside it), ReplayMetadataOnly a
// message file. Both keep the recorded pace or a set rate, continue sequence numbers and times
// across loops, and stop the pipeline at the end when looping is off.

#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

/// Replays a video file as ImgFrames, with the recorded metadata when a metadata file is set.
class TAVK_API ReplayVideo : public NodeCRTP<ThreadedHostNode, ReplayVideo, 1> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ReplayVideo";

    ReplayVideo();
    ~ReplayVideo() override;

    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};  ///< the replayed frames

    /// The video file to read (required).
    ReplayVideo& setReplayVideoFile(const std::filesystem::path& path);
    /// The video file set.
    std::filesystem::path getReplayVideoFile() const;
    /// The mcap file RecordVideo wrote beside the video; its n-th record goes with the n-th picture.
    ReplayVideo& setReplayMetadataFile(const std::filesystem::path& path);
    /// The metadata file set; empty when none.
    std::filesystem::path getReplayMetadataFile() const;
    /// The pixel format of the frames sent.
    ReplayVideo& setOutFrameType(ImgFrame::Type type);
    /// The pixel format of the frames sent.
    ImgFrame::Type getOutFrameType() const;
    /// Scales the pictures to `width` x `height` pixels.
    ReplayVideo& setSize(int width, int height);
    /// Scales the pictures to (width, height) pixels.
    ReplayVideo& setSize(std::tuple<int, int> size);
    /// (0, 0) when no size is set.
    std::tuple<int, int> getSize() const;
    /// A rate of 0.1 or less counts as unset: the recording's own pace is kept.
    ReplayVideo& setFps(float fps);
    /// The rate set; 0 or less when unset.
    float getFps() const;
    /// Whether the file starts again at its end (else the pipeline stops).
    ReplayVideo& setLoop(bool loop);
    /// Whether the file starts again at its end.
    bool getLoop() const;

    /// Replays until the end (or, looping, until the pipeline stops).
    void run() override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

/// Replays the messages of an mcap file RecordMetadataOnly wrote.
class TAVK_API ReplayMetadataOnly : public NodeCRTP<ThreadedHostNode, ReplayMetadataOnly, 1> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ReplayMetadataOnly";

    ReplayMetadataOnly();
    ~ReplayMetadataOnly() override;

    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};  ///< the replayed messages

    /// The mcap file to read (required).
    ReplayMetadataOnly& setReplayFile(const std::filesystem::path& path);
    /// The mcap file set.
    std::filesystem::path getReplayFile() const;
    /// Sends at this rate instead of the recorded pace; 0.1 or less counts as unset.
    ReplayMetadataOnly& setFps(float fps);
    /// The rate set.
    float getFps() const;
    /// Whether the file starts again at its end (else the pipeline stops).
    ReplayMetadataOnly& setLoop(bool loop);
    /// Whether the file starts again at its end.
    bool getLoop() const;

    /// Replays until the end (or, looping, until the pipeline stops).
    void run() override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk::node
