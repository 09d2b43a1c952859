// The switches of holistic record/replay and pipeline debugging, set before the build.

#include <stdexcept>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/utility/Environment.hpp"

namespace tavk {

// Every check comes before the first assignment, so a refused call leaves the earlier settings
// untouched. Record and replay exclude each other, while calling this again in record mode
// replaces the configuration.
void PipelineImpl::enableHolisticRecord(const RecordConfig& config) {
    if (running) throw std::runtime_error("Cannot enable record while pipeline is running");
    if (holistic && recordConfig.state == RecordConfig::RecordReplayState::REPLAY) {
        throw std::runtime_error("Cannot enable record while replay is enabled");
    }
    if (!platform::checkPathExists(config.outputDir, true)) {
        throw std::runtime_error("Record output directory does not exist or is invalid");
    }
    recordConfig = config;
    // Overrides whatever state the caller's config carried.
    recordConfig.state = RecordConfig::RecordReplayState::RECORD;
    holistic = true;
}

// Changes only the path and the state of recordConfig, so its other fields keep their earlier
// values.
void PipelineImpl::enableHolisticReplay(const std::string& path) {
    if (running) throw std::runtime_error("Cannot enable replay while pipeline is running");
    if (holistic && recordConfig.state == RecordConfig::RecordReplayState::RECORD) {
        throw std::runtime_error("Cannot enable replay while record is enabled");
    }
    const std::filesystem::path replayPath(path);
    if (!platform::checkPathExists(replayPath, false)) throw std::runtime_error("Replay file does not exist or is invalid");
    // In replay mode outputDir holds the path of the replay source.
    recordConfig.outputDir = replayPath;
    recordConfig.state = RecordConfig::RecordReplayState::REPLAY;
    holistic = true;
    if (defaultDevice) defaultDevice->mockCameraFeatures(replayPath);
}

// An explicit record state always counts. The environment variable counts only until the build and
// only if its path passes the check. With a valid path and no record state this returns true
// before the build and false after it.
bool PipelineImpl::isHolisticRecordEnabled() const {
    const auto variable = utility::getEnvAs<std::string>("TARVIK_RECORD", "");
    if (recordConfig.state == RecordConfig::RecordReplayState::RECORD) return true;
    return !built && !variable.empty() && platform::checkPathExists(variable, true);
}

bool PipelineImpl::isHolisticReplayEnabled() const {
    const auto variable = utility::getEnvAs<std::string>("TARVIK_REPLAY", "");
    if (recordConfig.state == RecordConfig::RecordReplayState::REPLAY) return true;
    return !built && !variable.empty() && platform::checkPathExists(variable, false);
}

// The value is fixed once the pipeline is built, and even setting the same value again throws
// then.
void PipelineImpl::enablePipelineDebugging(bool enable) {
    if (built) throw std::runtime_error("Cannot change pipeline debugging state after pipeline is built");
    pipelineDebugging = enable;
}

// startTraceOutput() does nothing unless both trace queues are set.
void PipelineImpl::setPipelineStateQueues(std::shared_ptr<MessageQueue> out, std::shared_ptr<InputQueue> request,
                                          std::shared_ptr<MessageQueue> traceOut,
                                          std::shared_ptr<InputQueue> traceConfig) {
    pipelineStateOut = std::move(out);
    pipelineStateRequest = std::move(request);
    pipelineStateTraceOut = std::move(traceOut);
    pipelineStateTraceConfig = std::move(traceConfig);
}

}  // namespace tavk
