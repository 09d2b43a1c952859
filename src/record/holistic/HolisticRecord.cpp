/*
 * Adds recording to an existing pipeline: each source node gets a record node, cameras optionally
 * through a video encoder and a common sync, and two JSON side files describe the settings and the
 * device. setupHolisticRecord first reads the device information, then lets addRecordNodes build
 * the nodes, then writes the side files. The files map collects the path of each output under its
 * key as the work proceeds. When one of these steps reports failure, abandonRecord uses snapshots
 * taken at the start to undo nodes, map entries and side files.
 */
#include "record/holistic/HolisticRecord.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "record/holistic/CameraSensorSizes.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/ColorCamera.hpp"
#include "tavk/pipeline/node/ImageManip.hpp"
#include "tavk/pipeline/node/MessageDemux.hpp"
#include "tavk/pipeline/node/MonoCamera.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/pipeline/node/VideoEncoder.hpp"
#include "tavk/pipeline/node/host/Record.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::utility {

namespace {

// Starting values for the size variables; for a Camera node getCameraRecordSize overwrites both.
constexpr std::uint64_t START_WIDTH = 1920;
constexpr std::uint64_t START_HEIGHT = 1080;

// d rounded down to `step`, or up when that falls below the requested size.
std::uint64_t align(std::uint64_t value, std::uint64_t step, std::uint64_t requested) {
    // With step 32, a value of 1000 goes down to 992 if 990 was requested, but up to 1024 if 995
    // was requested, because 992 would be too small. The result can exceed the value passed in, so
    // the caller limits it to the camera's maximum.
    if (value % step == 0) return value;
    const std::uint64_t down = value / step * step;
    return down < requested ? down + step : down;
}

// A side file that cannot be written fails the set-up instead of leaving a recording that
// replay cannot use.
void writeJson(const std::filesystem::path& path, const nlohmann::json& value) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << value.dump(4);
    // Closing flushes the buffered text, so the test below also catches errors that show up only
    // at that point, such as a full disk.
    out.close();
    if (!out) throw std::runtime_error("Could not write " + path.string());
}

}  // namespace

// Works byte by byte and keeps the length: "left cam/1" becomes "left_cam_1", and a character of
// two UTF-8 bytes becomes two underscores. The ranges are spelled out so that the result does not
// depend on the locale.
std::string safeFileName(const std::string& name) {
    std::string safe = name;
    for (auto& c : safe) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) c = '_';
    }
    return safe;
}

// Starts from the camera's largest size and shrinks it towards the largest requested one. Without
// qrnc2 the sensor table decides; with it the sizes reported by the device do, followed by
// alignment. A camera whose socket is not among the connected features keeps its maximum, apart
// from that alignment.
void getCameraRecordSize(const std::shared_ptr<node::Camera>& camera, Pipeline& pipeline, bool qrnc2,
                         std::uint64_t& width, std::uint64_t& height) {
    const std::uint64_t rw = camera->getMaxRequestedWidth(), rh = camera->getMaxRequestedHeight();
    std::uint64_t w = camera->getMaxWidth(), h = camera->getMaxHeight();
    const auto features = pipeline.getDefaultDevice()->getConnectedCameraFeatures();
    const auto entry = std::find_if(features.begin(), features.end(),
                                    [&](const CameraFeatures& f) { return f.socket == camera->getBoardSocket(); });
    if (!qrnc2) {
        if (entry != features.end()) {
            auto w32 = static_cast<std::uint32_t>(w), h32 = static_cast<std::uint32_t>(h);
            limitToSensorSizes(entry->sensorName, static_cast<std::uint32_t>(rw), static_cast<std::uint32_t>(rh), w32, h32);
            w = w32;
            h = h32;
        }
    } else {
        if (entry != features.end()) {
            for (const auto& config : entry->configs) {
                // The test for positive values comes before the casts, since a negative size would
                // turn into a huge unsigned one and pass the comparison.
                if (config.width > 0 && config.height > 0 && static_cast<std::uint64_t>(config.width) > rw &&
                    static_cast<std::uint64_t>(config.height) > rh) {
                    w = std::min<std::uint64_t>(w, static_cast<std::uint64_t>(config.width));
                    h = std::min<std::uint64_t>(h, static_cast<std::uint64_t>(config.height));
                }
            }
        }
        // Limiting to the maximum can undo the alignment. With a maximum width of 4056 and 4050
        // requested, align goes from 4032 up to 4064, and the limit brings it back to 4056, which
        // is no multiple of 32. addRecordNodes tests for this before it uses an encoder.
        w = std::min<std::uint64_t>(align(w, 32, rw), camera->getMaxWidth());
        h = std::min<std::uint64_t>(align(h, 8, rh), camera->getMaxHeight());
    }
    width = w;
    height = h;
}

// Requests an extra NV12 output just for the recording and hands the chosen size back through
// width and height, which addRecordNodes needs for the converter's buffer. An fps of zero or less
// means the highest rate already requested from this camera.
Node::Output* setupHolisticRecordCamera(const std::shared_ptr<node::Camera>& camera, Pipeline& pipeline, bool qrnc2,
                                        float fps, std::uint64_t& width, std::uint64_t& height) {
    getCameraRecordSize(camera, pipeline, qrnc2, width, height);
    if (fps <= 0.0f) fps = camera->getMaxRequestedFps();
    return camera->requestOutput({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)},
                                 ImgFrame::Type::NV12, ImgResizeMode::CROP, fps);
}

namespace {

// Steps of the set-up: the record nodes behind every source node; false with a warning.
bool addRecordNodes(Pipeline& pipeline, const std::string& deviceId, RecordConfig& recordConfig, HolisticFiles& files,
                    bool qrnc2);

// Takes back a record set-up that failed: the nodes it added, the side files it wrote and the
// file names it noted, and leaves the pipeline's record state off, so a disabled record
// neither records nor leaves files behind.
bool abandonRecord(Pipeline& pipeline, const std::vector<std::shared_ptr<Node>>& nodesBefore, HolisticFiles& files,
                   const HolisticFiles& filesBefore, RecordConfig& recordConfig) {
    // Nodes are told apart by address. nodesBefore still holds the old nodes, so none of their
    // addresses can have passed to a new node.
    std::set<const Node*> kept;
    for (const auto& node : nodesBefore) kept.insert(node.get());
    for (const auto& node : pipeline.getAllNodes()) {
        if (kept.count(node.get()) > 0) continue;
        try {
            pipeline.remove(node);
        } catch (const std::exception& e) {
            // A subnode goes with its parent.
            logger::debug("Record: node {} stays: {}", node->getName(), e.what());
        }
    }
    // Removal is best effort: an error here must not hide the failure that led to the clean-up.
    // Keys that were present before the set-up are left alone, as their files belong to the
    // caller.
    std::error_code ignored;
    for (const char* key : {"record_config", "camera_info"})
        if (const auto it = files.find(key); it != files.end() && filesBefore.count(key) == 0)
            std::filesystem::remove(it->second, ignored);
    files = filesBefore;
    // The result is the constant false, so that callers can return this call directly.
    recordConfig.state = RecordConfig::RecordReplayState::NONE;
    return false;
}

}  // namespace

bool setupHolisticRecord(Pipeline pipeline, const std::string& deviceId, RecordConfig& recordConfig,
                         HolisticFiles& files, bool qrnc2) {
    // Both snapshots are taken before the first change; abandonRecord restores the pipeline and
    // the map by comparing with them.
    const auto nodesBefore = pipeline.getAllNodes();
    const HolisticFiles filesBefore = files;
    // Replay makes the device report the calibration, cameras and IMU recorded here: a device
    // that cannot tell them (one without a readable calibration, say) is asked before anything
    // is added, and not recorded.
    nlohmann::json info;
    // These values end up in the camera_info file. They are held in memory until the nodes are in
    // place, so a failure before then leaves no file to delete.
    try {
        const auto devicePtr = pipeline.getDefaultDevice();
        info["calibration"] = devicePtr->getCalibration().eepromToJson();
        info["camera_features"] = devicePtr->getConnectedCameraFeatures();
        info["imu"] = devicePtr->getConnectedIMU();
    } catch (const std::exception& e) {
        spdlog::warn("Error while writing TARVIK_RECORD json file: {}", e.what());
        return abandonRecord(pipeline, nodesBefore, files, filesBefore, recordConfig);
    }
    if (!addRecordNodes(pipeline, deviceId, recordConfig, files, qrnc2))
        return abandonRecord(pipeline, nodesBefore, files, filesBefore, recordConfig);
    const auto recordPath = recordConfig.outputDir;
    const std::string device = safeFileName(deviceId);
    try {
        // The paths go into the map before the files are written, so a file left half-written by a
        // failure is found and removed by abandonRecord.
        files["record_config"] = platform::joinPaths(recordPath, device + "_record_config.json");
        files["camera_info"] = platform::joinPaths(recordPath, device + "_camera_info.json");
        // Written after addRecordNodes because that step may turn video encoding off, and the file
        // must state what was really recorded.
        writeJson(files["record_config"], recordConfig);
        writeJson(files["camera_info"], info);
    } catch (const std::exception& e) {
        spdlog::warn("Error while writing TARVIK_RECORD json file: {}", e.what());
        return abandonRecord(pipeline, nodesBefore, files, filesBefore, recordConfig);
    }
    return true;
}

namespace {

// On a runtime error this logs a warning and returns false with the nodes created so far still in
// the pipeline; the caller removes them through abandonRecord.
bool addRecordNodes(Pipeline& pipeline, const std::string& deviceId, RecordConfig& recordConfig, HolisticFiles& files,
                    bool qrnc2) {
    // Fetched before any node is created, so the loops below see just the nodes that were there
    // before recording was added.
    const auto sources = pipeline.getSourceNodes();
    const auto recordPath = recordConfig.outputDir;
    const std::string device = safeFileName(deviceId);
    try {
        if (!std::filesystem::is_directory(recordPath)) {
            throw std::runtime_error("Record output path " + recordPath.string() + " is not a directory.");
        }
        std::shared_ptr<node::Sync> sync;
        std::shared_ptr<node::MessageDemux> demux;
        float fps = 0.0f;
        // All cameras feed one Sync node, which groups their frames, and MessageDemux splits the
        // groups again for the separate recorders. The highest camera rate found here is later
        // requested from every Camera node, so that their frames can pair up.
        if (recordConfig.syncCameraOutputs) {
            for (const auto& node : sources) {
                if (const auto camera = std::dynamic_pointer_cast<node::Camera>(node)) {
                    fps = std::max(fps, camera->getMaxRequestedFps());
                } else if (const auto color = std::dynamic_pointer_cast<node::ColorCamera>(node); color && color->getFps() > 0) {
                    fps = std::max(fps, color->getFps());
                } else if (const auto mono = std::dynamic_pointer_cast<node::MonoCamera>(node); mono && mono->getFps() > 0) {
                    fps = std::max(fps, mono->getFps());
                }
            }
            sync = pipeline.create<node::Sync>();
            demux = pipeline.create<node::MessageDemux>();
            demux->setRunOnHost(true);
            sync->out.link(demux->input);
            // Without a known rate the node keeps its own threshold, which also avoids a division
            // by zero. At 30 fps the threshold is 0.9 / 30 s, about 30 ms, just under the frame
            // interval of 33.3 ms, so neighbouring frames of one stream are not taken for the same
            // moment.
            if (fps > 0) {
                sync->setSyncThreshold(std::chrono::nanoseconds(static_cast<std::int64_t>(0.9 / fps * 1e9)));
            }
        }
        // Sizes are tested for all cameras before any recorder is created, because encoding is a
        // single setting for the whole recording: it selects the file extension and is stored in
        // the settings file. One unsuitable camera therefore turns it off for all, and the loop
        // can stop there.
        if (qrnc2 && recordConfig.videoEncoding.enabled) {
            for (const auto& node : sources) {
                const auto camera = std::dynamic_pointer_cast<node::Camera>(node);
                if (!camera) continue;
                std::uint64_t w = START_WIDTH, h = START_HEIGHT;
                getCameraRecordSize(camera, pipeline, qrnc2, w, h);
                if (w % 32 != 0 || h % 8 != 0) {
                    spdlog::warn("Holistic record: video encoding disabled due to incompatible stream size ({}x{})", w, h);
                    recordConfig.videoEncoding.enabled = false;
                    break;
                }
            }
        }
        // Read after the size test, which may have changed the setting.
        const bool encode = recordConfig.videoEncoding.enabled;
        for (const auto& node : sources) {
            auto* source = dynamic_cast<SourceNode*>(node.get());
            if (!source) {
                throw std::runtime_error(std::string(node->getName()) +
                                         " is listed as a source node but does not implement the SourceNode interface.");
            }
            const auto params = source->getNodeRecordParams();
            // The prefix keeps video and other streams apart. For device "dev:1" and a video
            // source named "left cam" the key is "v_left_cam" and the file stem is
            // "dev_1_v_left_cam"; the map stores the stem without an extension, since a video
            // source has two files.
            const std::string key = (params.video ? "v_" : "b_") + safeFileName(params.name);
            const auto stem = platform::joinPaths(recordPath, device + "_" + key);
            files[key] = stem;
            const auto camera = std::dynamic_pointer_cast<node::Camera>(node);
            const auto color = std::dynamic_pointer_cast<node::ColorCamera>(node);
            const auto mono = std::dynamic_pointer_cast<node::MonoCamera>(node);
            // Sources that are not cameras are stored as messages only. They link straight to
            // their recorder and bypass the sync even when it is on. Past this branch exactly the
            // three camera types remain.
            if (!camera && !color && !mono) {
                auto record = node::RecordMetadataOnly::create();
                pipeline.add(record);
                record->setRecordFile(stem.string() + ".mcap");
                record->setCompressionLevel(recordConfig.compressionLevel);
                source->getRecordOutput().link(record->input);
                continue;
            }
            std::uint64_t width = START_WIDTH, height = START_HEIGHT;
            // A Camera node gets a new output at the chosen size, while the two older camera types
            // offer a record output of their own. stream points to whatever the recorder should
            // receive and is moved on when an encoder is inserted.
            Node::Output* stream = camera ? setupHolisticRecordCamera(camera, pipeline, qrnc2,
                                                                      recordConfig.syncCameraOutputs ? fps : 0.0f, width, height)
                                           : &source->getRecordOutput();
            auto record = node::RecordVideo::create();
            pipeline.add(record);
            record->setRecordMetadataFile(stem.string() + ".mcap");
            record->setRecordVideoFile(stem.string() + (encode ? ".mp4" : ".avi"));
            record->setCompressionLevel(recordConfig.compressionLevel);
            if (encode) {
                if (!pipeline.getDefaultDevice()) throw std::runtime_error("Pipeline is host only, cannot create device node");
                auto encoder = pipeline.create<node::VideoEncoder>();
                encoder->setProfile(recordConfig.videoEncoding.profile);
                encoder->setLossless(recordConfig.videoEncoding.lossless);
                encoder->setBitrate(recordConfig.videoEncoding.bitrate);
                encoder->setQuality(recordConfig.videoEncoding.quality);
                // Frames are converted to NV12 ahead of the encoder here. A node that is neither
                // camera nor mono must be a ColorCamera at this point, so color is not null in the
                // size expression.
                if (qrnc2 && !mono) {
                    // Three bytes per pixel give 6220800 for 1920x1080, twice the 3110400 bytes
                    // that plain NV12 takes, which leaves room for padded rows.
                    const auto size = camera ? width * height * 3
                                             : static_cast<std::uint64_t>(std::get<0>(color->getIspSize())) *
                                                   static_cast<std::uint64_t>(std::get<1>(color->getIspSize())) * 3;
                    auto manip = pipeline.create<node::ImageManip>();
                    manip->initialConfig->setFrameType(ImgFrame::Type::NV12);
                    manip->setMaxOutputFrameSize(static_cast<int>(size));
                    stream->link(manip->inputImage);
                    manip->out.link(encoder->input);
                } else {
                    stream->link(encoder->input);
                }
                // From here on the recorder, or the sync in front of it, receives the encoded
                // stream instead of raw frames.
                stream = &encoder->out;
            }
            if (sync) {
                // The same key names the sync input and the demux output; this is how each stream
                // finds its way back to its own recorder.
                stream->link(sync->inputs[key]);
                demux->outputs[key].link(record->input);
            } else {
                stream->link(record->input);
            }
        }
    } catch (const std::runtime_error& e) {
        spdlog::warn("Record disabled: {}", e.what());
        return false;
    }
    return true;
}

}  // namespace

}  // namespace tavk::utility
