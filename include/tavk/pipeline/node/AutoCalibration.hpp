#pragma once

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationConfig.hpp"
#include "tavk/pipeline/node/Gate.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/pipeline/node/VernierFit.hpp"
#include "tavk/properties/CalibrationProperties.hpp"

namespace tavk::node {

/// Keeps the stereo calibration of one device current while a pipeline runs. Frames of the
/// device's two cameras enter its Sync child through `left` and `right`; a Gate child lets
/// synchronised pairs through when the node asks for them, and a VernierFit child checks and
/// renews the calibration from them.
class AutoCalibration : public DeviceNodeCRTP<DeviceNode, AutoCalibration, AutoCalibrationProperties>,
                        public HostRunnable {
public:
    static constexpr const char* NAME = "AutoCalibration";

    /// `device`: the device it calibrates.
    explicit AutoCalibration(std::shared_ptr<Device> device);
    ~AutoCalibration() override;

    Subnode<VernierFit> vernierFit{*this, "vernierFit"};
    Subnode<Sync> sync{*this, "sync"};
    Subnode<Gate> gate{*this, "gate"};

    Input& left;
    Input& right;

    /// The configuration the node works from; the record keeps the defaults as made.
    std::shared_ptr<AutoCalibrationConfig> initialConfig = std::make_shared<AutoCalibrationConfig>();

    Output output{*this, {"output", "", {{DatatypeEnum::AutoCalibrationResult, false}}}};
    Output gateControlQueue{*this, {"gateControlQueue", "", {{DatatypeEnum::GateControl, false}}}};
    Output vernierFitCommandQueue{*this, {"vernierFitCommandQueue", "", {{DatatypeEnum::VernierFitControl, false}}}};
    Input vernierFitQueue{*this, {"vernierFitQueue", "", false, 1, {{DatatypeEnum::VernierFitResult, true}}, false}};
    Input metricsQueue{*this, {"metricsQueue", "", false, 1, {{DatatypeEnum::CalibrationMetrics, true}}, false}};
    Input coverageQueue{*this, {"coverageQueue", "", false, 1, {{DatatypeEnum::CoverageData, true}}, false}};
    Input gateOutput{*this, {"gateOutput", "", false, 1, {{DatatypeEnum::Buffer, true}}, false}};

    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }

private:
    bool hostRun = true;
};

}  // namespace tavk::node
