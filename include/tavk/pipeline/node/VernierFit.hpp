#pragma once

#include "tavk/utility/Export.hpp"
// On-demand self-calibration of a device's cameras on the host: collects synced image sets,
// reports coverage and confidence, finds new calibrations and applies or flashes them, each on
// a command received on "inputControl".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/common/WorldConstraints.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/properties/CalibrationProperties.hpp"

namespace vrnf {
class CameraSensorHandle;
}

namespace tavk::node {

class TAVK_API VernierFit : public DeviceNodeCRTP<DeviceNode, VernierFit, VernierFitProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "VernierFit";

    /// The result of every step of the node.
    enum class ErrorCode : std::int32_t {
        OK = 0,
        FAILED = 2,
        INIT_FAILED = 4,
        NO_IMAGE_SET = 5,
        IMAGE_MISSING = 6,
        UNKNOWN_COMMAND = 9,
        MARKERS_NOT_VISIBLE = 10,
    };

    /// One camera registered with the calibration library.
    struct ConnectedSensor {
        CameraBoardSocket socket = CameraBoardSocket::AUTO;
        std::vector<std::vector<float>> intrinsics;
        std::vector<float> distortion;
        CameraModel distortionModel = CameraModel::Perspective;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::shared_ptr<vrnf::CameraSensorHandle> sensorHandle;
    };

    VernierFit() : VernierFit(std::shared_ptr<Device>()) {}
    explicit VernierFit(std::shared_ptr<Device> device);
    ~VernierFit() override;

    Input inputControl{*this, {"inputControl", "", false, 5, {{DatatypeEnum::VernierFitControl, false}}, false}};
    Output calibrationOutput{*this, {"calibrationOutput", "", {{DatatypeEnum::VernierFitResult, false}}}};
    /// Answers the deprecated CalibrationQuality command, always with an empty message.
    Output qualityOutput{*this, {"qualityOutput", "", {{DatatypeEnum::CalibrationQuality, false}}}};
    Output metricsOutput{*this, {"metricsOutput", "", {{DatatypeEnum::CalibrationMetrics, false}}}};
    Output coverageResult{*this, {"coverageResult", "", {{DatatypeEnum::CoverageData, false}}}};
    Input inSync{*this, {"inSync", "", false, 1, {{DatatypeEnum::MessageGroup, true}}, false}};

    Subnode<Sync> sync{*this, "sync"};
    /// Image inputs; link camera outputs here. The Sync child groups them by timestamp.
    Input& left;
    Input& right;
    Input& rgb;

    void setRunOnHost(bool runOnHost);
    bool runOnHost() const override;

    /// Before the pipeline is built only. Validates; an empty set is refused.
    void setWorldConstraints(const WorldConstraints& constraints);
    void setWorldConstraintsFromFile(const std::filesystem::path& path);
    void setWorldConstraintsFromJson(const std::string& json);
    void clearWorldConstraints();
    std::optional<WorldConstraints> getWorldConstraints() const;

    void buildInternal() override;
    void postBuildStage() override;
    void run() override;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::node
