#pragma once
// An emulated device with one camera on CAM_A (and an IMU) and the pipeline that reads them,
// for the holistic record and replay tests.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "record/ByteRecorder.hpp"
#include "record/RecordNodeSupport.hpp"
#include "support/SanitizerSlowdown.hpp"
#include "support/TextSink.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/IMU.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/Logging.hpp"

namespace holistictest {

using namespace tavk;
using namespace std::chrono_literals;
using nlohmann::json;

struct RigSpec {
    const char* base = "qrnc4-poe";
    // The camera's one sensor mode (a sensor the record size table does not list, so it is
    // recorded at its own size on QRNC4) and the output the application asks for.
    std::uint32_t sensorWidth = 640, sensorHeight = 400;
    std::uint32_t width = 640, height = 400;
    bool imu = true;
    json faults = json::object();
    bool calibration = true;  // false: the device has no calibration to read
    // The rate the application and the record ask of the camera. A sensor drops the frames it
    // cannot send within its few held ones, so sanitizer builds, several times slower, ask half
    // the rate to keep up as others do at 30 fps. Not less: the cases take 75 frames, which must
    // stay within the 6 s after which the scene's boxes are back where they were (a picture
    // would look like one 6 s away).
    int fps = testsupport::sanitizerSlowdown > 1 ? 15 : 30;
};

// The profile's cameras replaced by that one camera, with a complete calibration of it.
inline emulator::DeviceProfile profile(const RigSpec& spec) {
    auto profile = emulator::DeviceProfile::load(spec.base);
    auto firmware = json::parse(profile.firmwareJson.empty() ? "{}" : profile.firmwareJson);
    const json mode = {{"width", spec.sensorWidth}, {"height", spec.sensorHeight}, {"maxFps", 30.0}};
    firmware["cameras"] = json::array({{{"socket", 0}, {"sensorName", "TESTCAM"}, {"name", "color"},
                                        {"width", spec.sensorWidth}, {"height", spec.sensorHeight},
                                        {"supportedTypes", {0}}, {"configs", json::array({mode})}}});
    json calibration = EepromData{};
    json camera = CameraInfo{};
    if (firmware.contains("calibration") && firmware["calibration"].contains("cameraData"))
        camera.update(firmware.at("calibration").at("cameraData").at(0).at(1));
    // The profile's lens scaled to this sensor, so the scene's moving boxes are in view.
    if (camera.value("width", 0) > 0 && camera.value("height", 0) > 0 && camera.contains("intrinsicMatrix")) {
        const double sx = static_cast<double>(spec.sensorWidth) / camera.at("width").get<double>();
        const double sy = static_cast<double>(spec.sensorHeight) / camera.at("height").get<double>();
        auto& m = camera.at("intrinsicMatrix");
        m[0][0] = m[0][0].get<double>() * sx;
        m[0][2] = m[0][2].get<double>() * sx;
        m[1][1] = m[1][1].get<double>() * sy;
        m[1][2] = m[1][2].get<double>() * sy;
    }
    camera["width"] = spec.sensorWidth;
    camera["height"] = spec.sensorHeight;
    calibration["cameraData"] = json::array({json::array({0, camera})});
    firmware["calibration"] = spec.calibration ? calibration : json(nullptr);
    if (!spec.faults.empty()) firmware["faults"] = spec.faults;
    profile.firmwareJson = firmware.dump();
    return profile;
}

struct Rig {
    explicit Rig(const RigSpec& spec = {}, int rebootMs = 0) {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = profile(spec);
        options.rebootMs = rebootMs;
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
        pipeline = std::make_unique<Pipeline>(device);
        camera = pipeline->create<node::Camera>()->build(CameraBoardSocket::CAM_A);
        frames = camera->requestOutput({spec.width, spec.height}, ImgFrame::Type::NV12, ImgResizeMode::CROP,
                                        static_cast<float>(spec.fps))
                     ->createOutputQueue(64, false);
        if (spec.imu) {
            auto imu = pipeline->create<node::IMU>();
            imu->enableIMUSensor(IMUSensor::ACCELEROMETER_RAW, 100);
            imu->setBatchReportThreshold(1);
            imuData = imu->out.createOutputQueue(256, false);
        }
    }
    ~Rig() {
        pipeline.reset();
        device.reset();
        emulated.reset();
    }
    template <class T>
    std::vector<std::shared_ptr<T>> take(MessageQueue& queue, std::size_t count) {
        std::vector<std::shared_ptr<T>> out;
        while (out.size() < count) {
            bool timedOut = false;
            auto message = queue.get<T>(20s, timedOut);
            if (timedOut) break;
            out.push_back(message);
        }
        return out;
    }

    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
    std::unique_ptr<Pipeline> pipeline;
    std::shared_ptr<node::Camera> camera;
    std::shared_ptr<MessageQueue> frames;
    std::shared_ptr<MessageQueue> imuData;
};

inline std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string stampText(std::int64_t sequence, std::int64_t deviceNs) {
    return std::to_string(sequence) + "@" + std::to_string(deviceNs);
}

// "sequence@device time" of every message in a recording, in file order.
template <class Proto>
std::vector<std::string> recordedStamps(const std::filesystem::path& file) {
    utility::BytePlayer player;
    player.init(file.string());
    std::vector<std::string> stamps;
    while (auto message = player.next<Proto>()) {
        const auto& ts = message->tsdevice();
        stamps.push_back(stampText(message->sequencenum(), ts.sec() * 1000000000LL + ts.nsec()));
    }
    return stamps;
}

// A capture of a logger's lines: the library logger's (added to its distributing sink, safe
// while library threads log) or another logger's that no other thread logs to while the
// capture is made or dropped, such as spdlog's default logger.
struct Warnings {
    Warnings() : logger(Logging::getInstance().logger), library(true) {
        sink->set_pattern("%v");
        Logging::getInstance().addSink(sink);
    }
    explicit Warnings(spdlog::logger& logger) : logger(logger), library(false) {
        sink->set_pattern("%v");
        logger.sinks().push_back(sink);
    }
    ~Warnings() {
        if (library) {
            Logging::getInstance().removeSink(sink);
            return;
        }
        auto& sinks = logger.sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
    std::string text() const { return sink->text(); }
    spdlog::logger& logger;
    const bool library;
    std::shared_ptr<testsupport::TextSink> sink = std::make_shared<testsupport::TextSink>();
};

}  // namespace holistictest
