#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavk/common/Point3f.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/datatype/Memory.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/properties/DepthProperties.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace spdlog {
class logger;
}

namespace tavk {
class CalibrationHandler;
}

namespace tavk::node {

/// The normalised, undistorted ray of one depth pixel; 12 bytes, the stride a GPU back-end reads.
struct TAVK_API PointCloudRay {
    float x = 0.0f;              ///< x of the ray at depth 1 (the point's x is depth × x)
    float y = 0.0f;              ///< y of the ray at depth 1 (the point's y is depth × y)
    std::uint8_t reserved0 = 0;  ///< padding, always 0
    std::uint8_t reserved1 = 0;  ///< padding, always 0
};
static_assert(sizeof(PointCloudRay) == 12);

/// A point-cloud computation on a GPU. Results are width x height points in pixel order, invalid
/// points at z <= 0, the geometry's extrinsics applied to valid points. The caller copies the
/// returned array at once and never frees it; null means failure.
class TAVK_API PointCloudGpuBackend {
public:
    /// What a back-end needs of one depth stream.
    struct Geometry {
        std::uint32_t width = 0;   ///< depth frame width in pixels
        std::uint32_t height = 0;  ///< depth frame height in pixels
        float scaleFactor = 1.0f;  ///< factor from a raw depth value (millimetres) to the output unit
        const std::vector<PointCloudRay>* rays = nullptr;  ///< one ray per pixel, in pixel order; owned by the node
        std::uint64_t raysGeneration = 0;  ///< incremented whenever the rays are rebuilt, so a back-end may cache them
        bool hasExtrinsics = false;        ///< whether `extrinsics` applies to the points
        std::array<float, 16> extrinsics{};  ///< row-major; all 0 without extrinsics
    };

    virtual ~PointCloudGpuBackend();
    /// width × height points of `depth` (RAW16 bytes, its payload `depthMemory`), or null on failure.
    virtual const Point3f* computeDense(const Geometry& geometry, std::span<const std::uint8_t> depth,
                                        const std::shared_ptr<Memory>& depthMemory) = 0;
    /// The same with each point coloured from `color` (RGB888i bytes of the same size, payload `colorMemory`).
    virtual const Point3fRGBA* computeDenseColored(const Geometry& geometry, std::span<const std::uint8_t> depth,
                                                   const std::shared_ptr<Memory>& depthMemory,
                                                   std::span<const std::uint8_t> color,
                                                   const std::shared_ptr<Memory>& colorMemory) = 0;
};

/// Turns RAW16 depth frames of one or more streams (each optionally with an RGB888i colour frame
/// of the same size) into one point cloud in a chosen coordinate system. Runs on the host unless
/// told otherwise.
class TAVK_API PointCloud : public DeviceNodeCRTP<DeviceNode, PointCloud, PointCloudProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "PointCloud";
    /// Compute state of one depth stream, and the node's run state; defined inside the library.
    class Impl;
    struct State;

    PointCloud() : PointCloud(std::shared_ptr<Device>()) {}
    /// A node for `device` (null: bound when a pipeline adopts it), running on the host, one CPU thread,
    /// output in millimetres in the depth camera's system.
    explicit PointCloud(std::shared_ptr<Device> device);
    /// A node taking over the record `props`; `initialConfig` starts as a copy of its configuration.
    explicit PointCloud(std::unique_ptr<PointCloudProperties> props);
    ~PointCloud() override;

    /// The configuration in force when the node starts: organised or not, length unit, target coordinate
    /// system or custom 4×4 transform; edit it before the start (the setTargetCoordinateSystem forms do).
    std::shared_ptr<PointCloudConfig> initialConfig;
    /// Groups the depth and colour frames of one instant (child "sync"; moved to the host when the
    /// streams come from more than one device).
    Subnode<Sync> sync{*this, "sync"};
    /// PointCloudConfig messages; the newest one replaces the configuration and re-initialises every stream.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::PointCloudConfig, false}}, false}};
    /// The Sync child's groups; internal, non-blocking with 4 slots after the internal build.
    Input inSync{*this, {"inSync", "", false, 0, {{DatatypeEnum::MessageGroup, true}}, false}};
    /// One PointCloudData per group: every stream's points in the target system, merged; organised
    /// (width × height, invalid points at 0) or a single row of valid points. Coloured only when every
    /// stream has an RGB888i frame of its depth frame's size.
    Output outputPointCloud{*this, {"outputPointCloud", "", {{DatatypeEnum::PointCloudData, false}}}};
    /// Each stream's depth frame, in stream order, when linked.
    Output passthroughDepth{*this, {"passthroughDepth", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The default depth stream ("depth" of the Sync subnode's inputs).
    Input& depth;

    /// The depth input of stream `streamName` (key "depth/<name>"; "depth" for the empty name), made
    /// non-blocking with 4 slots on first use.
    Input& getDepthInput(const std::string& streamName);
    /// The colour input of stream `streamName` (key "color/<name>"; "color" for the empty name), made on first use.
    Input& getColorInput(const std::string& streamName);
    /// The colour input of the default stream ("color").
    Input& getColorInput();
    /// "depth" for the empty name, else "depth/" followed by the name.
    static std::string getDepthInputKey(const std::string& streamName);
    /// "color" for the empty name, else "color/" followed by the name.
    static std::string getColorInputKey(const std::string& streamName);
    /// The names of all depth streams made so far, sorted ("" for the default stream).
    std::vector<std::string> getDepthInputNames() const;

    /// Output frames in the node's pool on the device (default 4). Returns this node.
    PointCloud& setNumFramesPool(std::int32_t numFramesPool);
    /// CPU threads (at least 1): more than one selects the multi-thread computation, one the single
    /// thread; a GPU choice stays. Returns this node.
    PointCloud& setNumThreads(std::uint32_t numThreads);
    /// The CPU threads used: 1 for the single-thread computation, else the thread count.
    std::uint32_t getNumThreads() const;
    /// Computes in the node's own thread (the default). Returns this node.
    PointCloud& useCPU();
    /// Computes in `numThreads` threads (at least 1). Returns this node.
    PointCloud& useCPUMT(std::uint32_t numThreads);
    /// Computes on GPU `gpuIndex` through createGpuBackend; without a back-end the node logs a warning at
    /// start and computes on the CPU. Returns this node.
    PointCloud& useGPU(std::uint32_t gpuIndex = 0);
    /// CPU (back to the CPU choice) or a GPU back-end; throws std::invalid_argument for the HW back-end
    /// ("PointCloud does not support the HW backend") or an unknown value. Returns this node.
    PointCloud& setBackend(ImageManipProperties::Backend backend);
    /// CPU for the CPU computations, GPU for the GPU one.
    ImageManipProperties::Backend getBackend() const;

    /// Runs the node on the host (default true) or on the device; QRNC2 devices cannot run it.
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }

    /// Expresses the points in the system of the camera on `socket` of the depth frame's device.
    void setTargetCoordinateSystem(CameraBoardSocket socket);
    /// The same; `useSpecTranslation` takes the board's design translations instead of the calibrated ones.
    void setTargetCoordinateSystem(CameraBoardSocket socket, bool useSpecTranslation);
    /// Expresses the points in the housing coordinate system `housing` of the depth frame's device.
    void setTargetCoordinateSystem(HousingCoordinateSystem housing);
    /// The same; `useSpecTranslation` takes the board's design translations instead of the calibrated ones.
    void setTargetCoordinateSystem(HousingCoordinateSystem housing, bool useSpecTranslation);
    /// Expresses the points in the system of the camera on `socket` of device `deviceId`, through the
    /// pipeline's multi-device calibration.
    void setTargetCoordinateSystem(const std::string& deviceId, CameraBoardSocket socket);
    /// Expresses the points in the housing system `housing` of device `deviceId`, through the pipeline's
    /// multi-device calibration.
    void setTargetCoordinateSystem(const std::string& deviceId, HousingCoordinateSystem housing);

    /// Wins over every other calibration source for that device; streams re-initialise.
    void setDeviceCalibration(const std::string& deviceId, const CalibrationHandler& calibration);

    PointCloudProperties& getProperties() override;
    void buildInternal() override;
    void buildStage1() override;
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, PointCloud, PointCloudProperties>;
    /// A GPU back-end for the index, or nothing (this node has none of its own).
    virtual std::shared_ptr<PointCloudGpuBackend> createGpuBackend(std::uint32_t gpuIndex,
                                                                   std::shared_ptr<spdlog::logger> logger);

private:
    std::unique_ptr<State> state;
    bool hostRun = true;

    Input& getSyncInput(const std::string& key);
};

}  // namespace tavk::node
