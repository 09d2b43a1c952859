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

class TAVK_API ReplayVideo : public NodeCRTP<ThreadedHostNode, ReplayVideo, 1> {
public:
    static constexpr const char* NAME = "ReplayVideo";

    ReplayVideo();
    ~ReplayVideo() override;

    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};

    ReplayVideo& setReplayVideoFile(const std::filesystem::path& path);
    std::filesystem::path getReplayVideoFile() const;
    ReplayVideo& setReplayMetadataFile(const std::filesystem::path& path);
    std::filesystem::path getReplayMetadataFile() const;
    ReplayVideo& setOutFrameType(ImgFrame::Type type);
    ImgFrame::Type getOutFrameType() const;
    ReplayVideo& setSize(int width, int height);
    ReplayVideo& setSize(std::tuple<int, int> size);
    /// (0, 0) when no size is set.
    std::tuple<int, int> getSize() const;
    /// A rate of 0.1 or less counts as unset: the recording's own pace is kept.
    ReplayVideo& setFps(float fps);
    float getFps() const;
    ReplayVideo& setLoop(bool loop);
    bool getLoop() const;

    void run() override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

class TAVK_API ReplayMetadataOnly : public NodeCRTP<ThreadedHostNode, ReplayMetadataOnly, 1> {
public:
    static constexpr const char* NAME = "ReplayMetadataOnly";

    ReplayMetadataOnly();
    ~ReplayMetadataOnly() override;

    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};

    ReplayMetadataOnly& setReplayFile(const std::filesystem::path& path);
    std::filesystem::path getReplayFile() const;
    ReplayMetadataOnly& setFps(float fps);
    float getFps() const;
    ReplayMetadataOnly& setLoop(bool loop);
    bool getLoop() const;

    void run() override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk::node
