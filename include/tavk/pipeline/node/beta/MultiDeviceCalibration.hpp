#pragma once

#include "tavk/utility/Export.hpp"
// Calibrates several devices of one pipeline against each other: the application registers
// cameras of at least two devices and sends START on "inputControl"; the node collects
// synchronized groups (one frame per camera), hands each as one sample to the calibration
// library and, after `sampleCount` samples, emits every device's extrinsics to the reference
// device (the smallest device id) on "calibrationOutput". Every failure of a cycle is reported
// there too, as a result with `passed` false.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavk/beta/MultiDeviceCalibrationHandler.hpp"
#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/node/Sync.hpp"

namespace tavk {
class CalibrationHandler;
}

namespace tavk::beta::node {

namespace detail {

/// A 4x4 rigid transform as four rows of four floats.
using Transform4 = std::vector<std::vector<float>>;

/// An initial guess re-expressed between the local calibration origins of two devices: maps
/// the from-device's origin camera coordinates into the to-device's (metres).
struct TAVK_API PairwiseDeviceTransform {
    std::string fromDeviceId;
    std::string toDeviceId;
    Transform4 transform;
};

TAVK_API Transform4 identityTransform();

/// Chains the pairwise transforms into one transform per reachable device that maps the
/// reference device's origin coordinates into that device's. A group that never reaches the
/// reference is anchored at the identity on its first from-device.
TAVK_API std::map<std::string, Transform4> makeReferenceRelativeTransforms(
    const std::string& referenceDeviceId, const std::vector<PairwiseDeviceTransform>& transforms);

}  // namespace detail

/// Finds the extrinsics between several devices from synced frames of their cameras: collects
/// observations after START, solves with vernier_fit and sends each result on calibrationOutput.
class TAVK_API MultiDeviceCalibration : public NodeCRTP<tavk::node::ThreadedHostNode, MultiDeviceCalibration> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "MultiDeviceCalibration";

    MultiDeviceCalibration();
    ~MultiDeviceCalibration() override;

    Subnode<tavk::node::Sync> sync{*this, "sync"};  ///< syncs the cameras' frames
    /// The Sync child's inputs: one per registered camera, named camera_<device id>_<socket>.
    InputMap& inputs;
    Input inputControl{*this,  ///< START, STOP and RESET commands
                       {"inputControl", "", false, 5, {{DatatypeEnum::MultiDeviceCalibrationControl, false}}, false}};
    Input inSync{*this,
                 {"inSync", "", false, 2, {{DatatypeEnum::MessageGroup, true}}, false}};  ///< the Sync child's groups
    Output calibrationOutput{*this,
                             {"calibrationOutput",
                              "",
                              {{DatatypeEnum::MultiDeviceCalibrationResult, false}}}};  ///< one result per calibration

    // Configuration: only while the node is idle (before START, or after RESET or STOP), and
    // cameras only before the pipeline is built. Refused calls change nothing.

    /// An output of a built Camera node that has a device.
    void addCamera(Output& output);
    /// The same naming the device and socket of `output` explicitly.
    void addCamera(const std::string& deviceId, CameraBoardSocket socket, Output& output);
    /// Synced groups collected before each calibration.
    void setSampleCount(std::size_t count);
    /// The synced groups collected per calibration.
    std::size_t getSampleCount() const;
    /// Between the optical centres of two cameras of different devices; replaces an earlier
    /// distance between the same two cameras.
    void setKnownDistance(const std::string& deviceA, CameraBoardSocket socketA, const std::string& deviceB,
                          CameraBoardSocket socketB, float distance, LengthUnit unit);
    /// Restricts the device's stereo triangulation to these two sockets; one pair per device.
    void setStereoPair(const std::string& deviceId, CameraBoardSocket socketA, CameraBoardSocket socketB);
    /// A starting transform between two devices; replaces an earlier guess between them.
    void setInitialGuess(const MultiDeviceExtrinsics& guess);
    /// setInitialGuess for each entry.
    void setInitialGuesses(const std::vector<MultiDeviceExtrinsics>& guesses);
    /// setInitialGuess for each edge of the graph.
    void setInitialGuesses(const MultiDeviceCalibrationHandler& handler);
    /// Used in place of the calibration read from the device.
    void setDeviceCalibration(const std::string& deviceId, const CalibrationHandler& calibration);

    void buildInternal() override;
    void run() override;

    class Impl;

protected:
    /// The configuration and cycle state, for subclasses that inspect them.
    Impl& getImpl() const { return *impl; }

private:
    void emitFailure(const std::string& text);
    void estimateAndEmit();
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::beta::node
