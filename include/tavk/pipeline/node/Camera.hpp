#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "tavk/common/CameraFeatures.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/CameraProperties.hpp"

namespace tavk::node {

class ReplayVideo;

/// One image sensor of a device. Built against a socket, then asked for any number of outputs;
/// each request becomes an entry of the properties' outputRequests and the output
/// dynamicOutputs[index] (index in decimal, from 0). The device turns the list into streams.
class TAVK_API Camera : public DeviceNodeCRTP<DeviceNode, Camera, CameraProperties>, public SourceNode {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Camera";

    Camera();
    /// A camera of `device` (null: bound when a pipeline adopts it), not built, with default properties.
    explicit Camera(std::shared_ptr<Device> device);
    /// A camera taking over the record `props` (its requests included), without a device yet;
    /// `initialControl` starts as a copy of the record's.
    explicit Camera(std::unique_ptr<CameraProperties> props);
    ~Camera() override;

    /// Applied at start; copied into the properties whenever they are read.
    CameraControl initialControl;

    /// CameraControl messages that change exposure, focus, white balance and the like at run time;
    /// blocking, up to 3 queued.
    Input inputControl{*this, {"inputControl", "", true, 3, {{DatatypeEnum::CameraControl, false}}, false}};
    /// Frames that replace the sensor's (replay, see setMockIsp); blocking, up to 8 queued.
    Input mockIsp{*this, {"mockIsp", "", true, 8, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// The sensor's raw frames.
    Output raw{*this, {"raw", "", {{DatatypeEnum::ImgFrame, false}}}};

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;

public:
    /// The requested outputs, keyed by request index in decimal ("0", "1", ...); reach them through the
    /// pointers the request calls return.
    OutputMap dynamicOutputs{*this, "dynamicOutputs", {"", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Chooses the socket (AUTO: the first of CAM_A, CAM_B, CAM_C present) and optionally the
    /// sensor resolution and frame rate, checked against the device's camera features.
    std::shared_ptr<Camera> build(CameraBoardSocket socket = CameraBoardSocket::AUTO,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution = std::nullopt,
                                  std::optional<float> fps = std::nullopt);
    /// Fed from a recording instead of the sensor: socket AUTO, then setMockIsp(replay).
    std::shared_ptr<Camera> build(ReplayVideo& replay);
    /// Fed from a recording on `socket`: build(socket), then setMockIsp(replay).
    std::shared_ptr<Camera> build(CameraBoardSocket socket, ReplayVideo& replay);

    /// An output of `size`; a given alphaScaling (0 to 1) switches undistortion on.
    Output* requestOutput(std::pair<std::uint32_t, std::uint32_t> size,
                          std::optional<ImgFrame::Type> type = std::nullopt,
                          ImgResizeMode resizeMode = ImgResizeMode::CROP, std::optional<float> fps = std::nullopt,
                          std::optional<bool> enableUndistortion = std::nullopt,
                          std::optional<float> alphaScaling = std::nullopt);
    /// Null for a capability that is not an image-frame request.
    Output* requestOutput(const Capability& capability, bool onHost) override;
    /// An output of the ISP's own frames (no size, no scaling, no undistortion), at `fps` frames per
    /// second when given. Throws std::runtime_error before `build`.
    Output* requestIspOutput(std::optional<float> fps = std::nullopt);
    /// The largest configuration seeing the whole sensor, or the sensor's own size.
    Output* requestFullResolutionOutput(std::optional<ImgFrame::Type> type = std::nullopt,
                                        std::optional<float> fps = std::nullopt, bool useHighestResolution = false);

    /// The socket chosen by `build`. Throws std::runtime_error "Camera node must be built before calling
    /// getBoardSocket()" before that.
    CameraBoardSocket getBoardSocket() const;
    /// True once `build` has succeeded.
    bool isBuilt() const { return built; }
    /// The sensor width in pixels: the resolution given to `build`, else the sensor's full width.
    /// Throws std::runtime_error before `build`.
    std::uint32_t getMaxWidth() const;
    /// The sensor height in pixels: the resolution given to `build`, else the sensor's full height.
    /// Throws std::runtime_error before `build`.
    std::uint32_t getMaxHeight() const;
    /// The largest width in pixels among the requests that set a size; getMaxWidth() when none does.
    std::uint32_t getMaxRequestedWidth() const;
    /// The largest height in pixels among the requests that set a size; getMaxHeight() when none does.
    std::uint32_t getMaxRequestedHeight() const;
    /// 30 when nothing asks for a rate.
    float getMaxRequestedFps() const;

    /// Mirrors, flips or turns the sensor image (default AUTO: the device's default for the camera).
    /// Returns this node.
    std::shared_ptr<Camera> setImageOrientation(CameraImageOrientation orientation);
    /// The orientation set by setImageOrientation.
    CameraImageOrientation getImageOrientation() const;

    /// Raw frames in the device's pool (default 3). Returns this node; no setter checks its value.
    std::shared_ptr<Camera> setRawNumFramesPool(std::int32_t num);
    /// Largest size of the raw pool in bytes (default 10 MiB). Returns this node.
    std::shared_ptr<Camera> setMaxSizePoolRaw(std::int32_t size);
    /// ISP frames in the device's pool (default 3). Returns this node.
    std::shared_ptr<Camera> setIspNumFramesPool(std::int32_t num);
    /// Largest size of the ISP pool in bytes (default 10 MiB). Returns this node.
    std::shared_ptr<Camera> setMaxSizePoolIsp(std::int32_t size);
    /// Frames in the pool of each requested output (unset by default). Returns this node.
    std::shared_ptr<Camera> setOutputsNumFramesPool(std::int32_t num);
    /// Largest size of each requested output's pool in bytes (unset by default). Returns this node.
    std::shared_ptr<Camera> setOutputsMaxSizePool(std::int32_t size);
    /// Frames in the raw, ISP and output pools at once. Returns this node.
    std::shared_ptr<Camera> setNumFramesPools(std::int32_t raw, std::int32_t isp, std::int32_t outputs);
    /// Largest sizes in bytes of the raw, ISP and output pools at once. Returns this node.
    std::shared_ptr<Camera> setMaxSizePools(std::int32_t raw, std::int32_t isp, std::int32_t outputs);
    /// Raw frames in the pool.
    std::int32_t getRawNumFramesPool() const;
    /// Largest size of the raw pool in bytes.
    std::int32_t getMaxSizePoolRaw() const;
    /// ISP frames in the pool.
    std::int32_t getIspNumFramesPool() const;
    /// Largest size of the ISP pool in bytes.
    std::int32_t getMaxSizePoolIsp() const;
    /// Frames in each output's pool; empty unless set.
    std::optional<std::int32_t> getOutputsNumFramesPool() const;
    /// Largest size of each output's pool in bytes; empty unless set.
    std::optional<std::uint64_t> getOutputsMaxSizePool() const;

    /// Frames of `replay` replace the sensor's: takes its size and rate (from the video file
    /// when its size is unset), sets the frame type the device's ISP takes, links "out" to
    /// mockIsp.
    std::shared_ptr<Camera> setMockIsp(ReplayVideo& replay);

    /// Features of the built socket (socket AUTO and no configurations before build).
    const CameraFeatures& getCameraFeatures() const { return features; }

    /// Copies initialControl into the record first.
    CameraProperties& getProperties() override;
    bool isSourceNode() const override { return true; }
    /// Fails when a requested output has neither a link nor a host queue.
    void buildStage1() override;

    NodeRecordParams getNodeRecordParams() const override;
    Input& getReplayInput() override { return mockIsp; }

private:
    std::shared_ptr<Camera> self();
    Output* addRequest(const Capability& capability);

    bool built = false;
    CameraFeatures features;
};

}  // namespace tavk::node
