// The diagnostic pipeline: every camera and the IMU must deliver data, then the device is held
// under camera and IR load for the power-supply check.
#include <algorithm>

#include "device/healthcheck/HealthCheckSteps.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/IMU.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace tavk {

using Clock = std::chrono::steady_clock;
using Stage = HealthCheckIssueStage;
using Type = HealthCheckIssueType;
using Result = HealthCheckResult;
using healthcheck::addIssue;

// Proves that the cameras and the IMU deliver data through one pipeline, then keeps that pipeline
// running while the IR load tests the power supply. The steps depend on order: queues are created
// before the start, each stream is read once, and only then is the load switched on, held and
// switched off. Results go straight into the shared metrics, where NOT_RUN means still undecided,
// so a step that has already failed is not judged again. The waiting helper is also used by the
// bandwidth measurement.
template <class T>
std::shared_ptr<T> getUntil(const std::shared_ptr<MessageQueue>& queue, Clock::time_point deadline, bool& timedOut,
                            const HealthCheckStopCallback& stopRequested) {
    for (;;) {
        throwIfStopRequested(stopRequested);
        const auto now = Clock::now();
        // The deadline is tested before the queue is read, so a deadline that has already passed
        // gives a timeout even if a message is waiting.
        if (now >= deadline) {
            timedOut = true;
            return nullptr;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Waiting in slices of at most 100 ms lets a stop request or a closed queue be noticed
        // during a long wait. With 250 ms left the slices are about 100, 100 and 50 ms.
        const auto slice = std::min(left, std::chrono::milliseconds(100));
        if (queue->isClosed()) throw MessageQueue::QueueException("MessageQueue was closed");
        auto message = queue->get<T>(slice, timedOut);
        // The queue sets timedOut again for each slice, so a true value here means only that this
        // slice ran out, and the loop goes on. The caller sees true only from the deadline branch
        // above.
        if (!timedOut) return message;
    }
}

// The template body is visible only in this source file, so each message type used elsewhere needs
// its own explicit instantiation here. Without one, the caller compiles but does not link.
template std::shared_ptr<ImgFrame> getUntil<ImgFrame>(const std::shared_ptr<MessageQueue>&, Clock::time_point, bool&,
                                                      const HealthCheckStopCallback&);
template std::shared_ptr<IMUData> getUntil<IMUData>(const std::shared_ptr<MessageQueue>&, Clock::time_point, bool&,
                                                    const HealthCheckStopCallback&);
template std::shared_ptr<BenchmarkReport> getUntil<BenchmarkReport>(const std::shared_ptr<MessageQueue>&,
                                                                    Clock::time_point, bool&,
                                                                    const HealthCheckStopCallback&);

namespace {

// A linear search, enough for the handful of sockets on a device.
bool listed(const std::vector<CameraBoardSocket>& sockets, CameraBoardSocket socket) {
    return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
}

}  // namespace

void runDiagnosticPipeline(const std::shared_ptr<Device>& device, const HealthCheckConfig& config,
                           const std::vector<CameraBoardSocket>& cameras, const std::vector<CameraBoardSocket>& tofCameras,
                           const std::string& imuName, HealthCheckMetrics& metrics,
                           const HealthCheckStopCallback& stopRequested) {
    // A check is open while it is requested and has no result yet. Both lambdas read the metrics
    // afresh on each call, so recording a FAIL closes the check for every later step and keeps a
    // second issue from being added for it.
    auto cameraOpen = [&] { return config.cameraFunctionality && metrics.cameraFunctionality == Result::NOT_RUN; };
    auto powerOpen = [&] { return config.powerSupply && metrics.powerSupplyFunctionality == Result::NOT_RUN; };

    Pipeline pipeline(device);
    std::vector<std::pair<CameraBoardSocket, std::shared_ptr<MessageQueue>>> streams;
    std::shared_ptr<MessageQueue> imuQueue;

    // Taken once before the loop, since a failure inside the loop can close both checks while
    // streams created earlier still exist.
    const bool streamsWanted = cameraOpen() || powerOpen();
    if (streamsWanted) {
        for (const auto socket : cameras) {
            Node::Output* output = nullptr;
            // ToF sockets are built with their own node and read through its depth output. The
            // other sockets use a camera node at full resolution. From here on both are handled
            // alike as image streams.
            if (listed(tofCameras, socket)) {
                auto tof = pipeline.create<node::ToF>()->build(socket, static_cast<ToFConfig::Profile>(1), std::nullopt);
                output = &tof->depth;
            } else {
                auto camera = pipeline.create<node::Camera>()->build(socket, std::nullopt, std::nullopt);
                output = camera->requestFullResolutionOutput(std::nullopt, std::nullopt, false);
            }
            // The first socket without an output settles both open checks and ends the setup.
            // Sockets after it are not tried, so the issues name only this one.
            if (!output) {
                if (cameraOpen()) {
                    metrics.cameraFunctionality = Result::FAIL;
                    addIssue(metrics, Type::ERROR, Stage::CAMERA_FUNCTIONALITY,
                             "Failed to create diagnostic output for camera socket " + socketToString(socket) + ".");
                }
                if (powerOpen()) {
                    metrics.powerSupplyFunctionality = Result::FAIL;
                    addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY,
                             "Failed to create camera load for socket " + socketToString(socket) + ".");
                }
                break;
            }
            streams.emplace_back(socket, output->createOutputQueue(4, false));
        }
    }
    // An empty name means that no IMU was found, which the caller has already recorded as a
    // failure. The queue then stays null and the IMU step below is skipped.
    if (config.imuFunctionality && !imuName.empty()) {
        auto imu = pipeline.create<node::IMU>();
        imu->enableIMUSensor(static_cast<IMUSensor>(20), 400);
        imu->enableIMUSensor(static_cast<IMUSensor>(21), 400);
        imu->setBatchReportThreshold(10);
        imu->setMaxBatchReports(10);
        imuQueue = imu->out.createOutputQueue(10, false);
    }
    // Reached with the power check still open when the camera list was empty, as there is then
    // nothing to load the device with.
    if (powerOpen() && streams.empty()) {
        metrics.powerSupplyFunctionality = Result::FAIL;
        addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY, "No camera streams were created for power supply load.");
    }

    // Declared outside the try block so that the catch branch can switch the load off too, and
    // after the pipeline so that it is destroyed before it.
    IrPowerGuard guard(device, &metrics);
    try {
        pipeline.start();
        if (streamsWanted && !streams.empty()) {
            bool all = true;
            for (const auto& [socket, queue] : streams) {
                bool timedOut = false;
                const auto frame = getUntil<ImgFrame>(queue, Clock::now() + healthcheck::waits().stream, timedOut,
                                                      stopRequested);
                // A stream counts as working once one frame with data has arrived. A timeout, a
                // null message and an empty frame are all treated as no frame.
                if (!timedOut && frame && !frame->getData().empty()) continue;
                all = false;
                // Only the issue is added here. The camera result stays open until the loop is
                // done, where the value of all decides it.
                if (cameraOpen()) {
                    addIssue(metrics, Type::ERROR, Stage::CAMERA_FUNCTIONALITY,
                             "Camera socket " + socketToString(socket) + " did not stream a frame.");
                }
                if (powerOpen()) {
                    metrics.powerSupplyFunctionality = Result::FAIL;
                    addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY,
                             "Camera socket " + socketToString(socket) + " did not stream before power supply load.");
                }
                // Later streams are not read after the first failure, so with several dead cameras
                // only the first is named and only one stream wait is spent.
                break;
            }
            if (cameraOpen()) metrics.cameraFunctionality = all ? Result::PASS : Result::FAIL;
        }
        if (imuQueue) {
            bool timedOut = false;
            const auto data =
                getUntil<IMUData>(imuQueue, Clock::now() + healthcheck::waits().stream, timedOut, stopRequested);
            if (timedOut || !data || data->packets.empty()) {
                metrics.imuFunctionality = Result::FAIL;
                addIssue(metrics, Type::ERROR, Stage::IMU_FUNCTIONALITY, "IMU did not stream packets.");
            } else {
                metrics.imuFunctionality = Result::PASS;
            }
        }
        if (powerOpen()) {
            enablePowerSupplyLoad(device, metrics, guard, stopRequested);
            // The hold time is counted from after the load has been enabled, so the time needed to
            // switch it on does not shorten the test.
            if (!waitForPowerSupplyLoad(device, Clock::now() + config.powerSupplyLoadDuration, metrics, stopRequested))
                metrics.powerSupplyFunctionality = Result::FAIL;
        }
        // The load is switched off before the result is decided, because PASS also depends on this
        // succeeding.
        const bool off = guard.disable();
        if (config.powerSupply) {
            if (!off) {
                if (metrics.powerSupplyFunctionality == Result::NOT_RUN && !guard.refusedOnly) {
                    addIssue(metrics, Type::ERROR, Stage::POWER_SUPPLY,
                             "Failed to disable IR load after validation; device disconnected during cleanup.");
                }
                // A load that could not be switched off is no pass, whatever the device said.
                if (metrics.powerSupplyFunctionality == Result::NOT_RUN) metrics.powerSupplyFunctionality = Result::FAIL;
            }
            // PASS is given last and only to a result that is still open, so no failure from
            // setup, streaming, holding or switching off can be overwritten.
            if (metrics.powerSupplyFunctionality == Result::NOT_RUN) metrics.powerSupplyFunctionality = Result::PASS;
        }
        pipeline.stop();
        pipeline.wait();
    } catch (const std::exception& e) {
        // Only requested checks without a result take the exception's text. If the cameras have
        // passed and the IMU read throws, the cameras keep PASS, while the IMU and an open power
        // check become FAIL with the same message.
        auto failOpen = [&](bool requested, Result& result, Stage stage) {
            if (requested && result == Result::NOT_RUN) {
                result = Result::FAIL;
                addIssue(metrics, Type::ERROR, stage, e.what());
            }
        };
        failOpen(config.cameraFunctionality, metrics.cameraFunctionality, Stage::CAMERA_FUNCTIONALITY);
        failOpen(config.imuFunctionality, metrics.imuFunctionality, Stage::IMU_FUNCTIONALITY);
        failOpen(config.powerSupply, metrics.powerSupplyFunctionality, Stage::POWER_SUPPLY);
        // The load goes off before the pipeline is stopped, the same order as on the normal path.
        guard.disable();
        pipeline.stop();
        pipeline.wait();
    }
    guard.disable();
}

}  // namespace tavk
