#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tavk/common/WorldConstraints.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationConfig.hpp"
#include "tavk/pipeline/node/Gate.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/pipeline/node/VernierFit.hpp"
#include "tavk/properties/CalibrationProperties.hpp"

namespace tavk::node {

class Camera;

/// Keeps the stereo calibration of one device current while a pipeline runs. Frames of the
/// device's two cameras enter its Sync child through `left` and `right`; a Gate child lets
/// synchronised pairs through when the node asks for them, and a VernierFit child checks and
/// renews the calibration from them. Each calibration cycle ends with one result on "output".
class TAVK_API AutoCalibration : public DeviceNodeCRTP<DeviceNode, AutoCalibration, AutoCalibrationProperties>,
                        public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "AutoCalibration";

    /// Usage counters and sums added to every telemetry ping; shared with the telemetry thread.
    struct TelemetryAggregateState;

    /// `device`: the device it calibrates.
    explicit AutoCalibration(std::shared_ptr<Device> device);
    ~AutoCalibration() override;

    /// Checks and renews the calibration from the gated pairs (child "vernierFit").
    Subnode<VernierFit> vernierFit{*this, "vernierFit"};
    /// Pairs the left and right frames (child "sync"; on the device after `build`).
    Subnode<Sync> sync{*this, "sync"};
    /// Lets pairs through when the node asks for them, at most 5 per second (child "gate"; on the device
    /// after `build`).
    Subnode<Gate> gate{*this, "gate"};

    /// The left camera's frames (the Sync child's input "left").
    Input& left;
    /// The right camera's frames (the Sync child's input "right").
    Input& right;

    /// The configuration the node works from; the record keeps the defaults as made.
    std::shared_ptr<AutoCalibrationConfig> initialConfig = std::make_shared<AutoCalibrationConfig>();

    /// One AutoCalibrationResult per calibration cycle.
    Output output{*this, {"output", "", {{DatatypeEnum::AutoCalibrationResult, false}}}};
    /// GateControl commands to the Gate child; internal.
    Output gateControlQueue{*this, {"gateControlQueue", "", {{DatatypeEnum::GateControl, false}}}};
    /// VernierFitControl commands to the VernierFit child; internal.
    Output vernierFitCommandQueue{*this, {"vernierFitCommandQueue", "", {{DatatypeEnum::VernierFitControl, false}}}};
    /// The VernierFit child's calibration results; internal, non-blocking, one slot.
    Input vernierFitQueue{*this, {"vernierFitQueue", "", false, 1, {{DatatypeEnum::VernierFitResult, true}}, false}};
    /// The VernierFit child's metrics; internal, non-blocking, one slot.
    Input metricsQueue{*this, {"metricsQueue", "", false, 1, {{DatatypeEnum::CalibrationMetrics, true}}, false}};
    /// The VernierFit child's coverage data; internal, non-blocking, one slot.
    Input coverageQueue{*this, {"coverageQueue", "", false, 1, {{DatatypeEnum::CoverageData, true}}, false}};
    /// The pairs the Gate child let through; internal, non-blocking, one slot.
    Input gateOutput{*this, {"gateOutput", "", false, 1, {{DatatypeEnum::Buffer, true}}, false}};

    /// Wires the two cameras of the device through the children; once, before the pipeline is
    /// built. Throws std::invalid_argument (and changes nothing) when either is null.
    std::shared_ptr<AutoCalibration> build(const std::shared_ptr<Camera>& leftCamera,
                                           const std::shared_ptr<Camera>& rightCamera);

    /// Kept by the VernierFit child.
    void setWorldConstraints(const WorldConstraints& constraints);
    /// Kept by the VernierFit child: reads the constraints from a JSON file (see VernierFit).
    void setWorldConstraintsFromFile(const std::filesystem::path& path);
    /// Kept by the VernierFit child: reads the constraints from JSON text (see VernierFit).
    void setWorldConstraintsFromJson(const std::string& json);
    /// Removes the VernierFit child's world constraints; throws std::runtime_error once the pipeline is built.
    void clearWorldConstraints();
    /// The VernierFit child's world constraints; empty when none are set.
    std::optional<WorldConstraints> getWorldConstraints() const;

    /// Where the node runs (default true: on the host).
    void setRunOnHost(bool onHost);
    bool runOnHost() const override;

    bool needsBuild() override { return false; }
    bool isSourceNode() const override { return false; }
    void buildInternal() override;
    void postBuildStage() override;
    void run() override;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

/// Enlarges the camera's ISP frame pool by `extra` (to 6 when it holds none).
TAVK_API void addPoolsForAutoCalibration(const std::shared_ptr<Camera>& camera, int extra);

/// Whether the device's calibration names wide-angle lenses in its hardware configuration.
TAVK_API bool areLensesWide(const std::shared_ptr<Device>& device);

/// "ON_START", "CONTINUOUS" or "UNKNOWN".
TAVK_API std::string telemetryAutoCalibrationModeName(AutoCalibrationConfig::Mode mode);

}  // namespace tavk::node
