/*
 * Registers cameras of several devices on a shared Sync node, stores the calibration settings, and
 * runs the calibration cycle as a state machine on the node's thread. Setters change the
 * configuration under the mutex and only in IDLE, so a running cycle works on fixed settings.
 * START moves run() to COLLECTING, where the first complete group sets the cycle up and each
 * accepted group counts as one sample until the wanted number is reached and the estimate is made.
 * A finished estimate and an error both end in FINISHED, which only RESET leaves, while STOP takes
 * a collecting node straight back to IDLE.
 */
#include "tavk/pipeline/node/beta/MultiDeviceCalibration.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "calibration/multidevice/MultiDeviceCalibrationImpl.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/beta/MultiDeviceCalibrationMessages.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/utility/Matrix.hpp"
#include "vrnf/VernierFit.hpp"

namespace tavk::beta::node {

namespace {

using Control = MultiDeviceCalibrationControl;
using State = MultiDeviceCalibration::Impl::State;

// Being [[noreturn]], it lets callers go on after a failed check as if the condition held, for
// example using `camera` in addCamera without a second null test.
[[noreturn]] void refuse(const std::string& text) {
    throw std::runtime_error(text);
}

std::string socketName(CameraBoardSocket socket) {
    return tavk::toString(socket);
}

/// The node's pipeline; null while it is in none.
std::shared_ptr<PipelineImpl> pipelineOf(const Node& node) {
    // Having no pipeline is an ordinary case for addCamera, so the exception becomes a null
    // pointer and the checks that need a pipeline are skipped.
    try {
        return node.getParentPipeline().impl();
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

// The factor is the number of units in one metre, so 250 centimetres give (1 / 100) * 250 = 2.5.
// Units without a case are taken as metres, which is why setKnownDistance has to refuse CUSTOM
// before it calls this.
float metresOf(float distance, LengthUnit unit) {
    float factor = 1.0f;
    switch (unit) {
        case LengthUnit::CENTIMETER:
            factor = 100.0f;
            break;
        case LengthUnit::MILLIMETER:
            factor = 1000.0f;
            break;
        case LengthUnit::INCH:
            factor = 39.3701f;
            break;
        case LengthUnit::FOOT:
            factor = 3.28084f;
            break;
        default:
            break;
    }
    return (1.0f / factor) * distance;
}

// Keeps the polling branches of run() from spinning on a core while they wait for a control
// message or a group.
void pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// Tests the numeric value, so AUTO and everything else outside 0 to 10 fails. The range has to
// follow the enum if its numbering changes.
bool isConcreteSocket(CameraBoardSocket socket) {
    const auto value = static_cast<std::int32_t>(socket);
    return value >= 0 && value <= 10;
}

MultiDeviceCalibration::Impl::Impl(MultiDeviceCalibration& node) : node(node) {}

// Defined here because the Impl header only forward-declares vrnf::VernierFit, and destroying the
// unique_ptr to it needs the complete type.
MultiDeviceCalibration::Impl::~Impl() = default;

// Call it with the mutex held. run() leaves IDLE only under the same mutex, so a setter that
// passes this check finishes its change before a cycle can start. FINISHED is refused as well:
// after a result the node needs a RESET before it can be reconfigured.
void MultiDeviceCalibration::Impl::requireIdle(const char* subject) const {
    if (state.load() != State::IDLE)
        refuse(fmt::format("MultiDeviceCalibration {} cannot be changed unless the node is idle", subject));
}

// The cameras feed the Sync subnode directly, through its own input map, so `sync` must exist
// before `inputs` is initialised from it.
MultiDeviceCalibration::MultiDeviceCalibration() : inputs(sync->inputs), impl(std::make_unique<Impl>(*this)) {}

MultiDeviceCalibration::~MultiDeviceCalibration() = default;

// Reads the device ID and socket from the Camera node and hands over to the other overload. It
// takes no lock itself, because that overload locks the mutex and a std::mutex cannot be locked
// twice by one thread.
void MultiDeviceCalibration::addCamera(Output& output) {
    auto* camera = dynamic_cast<tavk::node::Camera*>(&output.getParent());
    if (camera == nullptr)
        refuse(fmt::format("MultiDeviceCalibration::addCamera(output) needs an output of a Camera node, got '{}'; use "
                           "addCamera(deviceId, socket, output) for other outputs",
                           output.getParent().getName()));
    const auto device = camera->getDevice();
    if (!device)
        refuse(
            "MultiDeviceCalibration::addCamera(output): the Camera node has no device; create it with "
            "pipeline.create<Camera>(device) or use addCamera(deviceId, socket, output)");
    addCamera(device->getDeviceId(), camera->getBoardSocket(), output);
}

void MultiDeviceCalibration::addCamera(const std::string& deviceId, CameraBoardSocket socket, Output& output) {
    if (deviceId.empty()) refuse("MultiDeviceCalibration camera device ID must not be empty");
    if (!isConcreteSocket(socket))
        refuse(fmt::format("MultiDeviceCalibration camera socket must be concrete, got {}", socketName(socket)));
    // Held until the camera is stored, so two threads cannot both pass the duplicate check with
    // the same device and socket.
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->requireIdle("camera registration");
    for (const auto& camera : impl->cameras)
        if (camera.deviceId == deviceId && camera.socket == socket)
            refuse(fmt::format("MultiDeviceCalibration camera ({}, {}) was already registered", deviceId,
                               socketName(socket)));
    // Everything that could refuse the link is checked before anything changes: a camera
    // registered without its link would hold every group back for good.
    const auto pipeline = pipelineOf(*this);
    if (pipeline && Pipeline(pipeline).isBuilt())
        refuse("MultiDeviceCalibration cameras cannot be added once the pipeline is built");
    // Compared only when both nodes have a pipeline; if either has none yet, there is nothing to
    // contradict the link.
    const auto source = pipelineOf(output.getParent());
    if (pipeline && source && pipeline != source)
        refuse(fmt::format("MultiDeviceCalibration camera ({}, {}): the output belongs to another pipeline", deviceId,
                           socketName(socket)));
    // The link is tried out on a temporary input, so a refusal leaves no entry behind in `inputs`.
    const Input probe(*sync, {"", "", false, 2, {{DatatypeEnum::Buffer, true}}, false}, false);
    if (!output.canConnect(probe))
        refuse(fmt::format("MultiDeviceCalibration camera ({}, {}): output '{}' cannot feed the node", deviceId,
                           socketName(socket), output.getName()));

    Impl::Camera camera;
    camera.deviceId = deviceId;
    camera.socket = socket;
    // This name is also the key under which run() and the cycle code look up the camera's frame in
    // each group, so it must not change after registration.
    camera.inputName = "camera_" + deviceId + "_" + socketName(socket);
    auto& input = inputs[camera.inputName];
    input.setBlocking(false);
    input.setMaxSize(2);
    output.link(input);
    // Linking comes before the camera is stored: if it throws, no camera without a link is left in
    // the list.
    impl->cameras.push_back(std::move(camera));
}

void MultiDeviceCalibration::setSampleCount(std::size_t count) {
    // Zero is refused because the count is compared only after a group has been loaded, so a cycle
    // cannot finish with fewer than one sample.
    if (count == 0) refuse(fmt::format("MultiDeviceCalibration sampleCount must be at least 1, got {}", count));
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->requireIdle("sampleCount");
    impl->sampleCount = count;
}

std::size_t MultiDeviceCalibration::getSampleCount() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->sampleCount;
}

// Keeps one distance in metres per unordered pair of cameras. Whether both ends are registered is
// not checked here but in initializeCycle, so distances may be set before the cameras are added.
void MultiDeviceCalibration::setKnownDistance(const std::string& deviceA, CameraBoardSocket socketA,
                                              const std::string& deviceB, CameraBoardSocket socketB, float distance,
                                              LengthUnit unit) {
    if (deviceA.empty() || deviceB.empty()) refuse("MultiDeviceCalibration known-distance device IDs must not be empty");
    if (!isConcreteSocket(socketA) || !isConcreteSocket(socketB))
        refuse("MultiDeviceCalibration known-distance sockets must be concrete");
    if (deviceA == deviceB) refuse("MultiDeviceCalibration known distance must connect different devices");
    if (unit == LengthUnit::CUSTOM) refuse("MultiDeviceCalibration known distance uses unsupported CUSTOM length units");
    // Written as a negated comparison, the test also rejects NaN, for which every ordering
    // comparison is false.
    if (!std::isfinite(distance) || !(distance > 0.0f))
        refuse(fmt::format("MultiDeviceCalibration known distance must be finite and positive, got {}", distance));
    const float metres = metresOf(distance, unit);
    // A positive input can still become zero: the smallest float, about 1.4e-45, given in
    // millimetres is scaled by 0.001 and rounds to 0.
    if (!std::isfinite(metres) || !(metres > 0.0f))
        refuse("MultiDeviceCalibration known distance conversion produced an invalid value");
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->requireIdle("known distance");
    const Impl::KnownDistance entry{deviceA, socketA, deviceB, socketB, metres};
    for (auto& known : impl->knownDistances) {
        const bool same = known.deviceA == deviceA && known.socketA == socketA && known.deviceB == deviceB &&
                          known.socketB == socketB;
        // The same two cameras named in the opposite order count as the same pair. Setting 1 m
        // from A to B and then 2 m from B to A leaves a single entry of 2 m.
        const bool swapped = known.deviceA == deviceB && known.socketA == socketB && known.deviceB == deviceA &&
                             known.socketB == socketA;
        if (same || swapped) {
            known = entry;
            return;
        }
    }
    impl->knownDistances.push_back(entry);
}

void MultiDeviceCalibration::setStereoPair(const std::string& deviceId, CameraBoardSocket socketA,
                                           CameraBoardSocket socketB) {
    if (deviceId.empty()) refuse("MultiDeviceCalibration stereo-pair device ID must not be empty");
    if (!isConcreteSocket(socketA) || !isConcreteSocket(socketB))
        refuse("MultiDeviceCalibration stereo-pair sockets must be concrete");
    if (socketA == socketB) refuse("MultiDeviceCalibration stereo pair must contain two different sockets");
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->requireIdle("stereo pair");
    // The device ID alone is the key, so a device has at most one explicit pair and a second call
    // replaces both sockets.
    for (auto& pair : impl->stereoPairs) {
        if (pair.deviceId == deviceId) {
            pair.socketA = socketA;
            pair.socketB = socketB;
            return;
        }
    }
    impl->stereoPairs.push_back({deviceId, socketA, socketB});
}

// Stores the guess in its own length unit; initializeCycle asks for metres when it builds the
// transform. All checks on the guess run before the lock, so a refused one leaves the stored
// guesses as they were.
void MultiDeviceCalibration::setInitialGuess(const MultiDeviceExtrinsics& guess) {
    const auto& e = guess.extrinsics;
    if (guess.fromDeviceId.empty() || e.toDeviceId.empty())
        refuse("MultiDeviceCalibration initial guess needs fromDeviceId and extrinsics.toDeviceId");
    if (guess.fromDeviceId == e.toDeviceId) refuse("MultiDeviceCalibration initial guess must connect different devices");
    if (!isConcreteSocket(guess.fromSocket) || !isConcreteSocket(e.toCameraSocket))
        refuse(fmt::format("MultiDeviceCalibration initial guess sockets must be concrete, got {} -> {}",
                           socketName(guess.fromSocket), socketName(e.toCameraSocket)));
    if (!matrix::isFinitePoint3f(e.translation)) refuse("MultiDeviceCalibration initial guess translation must be finite");
    if (e.lengthUnit == LengthUnit::CUSTOM)
        refuse("MultiDeviceCalibration initial guess uses unsupported CUSTOM length units");
    try {
        // Only a rigid rotation may be stored, since the matrix is later multiplied into a
        // transform between device origins. This refusal is a std::invalid_argument, which a
        // handler for std::runtime_error does not catch.
        matrix::validateRotationMatrix3x3(e.rotationMatrix);
    } catch (const std::runtime_error&) {
        throw std::invalid_argument("MultiDeviceCalibration initial guess rotation must be a finite proper rigid rotation");
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->requireIdle("initial guess");
    for (auto& stored : impl->initialGuesses) {
        const auto& from = stored.fromDeviceId;
        const auto& to = stored.extrinsics.toDeviceId;
        // Matched by the two devices in either direction, without regard to sockets: a guess from
        // B to A replaces an earlier one from A to B, even between other cameras.
        if ((from == guess.fromDeviceId && to == e.toDeviceId) || (from == e.toDeviceId && to == guess.fromDeviceId)) {
            stored = guess;
            return;
        }
    }
    impl->initialGuesses.push_back(guess);
}

void MultiDeviceCalibration::setInitialGuesses(const std::vector<MultiDeviceExtrinsics>& guesses) {
    // Each guess is locked and checked on its own. If the third is refused, the first two stay
    // stored, and guesses for other device pairs are kept too.
    for (const auto& guess : guesses) setInitialGuess(guess);
}

void MultiDeviceCalibration::setInitialGuesses(const MultiDeviceCalibrationHandler& handler) {
    setInitialGuesses(handler.getGraph());
}

void MultiDeviceCalibration::setDeviceCalibration(const std::string& deviceId, const CalibrationHandler& calibration) {
    if (deviceId.empty()) refuse("MultiDeviceCalibration device calibration needs a non-empty device ID");
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->requireIdle("device calibration");
    // Kept by value and across cycles: clearCycle empties only the per-cycle copy, so the
    // calibration also applies after a RESET until it is replaced.
    impl->deviceCalibrations.insert_or_assign(deviceId, calibration);
}

void MultiDeviceCalibration::buildInternal() {
    impl->logger = getLogger();
    sync->out.link(inSync);
    // A group joins frames from different devices, so the synchronising has to happen on the host,
    // where all of them arrive.
    sync->setRunOnHost(true);
}

// Reports a failure as a result that carries only the text in `info`. It leaves the state alone;
// each caller sets the state that fits.
void MultiDeviceCalibration::emitFailure(const std::string& text) {
    auto result = std::make_shared<MultiDeviceCalibrationResult>();
    result->info = text;
    calibrationOutput.send(result);
}

void MultiDeviceCalibration::run() {
    auto& d = *impl;
    // Sync's inputs are made non-blocking with room for two, so a node that falls behind drops
    // the oldest frames instead of stalling the cameras.
    for (const auto& camera : d.cameras) {
        inputs[camera.inputName].setBlocking(false);
        inputs[camera.inputName].setMaxSize(2);
    }
    while (mainLoop()) {
        if (d.state.load() == State::IDLE) {
            // Blocks until a message comes, as an idle node has nothing else to do. Anything that
            // is not a control message is dropped.
            const auto message = inputControl.get();
            const auto control = std::dynamic_pointer_cast<Control>(message);
            if (!control) continue;
            std::lock_guard<std::mutex> lock(d.mutex);
            if (control->command == Control::Command::START && d.state.load() == State::IDLE) {
                d.state = State::COLLECTING;
                // Removes what a previous cycle left, so that the next complete group sets
                // everything up anew.
                d.clearCycle();
                std::set<std::string> devices;
                for (const auto& camera : d.cameras) devices.insert(camera.deviceId);
                // Three cameras on one device fail here, with three cameras but one device ID. The
                // node goes to FINISHED, so a RESET must come before more cameras can be added.
                if (d.cameras.size() < 2 || devices.size() < 2) {
                    d.state = State::FINISHED;
                    emitFailure("MultiDeviceCalibration needs at least two cameras on two devices");
                }
            } else if (control->command == Control::Command::RESET) {
                d.clearCycle();
                d.state = State::IDLE;
            }
            continue;
        }

        // This branch polls instead of blocking, so it checks for a closed queue itself. The
        // exception is thrown outside the try block below and therefore ends run().
        if (inputControl.isClosed()) throw MessageQueue::QueueException("MessageQueue was closed");
        // Control comes before frames, so a STOP or RESET takes effect before another group is
        // loaded. START has no effect here, and STOP has none once the node is FINISHED.
        if (const auto control = std::dynamic_pointer_cast<Control>(inputControl.tryGet())) {
            std::lock_guard<std::mutex> lock(d.mutex);
            if (control->command == Control::Command::STOP && d.state.load() == State::COLLECTING) {
                d.clearCycle();
                emitFailure("stopped");
                d.state = State::IDLE;
            } else if (control->command == Control::Command::RESET) {
                d.clearCycle();
                d.state = State::IDLE;
            }
        }
        if (d.state.load() != State::COLLECTING) {
            pause();
            continue;
        }

        if (inSync.isClosed()) throw MessageQueue::QueueException("MessageQueue was closed");
        // Does not wait for a group, because a blocking read would keep STOP and RESET unanswered
        // while the cameras deliver nothing.
        const auto group = inSync.tryGet<MessageGroup>();
        if (!group) {
            pause();
            continue;
        }
        // A single missing or empty frame discards the whole group. initializeCycle relies on
        // this: it uses each frame without testing for null.
        bool complete = true;
        for (const auto& camera : d.cameras) {
            const auto frame = std::dynamic_pointer_cast<ImgFrame>(group->group[camera.inputName]);
            if (!frame) {
                complete = false;
                break;
            }
            try {
                if (frame->getFrame().empty()) complete = false;
            } catch (const std::runtime_error& e) {
                // A frame without its pixels (metadata only) cannot be a sample; it may come on
                // every pass, so it is reported once and the group is dropped.
                if (!d.warnedMetadataOnly) {
                    d.logger->warn("MultiDeviceCalibration dropped a group whose frame from {} has no image: {}",
                                   camera.inputName, e.what());
                    d.warnedMetadataOnly = true;
                } else {
                    d.logger->debug("MultiDeviceCalibration dropped a group whose frame from {} has no image",
                                    camera.inputName);
                }
                complete = false;
            }
            if (!complete) break;
        }
        if (!complete) continue;

        try {
            // The group that sets up the cycle goes on to be loaded below, so it can also be the
            // first sample.
            if (!d.initialized) {
                std::string error;
                if (!d.initializeCycle(*group, error)) {
                    d.state = State::FINISHED;
                    emitFailure(error);
                    continue;
                }
            }
            std::string ignored;
            // A group that was not taken is no failure: its error text is discarded, the sample
            // count stays, and the next group is tried. With a sample count of 10, the cycle needs
            // ten accepted groups, however many are refused in between.
            if (!d.loadCompleteGroup(*group, ignored)) continue;
            std::uint64_t wanted = 0;
            {
                // The inner scope releases the mutex before the estimate, so callers of
                // getSampleCount do not wait for it.
                std::lock_guard<std::mutex> lock(d.mutex);
                wanted = d.sampleCount;
            }
            if (d.collectedSamples >= wanted) {
                estimateAndEmit();
                d.state = State::FINISHED;
            }
        } catch (const std::exception& e) {
            // An exception from setup, loading or estimation ends the cycle, not the node: the
            // loop keeps running and a RESET makes it usable again.
            d.state = State::FINISHED;
            emitFailure(std::string("MultiDeviceCalibration failed: ") + e.what());
        }
        pause();
    }
}

}  // namespace tavk::beta::node
