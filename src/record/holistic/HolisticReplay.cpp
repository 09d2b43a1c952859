/*
 * Feeds a pipeline's source nodes from a recording, held either in a directory or in an archive,
 * and makes the device report what was recorded. setupHolisticReplay() first has the device
 * install the recorded calibration and cameras, then compares the recording's .mcap names with the
 * record names of the source nodes. After a match it unpacks an archive into the temp directory,
 * or uses a directory in place, and links a replay node to each source's replay input. The order
 * matters: nothing is extracted or added to the pipeline until the names agree. Errors raised
 * while reading or matching the recording become a warning and a false return.
 */
#include "record/holistic/HolisticReplay.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "record/ByteRecorder.hpp"
#include "record/RecordConfigCheck.hpp"
#include "record/video/VideoRecorder.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/ColorCamera.hpp"
#include "tavk/pipeline/node/MonoCamera.hpp"
#include "tavk/pipeline/node/host/Replay.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/ArchiveFiles.hpp"

namespace tavk::utility {

namespace {

// The directory part of an archive entry name, up to and including its last separator.
std::string directoryPart(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    // A name without a separator yields an empty prefix, so prefix + file is then the plain file
    // name.
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string fileNamePart(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The directory is cut off first because std::filesystem::path does not split at a backslash on
// every platform. The result keeps its dot and its case: "rec/left.mp4" gives ".mp4", and ".MP4"
// would not compare equal to it.
std::string extensionOf(const std::string& name) { return std::filesystem::path(fileNamePart(name)).extension().string(); }

// A recording's entries are never larger than the archive that holds them, unless it is
// compressed; the bound keeps a hostile compressed archive from filling the disk.
std::uint64_t entryLimit(const std::filesystem::path& archive) {
    constexpr std::uint64_t ratio = 64;
    // The added 1 MiB gives very small archives headroom. A 1 MiB archive allows 64 MiB + 1 MiB =
    // 65 MiB.
    return std::filesystem::file_size(archive) * ratio + (1u << 20);
}

}  // namespace

// Lists the recording, picks one of the two description files, loads its text from disk or
// archive, then parses and installs it. The steps that touch the device come last, so a recording
// that can't be listed or read leaves the device unchanged.
bool mockCameraFeatures(DeviceBase& device, std::filesystem::path replayPath) {
    if (!platform::checkPathExists(replayPath)) {
        spdlog::warn("Replay path does not exist: {}", replayPath.string());
        return false;
    }
    const bool isDirectory = std::filesystem::is_directory(replayPath);
    std::vector<std::string> names;
    try {
        names = isDirectory ? platform::getFilenamesInDirectory(replayPath) : filenamesInArchive(replayPath);
    } catch (const std::exception& e) {
        spdlog::warn("Error while reading from tar file: {}", e.what());
        return false;
    }
    bool hasInfo = false, hasCalibration = false;
    for (const auto& name : names) {
        // Only the last name component is compared, so the file is found whatever directory the
        // archive entries sit under.
        hasInfo = hasInfo || fileNamePart(name) == "camera_info.json";
        hasCalibration = hasCalibration || fileNamePart(name) == "calibration.json";
    }
    // A recording with neither file is not an error, so this returns without a warning.
    if (!hasInfo && !hasCalibration) return false;
    // camera_info.json wins when both exist, since it carries the cameras and the IMU besides the
    // calibration.
    const std::string file = hasInfo ? "camera_info.json" : "calibration.json";

    std::string text;
    if (!isDirectory) {
        // The description file is looked up beside the first entry: with "rec/left.mcap" first,
        // the name read is "rec/camera_info.json".
        const std::string prefix = names.empty() ? "." : directoryPart(names.front());
        try {
            const auto bytes = readFileInArchive(replayPath, prefix + file);
            text.assign(bytes.begin(), bytes.end());
        } catch (const std::exception& e) {
            spdlog::warn("Error while reading from tar file: {}", e.what());
            return false;
        }
    } else {
        const auto path = platform::joinPaths(replayPath, file);
        // The listing was matched by name component alone, so the exact path is checked before it
        // is opened.
        if (!platform::checkPathExists(path)) {
            spdlog::warn("{} not found in replay path.", file);
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            spdlog::warn("Could not open {}.", file);
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A malformed file is the recording's fault: the device keeps its own cameras and the
    // session, pipeline or replay goes on.
    try {
        const auto document = nlohmann::json::parse(text);
        // camera_info.json nests the calibration under a key, while calibration.json is the
        // calibration itself.
        const auto& calibration = hasInfo ? document.at("calibration") : document;
        device.setCalibration(CalibrationHandler::fromJson(calibration, true));
        // The calibration is already installed here and stays so, although the result is false:
        // the return value speaks for the cameras only.
        if (!hasInfo) return false;
        const auto features = document.at("camera_features").get<std::vector<CameraFeatures>>();
        const auto imu = document.at("imu").get<std::string>();
        // Cameras and IMU are both read before this call, so a missing or mistyped key throws
        // while the device still has its own cameras.
        device.overrideCameraFeatures(features, imu);
    } catch (const std::exception& e) {
        spdlog::warn("Recorded camera information is invalid: {}", e.what());
        return false;
    }
    return true;
}

bool setupHolisticReplay(Pipeline pipeline, std::filesystem::path replayPath, const std::string& /*deviceId*/,
                         RecordConfig& recordConfig, HolisticFiles& files, bool qrnc2) {
    if (!platform::checkPathExists(replayPath)) {
        spdlog::warn("Replay path does not exist: {}", replayPath.string());
        return false;
    }
    // The result is not used: a recording without camera information can still be replayed.
    pipeline.getDefaultDevice()->mockCameraFeatures(replayPath);
    // Taken before any replay node is added, so the loops below see only the pipeline's own source
    // nodes.
    const auto sourceNodes = pipeline.getSourceNodes();
    try {
        const bool isDirectory = std::filesystem::is_directory(replayPath);
        const auto base = isDirectory ? replayPath : platform::getTempPath();
        const auto names = isDirectory ? platform::getFilenamesInDirectory(replayPath) : filenamesInArchive(replayPath);

        bool mp4 = false, avi = false;
        for (const auto& name : names) {
            mp4 = mp4 || extensionOf(name) == ".mp4";
            avi = avi || extensionOf(name) == ".avi";
        }
        if (mp4 && avi) throw std::runtime_error("Recording contains both .mp4 and .avi files.");
        // One extension serves all cameras of a recording, which is why a mix is refused above.
        // With no video at all, .mp4 is assumed.
        const std::string videoExtension = avi ? ".avi" : ".mp4";

        std::vector<std::string> messageFiles;
        for (const auto& name : names)
            if (extensionOf(name) == ".mcap") messageFiles.push_back(name);
        const std::string prefix = isDirectory ? std::string() : messageFiles.empty() ? "." : directoryPart(messageFiles.front());
        std::vector<std::string> stems;
        // Stems are what gets compared with the record names: "rec/left.mcap" becomes "left".
        for (const auto& name : messageFiles) stems.push_back(std::filesystem::path(fileNamePart(name)).stem().string());

        // Throws instead of returning null, so the callers can use the pointer unchecked; the
        // catch below turns the exception into a false return.
        const auto sourceOf = [](const std::shared_ptr<Node>& node) {
            auto* source = dynamic_cast<SourceNode*>(node.get());
            if (!source) throw std::runtime_error("Node is listed as a source node but does not implement the SourceNode interface.");
            return source;
        };
        std::vector<std::string> recordNames;
        for (const auto& node : sourceNodes) recordNames.push_back(sourceOf(node)->getNodeRecordParams().name);
        if (!allMatch(recordNames, stems)) throw std::runtime_error("Recording does not match the pipeline configuration.");

        std::vector<std::string> toExtract;
        std::vector<std::filesystem::path> extractTo;
        for (const auto& name : recordNames) {
            // toExtract and extractTo run in parallel: entry i of the first is written to path i
            // of the second, e.g. "rec/left.mcap" to "left.mcap" under base.
            for (const auto& extension : {videoExtension, std::string(".mcap")}) {
                toExtract.push_back(prefix + name + extension);
                extractTo.push_back(platform::joinPaths(base, name + extension));
            }
            // Stored without an extension, as the name shared by a node's video and metadata
            // files.
            files[name] = platform::joinPaths(base, name);
        }
        if (!isDirectory) extractFiles(replayPath, toExtract, extractTo, entryLimit(replayPath));
        // Reached only after the names matched and any extraction succeeded; an earlier failure
        // leaves the state as the caller passed it.
        recordConfig.state = RecordConfig::RecordReplayState::REPLAY;

        for (const auto& node : sourceNodes) {
            auto* source = sourceOf(node);
            const auto name = source->getNodeRecordParams().name;
            const auto camera = std::dynamic_pointer_cast<node::Camera>(node);
            const auto colorCamera = std::dynamic_pointer_cast<node::ColorCamera>(node);
            const auto monoCamera = std::dynamic_pointer_cast<node::MonoCamera>(node);
            // Camera nodes replay a video plus its metadata; other sources have only the .mcap
            // file.
            if (camera || colorCamera || monoCamera) {
                auto replay = node::ReplayVideo::create();
                pipeline.add(replay);
                replay->setReplayMetadataFile(platform::joinPaths(base, name + ".mcap"));
                replay->setReplayVideoFile(platform::joinPaths(base, name + videoExtension));
                replay->setOutFrameType(qrnc2 ? ImgFrame::Type::YUV420p : ImgFrame::Type::NV12);
                const auto metadataSize = BytePlayer::getVideoSize(replay->getReplayMetadataFile().string());
                const auto [width, height, fps] = getVideoSize(replay->getReplayVideoFile().string());
                // The camera must present the size of the recorded video, so its mock ISP size
                // comes from the video file. Only node::Camera is also given the frame rate.
                if (camera) {
                    camera->properties.mockIspWidth = static_cast<std::int32_t>(width);
                    camera->properties.mockIspHeight = static_cast<std::int32_t>(height);
                    camera->properties.mockIspFps = static_cast<float>(fps);
                } else if (colorCamera) {
                    colorCamera->setMockIspSize(static_cast<int>(width), static_cast<int>(height));
                } else {
                    monoCamera->setMockIspSize(static_cast<int>(width), static_cast<int>(height));
                }
                // Metadata that yields no size skips this check. A 1920x1080 metadata size beside
                // a 1280x720 video ends the setup, with the nodes added so far left in the
                // pipeline.
                if (metadataSize && (std::get<0>(*metadataSize) != width || std::get<1>(*metadataSize) != height)) {
                    throw std::runtime_error("Video size does not match metadata size for node " + name);
                }
                replay->out.link(source->getReplayInput());
            } else {
                auto replay = node::ReplayMetadataOnly::create();
                pipeline.add(replay);
                replay->setReplayFile(platform::joinPaths(base, name + ".mcap"));
                replay->out.link(source->getReplayInput());
            }
        }
    } catch (const std::exception& e) {
        spdlog::warn("Replay disabled: {}", e.what());
        return false;
    }
    return true;
}

}  // namespace tavk::utility
