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

/// Self-calibration of a device's cameras on the host through the calibration library: collects
/// synced image sets from `left`, `right` and `rgb`, reports coverage and metrics, finds a new
/// calibration and applies or flashes it, each on a VernierFitControl command on `inputControl`.
class TAVK_API VernierFit : public DeviceNodeCRTP<DeviceNode, VernierFit, VernierFitProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "VernierFit";

    /// The result of every step of the node.
    enum class ErrorCode : std::int32_t {
        OK = 0,                    ///< the step was done
        FAILED = 2,                ///< a library step or calibration run failed (the reason was logged or sent)
        INIT_FAILED = 4,           ///< registering the device's sensors failed
        NO_IMAGE_SET = 5,          ///< no synced image set was available
        IMAGE_MISSING = 6,         ///< a named image of the group is not an image frame
        UNKNOWN_COMMAND = 9,       ///< the command was unset or unknown
        MARKERS_NOT_VISIBLE = 10,  ///< the image set was skipped: the configured markers were not seen by two cameras
    };

    /// One camera registered with the calibration library.
    struct ConnectedSensor {
        CameraBoardSocket socket = CameraBoardSocket::AUTO;  ///< the camera's socket
        std::vector<std::vector<float>> intrinsics;          ///< 3×3 camera matrix of the image as it arrives, pixels
        std::vector<float> distortion;                       ///< distortion coefficients of the image
        CameraModel distortionModel = CameraModel::Perspective;  ///< the model of the coefficients
        std::int32_t width = 0;                                  ///< image width in pixels
        std::int32_t height = 0;                                 ///< image height in pixels
        /// The library's handle of the camera; null until registered.
        std::shared_ptr<vrnf::CameraSensorHandle> sensorHandle;
    };

    VernierFit() : VernierFit(std::shared_ptr<Device>()) {}
    /// A node for `device` (null: it takes one from its parent or the pipeline), running on the host.
    explicit VernierFit(std::shared_ptr<Device> device);
    ~VernierFit() override;

    /// VernierFitControl commands, one handled per pass of the node; non-blocking, up to 5 queued.
    Input inputControl{*this, {"inputControl", "", false, 5, {{DatatypeEnum::VernierFitControl, false}}, false}};
    /// VernierFitResult messages: each calibration run's new calibration and its errors, or why it failed.
    Output calibrationOutput{*this, {"calibrationOutput", "", {{DatatypeEnum::VernierFitResult, false}}}};
    /// Answers the deprecated CalibrationQuality command, always with an empty message.
    Output qualityOutput{*this, {"qualityOutput", "", {{DatatypeEnum::CalibrationQuality, false}}}};
    /// CalibrationMetrics answers to ComputeCalibrationMetrics commands.
    Output metricsOutput{*this, {"metricsOutput", "", {{DatatypeEnum::CalibrationMetrics, false}}}};
    /// CoverageData after each loaded image set: how much of each camera's view the data covers.
    Output coverageResult{*this, {"coverageResult", "", {{DatatypeEnum::CoverageData, false}}}};
    /// The Sync child's groups; internal. Non-blocking, one slot (only the newest group is kept).
    Input inSync{*this, {"inSync", "", false, 1, {{DatatypeEnum::MessageGroup, true}}, false}};

    /// Groups the frames of `left`, `right` and `rgb` by timestamp (child "sync", on the host).
    Subnode<Sync> sync{*this, "sync"};
    /// Image inputs; link camera outputs here. The Sync child groups them by timestamp.
    Input& left;
    /// The right camera's frames.
    Input& right;
    /// The colour camera's frames.
    Input& rgb;

    /// Where the node runs (default true: on the host).
    void setRunOnHost(bool runOnHost);
    bool runOnHost() const override;

    /// Before the pipeline is built only. Validates; an empty set is refused.
    void setWorldConstraints(const WorldConstraints& constraints);
    /// Reads the constraints from a JSON file and sets them as setWorldConstraints does.
    void setWorldConstraintsFromFile(const std::filesystem::path& path);
    /// Reads the constraints from JSON text and sets them as setWorldConstraints does.
    void setWorldConstraintsFromJson(const std::string& json);
    /// Removes the world constraints. Throws std::runtime_error once the pipeline is built.
    void clearWorldConstraints();
    /// A copy of the world constraints; empty when none are set.
    std::optional<WorldConstraints> getWorldConstraints() const;

    void buildInternal() override;
    void postBuildStage() override;
    void run() override;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::node
