#pragma once
// The AutoCalibration node with its children played by the test: the node's own ports are
// linked to the test's queues, and a responder answers its gate controls and VernierFit
// commands from a script (frame sizes, metrics, recalibration attempts).

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "AutoCalibrationSupport.hpp"
#include "support/NodeLog.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/datatype/CalibrationMetrics.hpp"
#include "tavk/pipeline/datatype/CoverageData.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/VernierFitResult.hpp"

namespace tavk::test {

using Commands = VernierFitControl::Commands;

/// What the played children answer.
struct Script {
    std::pair<std::uint32_t, std::uint32_t> leftSize{1280, 800};
    std::pair<std::uint32_t, std::uint32_t> rightSize{1280, 800};
    bool sendRight = true;
    bool answerCoverage = true;
    /// (data, calibration) confidences per ComputeCalibrationMetrics; the last one repeats.
    std::vector<std::pair<double, double>> metrics{{0.95, 0.95}};
    /// Per recalibration attempt (StartCalibration), in order: nothing (results without a
    /// calibration) or the data confidence of a found calibration; the last one repeats.
    std::vector<std::optional<double>> attempts{std::nullopt};
};

inline const char* commandName(const VernierFitControl::Command& command) {
    static const char* names[] = {"Unset",     "Calibrate",        "CalibrationQuality", "StartCalibration",
                                  "StopCalibration", "LoadImage", "ApplyCalibration",   "ResetData",
                                  "SetPerformanceMode", "ComputeCalibrationMetrics"};
    return names[command.index()];
}

inline std::shared_ptr<ImgFrame> frameOf(std::pair<std::uint32_t, std::uint32_t> size) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setSize(size.first, size.second);
    return frame;
}

/// A device, a pipeline holding the node (not built with cameras: its children stay unlinked),
/// and the test's side of every port of the node.
class PlayedChildren {
public:
    /// `prepare` sets the seams up before the node runs.
    explicit PlayedChildren(Script script, std::function<void(AutoCalibrationConfig&)> configure,
                            std::chrono::milliseconds answerWait = 20s,
                            std::function<void(RecordingSeams&)> prepare = nullptr)
        : seams(answerWait), script(std::move(script)) {
        if (prepare) prepare(seams);
        pipeline = std::make_unique<Pipeline>(rig.device);
        node = std::make_shared<testsupport::Logged<node::AutoCalibration>>(rig.device);
        node->buildInternal();
        pipeline->add(node);
        node->initialConfig->dataConfidenceThreshold = 0.85;
        configure(*node->initialConfig);
        gateControls = node->gateControlQueue.createOutputQueue(256, false);
        commands = node->vernierFitCommandQueue.createOutputQueue(256, false);
        results = node->output.createOutputQueue(16, false);
        toGateOutput = node->gateOutput.createInputQueue();
        toResults = node->vernierFitQueue.createInputQueue();
        toMetrics = node->metricsQueue.createInputQueue();
        toCoverage = node->coverageQueue.createInputQueue();
        found.setDeviceName("found-by-recalibration");
        // As build leaves the Gate child: closed, at five pairs per second.
        node->gate->initialConfig->open = false;
        node->gate->initialConfig->fps = 5;
        pipeline->start();
        responder = std::thread([this] {
            try {
                respond();
            } catch (const MessageQueue::QueueException&) {
                // The pipeline stopped (a refused setting stops the node): nothing left to play.
            }
        });
    }
    ~PlayedChildren() {
        stopping = true;
        if (responder.joinable()) responder.join();
        pipeline->stop();
    }

    std::shared_ptr<AutoCalibrationResult> nextResult(std::chrono::seconds limit = 60s) {
        bool timedOut = false;
        auto result = results->get<AutoCalibrationResult>(limit, timedOut);
        EXPECT_FALSE(timedOut) << "no result within " << limit.count() << " s";
        return result;
    }
    /// Once the node sent its last message: waits until the responder has handled everything.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((commands->getSize() > 0 || gateControls->getSize() > 0) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        std::lock_guard<std::mutex> pass(turn);
    }
    std::vector<std::string> commandLog() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::size_t countOf(const std::string& name) {
        std::size_t n = 0;
        for (const auto& entry : commandLog()) n += entry == name ? 1 : 0;
        return n;
    }
    std::vector<std::pair<CalibrationHandler, bool>> appliedCalibrations() {
        std::lock_guard<std::mutex> lock(mutex);
        return applied;
    }
    std::vector<GateControl> gateLog() {
        std::lock_guard<std::mutex> lock(mutex);
        return gates;
    }

    RecordingSeams seams;
    AutoCalibrationDevice rig;
    std::unique_ptr<Pipeline> pipeline;
    std::shared_ptr<testsupport::Logged<node::AutoCalibration>> node;
    CalibrationHandler found;

private:
    void respond() {
        std::size_t metricsAsked = 0;
        std::size_t attemptsStarted = 0;
        bool calibrating = false;
        while (!stopping) {
            std::unique_lock<std::mutex> pass(turn);
            bool busy = false;
            if (auto control = gateControls->tryGet<GateControl>()) {
                busy = true;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    gates.push_back(*control);
                }
                if (control->open && control->numMessages == 1) sendPair();
            }
            if (auto command = commands->tryGet<VernierFitControl>()) {
                busy = true;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    log.push_back(commandName(command->command));
                    if (const auto* apply = std::get_if<Commands::ApplyCalibration>(&command->command)) {
                        applied.emplace_back(apply->calibration, apply->flash);
                    }
                }
                switch (command->command.index()) {
                    case 3:  // StartCalibration
                        calibrating = true;
                        ++attemptsStarted;
                        break;
                    case 4:  // StopCalibration
                    case 7:  // ResetData
                        calibrating = false;
                        break;
                    case 5:  // LoadImage
                        if (script.answerCoverage) sendCoverage(10.0f, 20.0f);
                        break;
                    case 9: {  // ComputeCalibrationMetrics
                        const auto& [data, calibration] = script.metrics.at(std::min(metricsAsked++, script.metrics.size() - 1));
                        auto metrics = std::make_shared<CalibrationMetrics>();
                        metrics->dataConfidence = data;
                        metrics->calibrationConfidence = calibration;
                        toMetrics->send(metrics);
                        break;
                    }
                    default: break;
                }
            }
            // While calibrating, one result and its coverage per image set the node has taken.
            if (calibrating && node->vernierFitQueue.getSize() == 0 && script.answerCoverage) {
                const auto& attempt = script.attempts.at(std::min(attemptsStarted, script.attempts.size()) - 1);
                auto result = std::make_shared<VernierFitResult>();
                if (attempt) {
                    result->calibrationData.emplace(VernierFitResult::Data{});
                    result->calibrationData->newCalibration = found;
                    result->calibrationData->dataConfidence = *attempt;
                    result->calibrationData->calibrationDifference.pairwiseRotationDifference[{
                        CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}] = {0.1f, 0.2f, 0.3f};
                } else {
                    result->info = "not enough data";
                }
                toResults->send(result);
                sendCoverage(30.0f, 40.0f);
                std::this_thread::sleep_for(2ms);
            }
            pass.unlock();
            if (!busy) std::this_thread::sleep_for(1ms);
        }
    }
    void sendPair() {
        auto group = std::make_shared<MessageGroup>();
        group->group["left"] = frameOf(script.leftSize);
        if (script.sendRight) group->group["right"] = frameOf(script.rightSize);
        toGateOutput->send(group);
    }
    void sendCoverage(float coverage, float data) {
        auto message = std::make_shared<CoverageData>();
        message->coverageAcquired = coverage;
        message->dataAcquired = data;
        toCoverage->send(message);
    }

    Script script;
    std::shared_ptr<MessageQueue> gateControls;
    std::shared_ptr<MessageQueue> commands;
    std::shared_ptr<MessageQueue> results;
    std::shared_ptr<InputQueue> toGateOutput;
    std::shared_ptr<InputQueue> toResults;
    std::shared_ptr<InputQueue> toMetrics;
    std::shared_ptr<InputQueue> toCoverage;
    std::mutex mutex;
    /// Held by the responder while it handles what it took from the queues.
    std::mutex turn;
    std::vector<std::string> log;
    std::vector<std::pair<CalibrationHandler, bool>> applied;
    std::vector<GateControl> gates;
    std::atomic<bool> stopping{false};
    std::thread responder;
};


}  // namespace tavk::test
