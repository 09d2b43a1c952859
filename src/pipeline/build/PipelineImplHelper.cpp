/*
 * Switches a pipeline to holistic recording or replay while it is built, and tidies up after it
 * has stopped. Setup picks the mode from the pipeline's own record config or from the environment,
 * then leaves its result in the PipelineImpl: recordConfig, the holisticFiles map and the
 * removeHolisticFiles flag. Finish reads those same fields, so it must be given the PipelineImpl
 * that setup worked on. For a recording it first packs the files into a tar and only then deletes
 * them; for a replay it only deletes.
 */
#include "pipeline/build/PipelineImplHelper.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "pipeline/PipelineImpl.hpp"
#include "record/RecordConfigCheck.hpp"
#include "record/holistic/HolisticRecord.hpp"
#include "record/holistic/HolisticReplay.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/utility/ArchiveFiles.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::utility {

namespace {

using State = RecordConfig::RecordReplayState;

// A tar name nobody else holds: recording_<date>_<time>.tar, or with _1, _2, ... when a
// recording of the same second exists. The name is taken by creating the file exclusively.
std::filesystem::path reserveTarName(const std::filesystem::path& directory) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct, so another thread converting a time cannot overwrite
    // it.
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
    // Attempt 0 tries the bare name, attempt 1 appends _1, and the last one appends _999.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string suffix = attempt == 0 ? "" : "_" + std::to_string(attempt);
        const auto path = directory / ("recording_" + std::string(stamp) + suffix + ".tar");
        // O_EXCL makes the existence test and the creation one step, so two processes finishing in
        // the same second cannot both get this name. The empty file stays behind as a placeholder
        // for writeArchive to fill.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another suffix. A missing directory or a denied permission
        // would fail the same way each time, so it ends the search at once.
        if (errno != EEXIST) throw std::runtime_error("Could not create " + path.string() + ": " + std::strerror(errno));
    }
    throw std::runtime_error("No free recording name in " + directory.string());
}

// Packs the recording; true only when the tar was written and lists every file.
bool packRecording(PipelineImpl& impl, const std::unordered_map<std::string, std::filesystem::path>& files,
                   const std::string& videoExtension) {
    // The two lists run in parallel: entry i of inArchive is the name given to entry i of onDisk.
    // Always push to both.
    std::vector<std::filesystem::path> onDisk;
    std::vector<std::string> inArchive;
    const auto pathOf = [&](const char* key) {
        const auto found = files.find(key);
        return found == files.end() ? std::filesystem::path() : found->second;
    };
    // The two JSON files get fixed names in the archive, whatever they are called on disk.
    onDisk.push_back(pathOf("record_config"));
    inArchive.push_back("record_config.json");
    onDisk.push_back(pathOf("camera_info"));
    inArchive.push_back("camera_info.json");
    for (const auto& [key, path] : files) {
        if (key == "record_config" || key == "camera_info") continue;
        // Other keys carry a two-character prefix whose first letter gives the kind. With ".mp4",
        // the key "v_left" yields left.mcap and left.mp4, while a key starting with another letter
        // yields the .mcap alone.
        const auto name = key.substr(2);
        onDisk.push_back(path.string() + ".mcap");
        inArchive.push_back(name + ".mcap");
        if (key.front() == 'v') {
            onDisk.push_back(path.string() + videoExtension);
            inArchive.push_back(name + videoExtension);
        }
    }
    logger::info("Record: Creating tar file with {} files", onDisk.size());
    // Declared outside the try so that the handler can delete a partial archive. It is still empty
    // if no name could be reserved.
    std::filesystem::path tar;
    try {
        tar = reserveTarName(impl.getRecordConfig().outputDir);
        writeArchive(tar, onDisk, inArchive, false);
        const auto listed = filenamesInArchive(tar);
        // Multisets ignore the order of the entries but count repeats, so a name listed once where
        // two were packed is a mismatch. Names are compared, not contents.
        if (std::multiset<std::string>(listed.begin(), listed.end()) !=
            std::multiset<std::string>(inArchive.begin(), inArchive.end())) {
            throw std::runtime_error("the archive does not list the recorded files");
        }
        return true;
    } catch (const std::exception& e) {
        logger::error("Record: Failed to create tar file: {}", e.what());
        std::error_code ignored;
        if (!tar.empty()) std::filesystem::remove(tar, ignored);
        return false;
    }
}

}  // namespace

// Failures come in two kinds. An expired pipeline, several devices or an unsupported platform
// throw to the caller, while a runtime_error inside the try block becomes a warning and the build
// goes on.
void PipelineImplHelper::setupHolisticRecordAndReplay(const std::weak_ptr<PipelineImpl>& pipeline) {
    const auto impl = pipeline.lock();
    if (!impl) throw std::runtime_error("PipelineImplHelper: Pipeline is no longer available.");
    const auto device = impl->getDefaultDevice();
    if (!device) return;
    std::filesystem::path recordPath = getEnvAs<std::string>("TARVIK_RECORD", "");
    std::filesystem::path replayPath = getEnvAs<std::string>("TARVIK_REPLAY", "");
    // The limits on devices and platform raise an error only when somebody asked for record or
    // replay. Other pipelines pass through unaffected.
    const bool requested = impl->holistic || !recordPath.empty() || !replayPath.empty();
    if (requested && impl->getAllAssignedDevices().size() >= 2) {
        throw std::runtime_error("Holistic record/replay is not supported with multiple devices yet");
    }
    const auto platform = device->getPlatform();
    if (platform != Platform::QRNC2 && platform != Platform::QRNC4) {
        if (requested) throw std::runtime_error("Holistic record/replay is only supported on QRNC2 and QRNC4 devices.");
        return;
    }
    const bool qrnc2 = platform == Platform::QRNC2;
    try {
        // A mode set in code wins over the environment: RECORD clears the replay path and REPLAY
        // the record path. With NONE the holistic flag is dropped and the environment paths stay
        // in force.
        if (impl->holistic) {
            switch (impl->recordConfig.state) {
                case State::RECORD:
                    recordPath = impl->recordConfig.outputDir;
                    replayPath.clear();
                    break;
                case State::REPLAY:
                    recordPath.clear();
                    replayPath = impl->recordConfig.outputDir;
                    break;
                case State::NONE: impl->holistic = false; break;
            }
        }
        impl->holisticDeviceId = device->getDeviceInfo().getDeviceId();
        // Both paths can be set only when they come from the environment, since the switch above
        // clears one of them for RECORD and REPLAY.
        if (!recordPath.empty() && !replayPath.empty()) {
            logger::warn("Both TARVIK_RECORD and TARVIK_REPLAY are set. Record and replay disabled.");
            return;
        }
        Pipeline handle(impl);
        if (!replayPath.empty()) {
            if (!platform::checkPathExists(replayPath)) {
                logger::warn("TARVIK_REPLAY path does not exist or is invalid. Replay disabled.");
                return;
            }
            const bool ok = setupHolisticReplay(handle, replayPath, impl->holisticDeviceId, impl->recordConfig,
                                                impl->holisticFiles, qrnc2);
            // The files of a replay directory belong to the user.
            if (std::filesystem::is_directory(replayPath)) impl->removeHolisticFiles = false;
            if (ok) {
                impl->recordConfig.state = State::REPLAY;
                logger::info("Replay enabled.");
            } else {
                logger::warn("Could not set up holistic replay. Record and replay disabled.");
            }
        } else if (!recordPath.empty()) {
            // A config set in code is taken as it is; only a path from TARVIK_RECORD goes through
            // checkRecordConfig.
            if (!impl->holistic && !checkRecordConfig(recordPath, impl->recordConfig)) {
                logger::warn("Could not successfully parse TARVIK_RECORD. Record disabled.");
                return;
            }
            if (!platform::checkWritePermissions(recordPath)) {
                logger::warn("TARVIK_RECORD path does not have write permissions. Record disabled.");
                return;
            }
            // reserveTarName later creates the tar in this directory, which is why write
            // permission is tested first.
            impl->recordConfig.outputDir = recordPath;
            if (setupHolisticRecord(handle, impl->holisticDeviceId, impl->recordConfig, impl->holisticFiles, qrnc2)) {
                impl->recordConfig.state = State::RECORD;
                logger::info("Record enabled.");
            } else {
                logger::warn("Could not set up holistic record. Record and replay disabled.");
            }
        }
    } catch (const std::runtime_error& e) {
        // std::filesystem errors derive from runtime_error, so they end up here too.
        logger::warn("Could not set up record / replay: {}", e.what());
    }
}

// A weak_ptr can no longer be locked once the destructor runs, hence the raw pointer.
void PipelineImplHelper::finishHolisticRecordAndReplay(PipelineImpl* impl) {
    try {
        auto& config = impl->recordConfig;
        const std::string videoExtension = config.videoEncoding.enabled ? ".mp4" : ".avi";
        // A local copy, so that a failed packing can veto the removal without changing the
        // pipeline's own flag.
        bool keepFiles = !impl->removeHolisticFiles;
        if (config.state == State::RECORD) {
            // The recorded files are removed only once the tar holds them all.
            if (!packRecording(*impl, impl->holisticFiles, videoExtension)) {
                keepFiles = true;
                logger::warn("Record: keeping the recorded files in {}", config.outputDir.string());
            }
        }
        if (!keepFiles && config.state != State::NONE) {
            logger::info("Record and Replay: Removing temporary files");
            // With an error_code, remove does not throw on a file system error, so one stubborn
            // file does not stop the others from being deleted.
            std::error_code ignored;
            // A replayed tar may have held either video kind.
            std::vector<std::string> videoExtensions{videoExtension};
            if (config.state == State::REPLAY) videoExtensions = {".mp4", ".avi"};
            // Several recordings can share a directory, and the set keeps it once. Removal waits
            // until after the loop because remove refuses a directory that still holds files.
            std::set<std::filesystem::path> directories;
            for (const auto& [key, path] : impl->holisticFiles) {
                if (key == "record_config" || key == "camera_info") {
                    std::filesystem::remove(path, ignored);
                    continue;
                }
                std::filesystem::remove(path.string() + ".mcap", ignored);
                for (const auto& extension : videoExtensions) std::filesystem::remove(path.string() + extension, ignored);
                directories.insert(path.parent_path());
            }
            // The directory a tar was extracted into goes too once it is empty.
            if (config.state == State::REPLAY)
                for (const auto& directory : directories) std::filesystem::remove(directory, ignored);
        }
        // With NONE, a second call neither packs nor deletes anything.
        config.state = State::NONE;
    } catch (const std::exception& e) {
        logger::error("Record and Replay: finishing failed: {}", e.what());
    }
}

}  // namespace tavk::utility
