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
    explicit Camera(std::shared_ptr<Device> device);
    explicit Camera(std::unique_ptr<CameraProperties> props);
    ~Camera() override;

    /// Applied at start; copied into the properties whenever they are read.
    CameraControl initialControl;

    Input inputControl{*this, {"inputControl", "", true, 3, {{DatatypeEnum::CameraControl, false}}, false}};
    Input mockIsp{*this, {"mockIsp", "", true, 8, {{DatatypeEnum::ImgFrame, false}}, false}};
    Output raw{*this, {"raw", "", {{DatatypeEnum::ImgFrame, false}}}};

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;

public:
    OutputMap dynamicOutputs{*this, "dynamicOutputs", {"", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Chooses the socket (AUTO: the first of CAM_A, CAM_B, CAM_C present) and optionally the
    /// sensor resolution and frame rate, checked against the device's camera features.
    std::shared_ptr<Camera> build(CameraBoardSocket socket = CameraBoardSocket::AUTO,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution = std::nullopt,
                                  std::optional<float> fps = std::nullopt);
    /// Fed from a recording instead of the sensor: socket AUTO, then setMockIsp(replay).
    std::shared_ptr<Camera> build(ReplayVideo& replay);
    std::shared_ptr<Camera> build(CameraBoardSocket socket, ReplayVideo& replay);

    /// An output of `size`; a given alphaScaling (0 to 1) switches undistortion on.
    Output* requestOutput(std::pair<std::uint32_t, std::uint32_t> size,
                          std::optional<ImgFrame::Type> type = std::nullopt,
                          ImgResizeMode resizeMode = ImgResizeMode::CROP, std::optional<float> fps = std::nullopt,
                          std::optional<bool> enableUndistortion = std::nullopt,
                          std::optional<float> alphaScaling = std::nullopt);
    /// Null for a capability that is not an image-frame request.
    Output* requestOutput(const Capability& capability, bool onHost) override;
    Output* requestIspOutput(std::optional<float> fps = std::nullopt);
    /// The largest configuration seeing the whole sensor, or the sensor's own size.
    Output* requestFullResolutionOutput(std::optional<ImgFrame::Type> type = std::nullopt,
                                        std::optional<float> fps = std::nullopt, bool useHighestResolution = false);

    CameraBoardSocket getBoardSocket() const;
    bool isBuilt() const { return built; }
    std::uint32_t getMaxWidth() const;
    std::uint32_t getMaxHeight() const;
    std::uint32_t getMaxRequestedWidth() const;
    std::uint32_t getMaxRequestedHeight() const;
    /// 30 when nothing asks for a rate.
    float getMaxRequestedFps() const;

    std::shared_ptr<Camera> setImageOrientation(CameraImageOrientation orientation);
    CameraImageOrientation getImageOrientation() const;

    std::shared_ptr<Camera> setRawNumFramesPool(std::int32_t num);
    std::shared_ptr<Camera> setMaxSizePoolRaw(std::int32_t size);
    std::shared_ptr<Camera> setIspNumFramesPool(std::int32_t num);
    std::shared_ptr<Camera> setMaxSizePoolIsp(std::int32_t size);
    std::shared_ptr<Camera> setOutputsNumFramesPool(std::int32_t num);
    std::shared_ptr<Camera> setOutputsMaxSizePool(std::int32_t size);
    std::shared_ptr<Camera> setNumFramesPools(std::int32_t raw, std::int32_t isp, std::int32_t outputs);
    std::shared_ptr<Camera> setMaxSizePools(std::int32_t raw, std::int32_t isp, std::int32_t outputs);
    std::int32_t getRawNumFramesPool() const;
    std::int32_t getMaxSizePoolRaw() const;
    std::int32_t getIspNumFramesPool() const;
    std::int32_t getMaxSizePoolIsp() const;
    std::optional<std::int32_t> getOutputsNumFramesPool() const;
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
