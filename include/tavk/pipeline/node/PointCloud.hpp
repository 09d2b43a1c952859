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
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t reserved0 = 0;
    std::uint8_t reserved1 = 0;
};
static_assert(sizeof(PointCloudRay) == 12);

/// A point-cloud computation on a GPU. Results are width x height points in pixel order, invalid
/// points at z <= 0, the geometry's extrinsics applied to valid points. The caller copies the
/// returned array at once and never frees it; null means failure.
class TAVK_API PointCloudGpuBackend {
public:
    struct Geometry {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        float scaleFactor = 1.0f;
        const std::vector<PointCloudRay>* rays = nullptr;
        std::uint64_t raysGeneration = 0;
        bool hasExtrinsics = false;
        std::array<float, 16> extrinsics{};  ///< row-major; all 0 without extrinsics
    };

    virtual ~PointCloudGpuBackend();
    virtual const Point3f* computeDense(const Geometry& geometry, std::span<const std::uint8_t> depth,
                                        const std::shared_ptr<Memory>& depthMemory) = 0;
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
    explicit PointCloud(std::shared_ptr<Device> device);
    explicit PointCloud(std::unique_ptr<PointCloudProperties> props);
    ~PointCloud() override;

    std::shared_ptr<PointCloudConfig> initialConfig;
    Subnode<Sync> sync{*this, "sync"};
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::PointCloudConfig, false}}, false}};
    Input inSync{*this, {"inSync", "", false, 0, {{DatatypeEnum::MessageGroup, true}}, false}};
    Output outputPointCloud{*this, {"outputPointCloud", "", {{DatatypeEnum::PointCloudData, false}}}};
    Output passthroughDepth{*this, {"passthroughDepth", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The default depth stream ("depth" of the Sync subnode's inputs).
    Input& depth;

    Input& getDepthInput(const std::string& streamName);
    Input& getColorInput(const std::string& streamName);
    Input& getColorInput();
    static std::string getDepthInputKey(const std::string& streamName);
    static std::string getColorInputKey(const std::string& streamName);
    std::vector<std::string> getDepthInputNames() const;

    PointCloud& setNumFramesPool(std::int32_t numFramesPool);
    PointCloud& setNumThreads(std::uint32_t numThreads);
    std::uint32_t getNumThreads() const;
    PointCloud& useCPU();
    PointCloud& useCPUMT(std::uint32_t numThreads);
    PointCloud& useGPU(std::uint32_t gpuIndex = 0);
    PointCloud& setBackend(ImageManipProperties::Backend backend);
    ImageManipProperties::Backend getBackend() const;

    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }

    void setTargetCoordinateSystem(CameraBoardSocket socket);
    void setTargetCoordinateSystem(CameraBoardSocket socket, bool useSpecTranslation);
    void setTargetCoordinateSystem(HousingCoordinateSystem housing);
    void setTargetCoordinateSystem(HousingCoordinateSystem housing, bool useSpecTranslation);
    void setTargetCoordinateSystem(const std::string& deviceId, CameraBoardSocket socket);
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
