#pragma once

#include "utility/InternalApi.hpp"
// State of the MultiDeviceCalibration node: its configuration, guarded by `mutex` against the
// application's setters, and the calibration cycle that runs on the node's own thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/node/beta/MultiDeviceCalibration.hpp"

namespace spdlog {
class async_logger;
}

namespace vrnf {
class CameraSensorHandle;
class Device;
class VernierFit;
}  // namespace vrnf

namespace tavk::beta::node {

class TAVK_INTERNAL_API MultiDeviceCalibration::Impl {
public:
    enum class State : std::uint32_t { IDLE = 0, COLLECTING = 1, FINISHED = 2 };

    struct Camera {
        std::string deviceId;
        CameraBoardSocket socket = CameraBoardSocket::AUTO;
        std::string inputName;
        /// Per cycle: the device's local calibration origin, the first group's image size and
        /// transformation, and the library's sensor.
        CameraBoardSocket originSocket = CameraBoardSocket::AUTO;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        ImgTransformation transformation;
        std::shared_ptr<vrnf::CameraSensorHandle> sensor;
    };
    struct KnownDistance {
        std::string deviceA;
        CameraBoardSocket socketA = CameraBoardSocket::AUTO;
        std::string deviceB;
        CameraBoardSocket socketB = CameraBoardSocket::AUTO;
        float distance = 0.0f;  // metres
    };
    struct StereoPair {
        std::string deviceId;
        CameraBoardSocket socketA = CameraBoardSocket::AUTO;
        CameraBoardSocket socketB = CameraBoardSocket::AUTO;
    };

    explicit Impl(MultiDeviceCalibration& node);
    ~Impl();

    /// Throws "MultiDeviceCalibration {subject} cannot be changed unless the node is idle".
    void requireIdle(const char* subject) const;
    void clearCycle();
    /// Sets the cycle up from its first complete group; false with `error` set on failure.
    bool initializeCycle(MessageGroup& group, std::string& error);
    /// Hands the group to the library as one sample; false when it was not taken.
    bool loadCompleteGroup(MessageGroup& group, std::string& error);
    std::shared_ptr<vrnf::CameraSensorHandle> sensorOf(const std::string& deviceId, CameraBoardSocket socket) const;

    MultiDeviceCalibration& node;
    std::shared_ptr<spdlog::async_logger> logger;

    mutable std::mutex mutex;
    std::atomic<State> state{State::IDLE};
    std::uint64_t sampleCount = 10;
    std::vector<Camera> cameras;
    std::map<std::string, CalibrationHandler> deviceCalibrations;
    std::map<std::string, CalibrationHandler> cycleCalibrations;
    std::vector<KnownDistance> knownDistances;
    std::vector<MultiDeviceExtrinsics> initialGuesses;
    std::vector<detail::PairwiseDeviceTransform> pairwiseTransforms;
    std::vector<StereoPair> stereoPairs;
    std::unique_ptr<vrnf::VernierFit> vernierFit;
    std::map<std::string, std::shared_ptr<vrnf::Device>> deviceHandles;
    std::uint64_t collectedSamples = 0;
    bool initialized = false;
    /// A group with a frame that carries no pixels is warned about once per node.
    bool warnedMetadataOnly = false;
};

/// Sockets 0 to 10 (CAM_A to CAM_J and CBA).
TAVK_INTERNAL_API bool isConcreteSocket(CameraBoardSocket socket);

}  // namespace tavk::beta::node
