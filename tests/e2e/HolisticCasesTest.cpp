// Holistic record and replay through the emulated device's variants and faults: a QRNC2 camera
// recorded at the encoder's aligned size (or raw when it cannot be aligned) and replayed as
// YUV420p frames; an encoder stream that starts mid-GOP and a camera whose times repeat; a
// replay chosen through the pipeline that outlives a device reconnection; hostile recordings
// and record folders. Every record and replay runs in a fresh process, as the variables are
// read once per process.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ImgFrame.pb.h"
#include "e2e/HolisticRig.hpp"
#include "record/holistic/HolisticRecord.hpp"
#include "record/video/VideoRecorder.hpp"
#include "session/ReconnectFixture.hpp"
#include "support/TempFiles.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"

using namespace holistictest;
namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

json inChild(const std::string& scenario, const Env& env, const json& params = nullptr) {
    return reconnecttest::inChild(scenario, env, params, std::chrono::seconds(240));
}

// A rig's description as a scenario's parameter, and back (`base` keeps the profile name).
json specParams(const RigSpec& spec) {
    return json{{"base", spec.base},    {"sensorWidth", spec.sensorWidth}, {"sensorHeight", spec.sensorHeight},
                {"width", spec.width},  {"height", spec.height},           {"imu", spec.imu},
                {"faults", spec.faults}};
}

RigSpec specFrom(const json& params, std::string& base) {
    base = params.at("base").get<std::string>();
    RigSpec spec{.base = base.c_str(),
                 .sensorWidth = params.at("sensorWidth").get<std::uint32_t>(),
                 .sensorHeight = params.at("sensorHeight").get<std::uint32_t>(),
                 .width = params.at("width").get<std::uint32_t>(),
                 .height = params.at("height").get<std::uint32_t>(),
                 .imu = params.at("imu").get<bool>(),
                 .faults = params.at("faults")};
    return spec;
}

fs::path onlyTar(const fs::path& dir) {
    fs::path tar;
    for (const auto& name : filesIn(dir))
        if (name.rfind("recording_", 0) == 0) tar = dir / name;
    return tar;
}

std::set<std::string> tarEntries(const fs::path& tar) {
    std::set<std::string> entries;
    std::istringstream lines(test::runCommand("tar -tf '" + tar.string() + "'"));
    for (std::string line; std::getline(lines, line);) entries.insert(line);
    return entries;
}

fs::path extract(const fs::path& tar, const fs::path& into) {
    fs::create_directories(into);
    test::runCommand("tar -xf '" + tar.string() + "' -C '" + into.string() + "'");
    return into;
}

// Records `count` application frames of a rig through TARVIK_RECORD into `dir`; the child's
// answer holds the default logger's lines and, with `comparePictures`, which application
// picture each recorded picture matches.
TARVIK_JSON_SCENARIO(HolisticRecord) {
    const fs::path dir = params.at("dir").get<std::string>();
    std::string base;
    const RigSpec spec = specFrom(params.at("spec"), base);
    const auto count = params.at("count").get<std::size_t>();
    const bool comparePictures = params.at("comparePictures").get<bool>();
    Warnings warnings(*spdlog::default_logger_raw());
    std::map<std::int64_t, cv::Mat> live;
    json answer;
    {
        Rig rig(spec);
        rig.pipeline->start();
        const auto frames = rig.take<ImgFrame>(*rig.frames, count);
        answer["frames"] = frames.size();
        if (comparePictures) {
            for (const auto& frame : frames) {
                cv::Mat grey;
                cv::cvtColor(frame->getCvFrame(), grey, cv::COLOR_BGR2GRAY);
                live[frame->getSequenceNum()] = grey;
            }
        }
    }
    answer["log"] = warnings.text();
    if (!comparePictures) return answer;
    // Which application picture each recorded picture looks like most, next to the sequence
    // number its metadata record carries.
    const auto files = extract(onlyTar(dir), dir / "pictures");
    const auto stamps = recordedStamps<proto::img_frame::ImgFrame>(files / "CameraCAM_A.mcap");
    utility::VideoPlayer video;
    video.init((files / "CameraCAM_A.mp4").string());
    for (std::size_t k = 0; k < stamps.size() && k < 30; ++k) {
        auto bytes = video.next();
        if (!bytes) break;
        const auto sequence = std::stoll(stamps[k].substr(0, stamps[k].find('@')));
        if (live.empty() || sequence + 2 > live.rbegin()->first) break;
        const auto [width, height] = video.size();
        const cv::Mat picture(static_cast<int>(height), static_cast<int>(width), CV_8UC3, bytes->data());
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        std::int64_t best = -1;
        double bestDifference = 1e300;
        for (const auto& [number, seen] : live) {
            const double difference = cv::norm(grey, seen, cv::NORM_L1);
            if (difference < bestDifference) {
                bestDifference = difference;
                best = number;
            }
        }
        answer["pairs"].push_back({sequence, best});
    }
    fs::remove_all(dir / "pictures");
    return answer;
}

json recordInChild(const fs::path& dir, const RigSpec& spec, std::size_t count, bool comparePictures = false) {
    return inChild(
        "HolisticRecord", {{"TARVIK_RECORD", dir.string()}},
        {{"dir", dir.string()}, {"spec", specParams(spec)}, {"count", count}, {"comparePictures", comparePictures}});
}

// Replays `recording` through TARVIK_REPLAY into the rig's pipeline: the first `count`
// application frames, and what the camera on the device was sent.
TARVIK_JSON_SCENARIO(HolisticReplay) {
    std::string base;
    const RigSpec spec = specFrom(params.at("spec"), base);
    const auto count = params.at("count").get<std::size_t>();
    Rig rig(spec);
    rig.pipeline->start();
    json answer;
    for (const auto& frame : rig.take<ImgFrame>(*rig.frames, count)) {
        answer["frames"].push_back(
            stampText(frame->getSequenceNum(), frame->getTimestampDevice().time_since_epoch().count()));
        answer["frameSize"] = {frame->getWidth(), frame->getHeight(), static_cast<int>(frame->getType())};
    }
    const auto sent = rig.emulated->firmware().pipeline().received(rig.camera->id);
    if (!sent.empty()) {
        const auto frame = std::dynamic_pointer_cast<ImgFrame>(sent.front());
        answer["sentToCamera"] = {frame->getWidth(), frame->getHeight(), static_cast<int>(frame->getType())};
    }
    return answer;
}

json replayInChild(const fs::path& recording, const RigSpec& spec, std::size_t count) {
    return inChild("HolisticReplay", {{"TARVIK_REPLAY", recording.string()}},
                   {{"spec", specParams(spec)}, {"count", count}});
}

std::vector<std::string> firstOf(const std::vector<std::string>& all, std::size_t count) {
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size()))};
}

struct Qrnc2Case {
    const char* name;
    std::uint32_t sensorWidth, sensorHeight, width, height;
    const char* video;
    const char* codec;
    int recordedWidth, recordedHeight;
};

void PrintTo(const Qrnc2Case& c, std::ostream* out) { *out << c.name; }

class HolisticQrnc2 : public testing::TestWithParam<Qrnc2Case> {};

// On QRNC2 the camera is recorded at the smallest sensor mode that holds the requested output,
// aligned to 32 x 8 for the encoder; a size that cannot be aligned within the sensor is recorded
// raw. The replay sends the camera YUV420p frames of the recorded size, and the application
// gets its own output back with the recorded numbers and times.
TEST_P(HolisticQrnc2, RecordsAtTheAlignedSizeAndReplaysYuv420pFrames) {
    const auto& c = GetParam();
    const RigSpec spec{.base = "qrnc2-poe", .sensorWidth = c.sensorWidth, .sensorHeight = c.sensorHeight,
                       .width = c.width, .height = c.height, .imu = false};
    test::TempDir dir;
    // An encoded recording begins at the first key frame after the rate was measured.
    const auto recorded = recordInChild(dir.path, spec, 75);
    ASSERT_TRUE(recorded.is_object());
    ASSERT_EQ(recorded.at("frames"), 75);
    const std::string log = recorded.at("log");
    const bool raw = std::string(c.video) == ".avi";
    const std::string warning = "Holistic record: video encoding disabled due to incompatible stream size (" +
                                std::to_string(c.recordedWidth) + "x" + std::to_string(c.recordedHeight) + ")";
    EXPECT_EQ(log.find(warning) != std::string::npos, raw) << log;

    const auto tar = onlyTar(dir.path);
    ASSERT_FALSE(tar.empty());
    EXPECT_EQ(tarEntries(tar), (std::set<std::string>{"record_config.json", "camera_info.json", "CameraCAM_A.mcap",
                                                      std::string("CameraCAM_A") + c.video}));
    const auto files = extract(tar, dir / "x");
    const auto probe = test::probeVideo((files / (std::string("CameraCAM_A") + c.video)).string());
    EXPECT_EQ(probe.at("codec_name"), c.codec);
    EXPECT_EQ(probe.at("width"), c.recordedWidth);
    EXPECT_EQ(probe.at("height"), c.recordedHeight);
    const auto stamps = recordedStamps<proto::img_frame::ImgFrame>(files / "CameraCAM_A.mcap");
    EXPECT_EQ(std::to_string(stamps.size()), probe.at("nb_read_packets").get<std::string>());
    EXPECT_EQ(json::parse(std::ifstream(files / "record_config.json")).at("videoEncoding").at("enabled"), !raw);
    ASSERT_GE(stamps.size(), 15u) << testing::PrintToString(stamps) << log;

    const auto replayed = replayInChild(tar, spec, 15);
    ASSERT_TRUE(replayed.is_object());
    ASSERT_TRUE(replayed.contains("frames")) << replayed.dump();
    EXPECT_EQ(replayed.at("frames").get<std::vector<std::string>>(), firstOf(stamps, 15));
    EXPECT_EQ(replayed.at("frameSize"), json::array({c.width, c.height, static_cast<int>(ImgFrame::Type::NV12)}));
    EXPECT_EQ(replayed.at("sentToCamera"),
              json::array({c.recordedWidth, c.recordedHeight, static_cast<int>(ImgFrame::Type::YUV420p)}));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HolisticQrnc2,
    testing::Values(
        // The 680 x 412 mode aligned down to 672 x 408, still above the requested 600 x 300.
        Qrnc2Case{"AlignedDown", 680, 412, 600, 300, ".mp4", "h264", 672, 408},
        // The full 650 width rounds up to 672, beyond the sensor: recorded raw at 650 x 400.
        Qrnc2Case{"FullWidthUnaligned", 650, 400, 650, 400, ".avi", "ffv1", 650, 400}),
    [](const testing::TestParamInfo<Qrnc2Case>& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    json faults;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class HolisticFaults : public testing::TestWithParam<FaultCase> {};

// Device faults the recording must survive: the encoder's stream starts in the middle of a
// group of pictures (the pictures before the next key frame cannot be stored), or every frame
// carries the same device time (no rate can be measured). Every stored picture keeps its own
// metadata record, the file gets the camera's rate, and the replay gives back the recorded
// numbers and times.
TEST_P(HolisticFaults, PicturesAndMetadataStayPairedAndTheRateFallsBack) {
    const RigSpec spec{.imu = false, .faults = GetParam().faults};
    test::TempDir dir;
    const auto recorded = recordInChild(dir.path, spec, 75, true);
    ASSERT_TRUE(recorded.is_object());
    ASSERT_EQ(recorded.at("frames"), 75);
    ASSERT_TRUE(recorded.contains("pairs")) << recorded.dump();
    EXPECT_GE(recorded.at("pairs").size(), 10u);
    for (const auto& pair : recorded.at("pairs")) {
        // The picture is the one its record names (or a close neighbour: the scene moves slowly
        // and the coding blurs it), never one a group of pictures away.
        EXPECT_LE(std::abs(pair.at(0).get<std::int64_t>() - pair.at(1).get<std::int64_t>()), 3) << pair;
    }

    const auto tar = onlyTar(dir.path);
    const auto files = extract(tar, dir / "x");
    const auto probe = test::probeVideo((files / "CameraCAM_A.mp4").string());
    // A fraction of the container's time base, such as "30/1".
    const std::string rate = probe.at("r_frame_rate");
    const auto slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos) << rate;
    EXPECT_NEAR(std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1)), spec.fps, 0.01) << rate;
    const auto stamps = recordedStamps<proto::img_frame::ImgFrame>(files / "CameraCAM_A.mcap");
    EXPECT_EQ(std::to_string(stamps.size()), probe.at("nb_read_packets").get<std::string>());
    ASSERT_GE(stamps.size(), 15u);
    const auto timeOf = [](const std::string& stamp) { return stamp.substr(stamp.find('@')); };
    if (GetParam().faults.contains("encoderSkipFirstPackets")) {
        // The skipped pictures and the rest of their group are not in the recording.
        EXPECT_GT(std::stoll(stamps.front()), 3) << stamps.front();
    } else {
        EXPECT_EQ(timeOf(stamps.front()), timeOf(stamps.back()));
    }

    const auto replayed = replayInChild(tar, spec, 15);
    ASSERT_TRUE(replayed.contains("frames")) << replayed.dump();
    EXPECT_EQ(replayed.at("frames").get<std::vector<std::string>>(), firstOf(stamps, 15));
}

INSTANTIATE_TEST_SUITE_P(Faults, HolisticFaults,
                         testing::Values(FaultCase{"MidGopStart", {{"encoderSkipFirstPackets", 3}}},
                                         FaultCase{"RepeatedTimes", {{"cameraRepeatTimestamps", true}}}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The pipeline's own replay of `tar` on a device that crashes and comes back.
TARVIK_JSON_SCENARIO(HolisticPipelineReplayThroughAReconnection) {
    const fs::path tar = params.at("tar").get<std::string>();
    // The device's own camera is not the recorded one.
    Rig rig(RigSpec{.sensorWidth = 800, .sensorHeight = 600, .imu = false}, 1500);
    reconnecttest::Recorder states;
    rig.pipeline->setDeviceStateCallback(
        [&](std::shared_ptr<Device>, DeviceState state) { states.add(reconnecttest::stateName(state)); });
    json a;
    a["own"] = rig.device->getConnectedCameraFeatures();
    rig.pipeline->enableHolisticReplay(tar.string());
    a["replayed"] = rig.device->getConnectedCameraFeatures();
    rig.pipeline->start();
    for (const auto& frame : rig.take<ImgFrame>(*rig.frames, 5))
        a["frames"].push_back(
            stampText(frame->getSequenceNum(), frame->getTimestampDevice().time_since_epoch().count()));
    try {
        rig.device->crashDevice();
    } catch (const std::exception&) {
        // the device goes down instead of answering
    }
    a["back"] = reconnecttest::eventually([&] { return states.count("CONNECTED") == 1; });
    a["afterReconnection"] = rig.device->getConnectedCameraFeatures();
    return a;
}

// A replay chosen through the pipeline (no variable set) makes the device report the recorded
// cameras, and a device that comes back after a crash, having forgotten them, is told again.
TEST(HolisticReplay, PipelineReplayReportsTheRecordedCamerasAlsoAfterAReconnection) {
    test::TempDir dir;
    const RigSpec recordedRig{.imu = false};
    const auto recorded = recordInChild(dir.path, recordedRig, 75);
    ASSERT_TRUE(recorded.is_object());
    ASSERT_EQ(recorded.at("frames"), 75);
    const auto tar = onlyTar(dir.path);
    const auto files = extract(tar, dir / "x");
    const auto recordedCameras = json::parse(std::ifstream(files / "camera_info.json")).at("camera_features");
    const auto stamps = recordedStamps<proto::img_frame::ImgFrame>(files / "CameraCAM_A.mcap");

    test::TempDir dumps;
    const auto answer =
        inChild("HolisticPipelineReplayThroughAReconnection",
                {{"TARVIK_CRASH_DEVICE", "1"}, {"TARVIK_CRASHDUMP", dumps.path.string()}}, {{"tar", tar.string()}});
    ASSERT_TRUE(answer.is_object());
    EXPECT_NE(answer.at("own"), recordedCameras);
    EXPECT_EQ(answer.at("replayed"), recordedCameras);
    EXPECT_EQ(answer.at("frames").get<std::vector<std::string>>(), firstOf(stamps, 5));
    ASSERT_TRUE(answer.at("back").get<bool>());
    EXPECT_EQ(answer.at("afterReconnection"), recordedCameras);
}

// A pipeline on its live camera while TARVIK_REPLAY names a recording.
TARVIK_JSON_SCENARIO(HolisticReplayOfAnOversizedEntry) {
    Warnings warnings(*spdlog::default_logger_raw());
    json a;
    Rig rig;
    rig.pipeline->start();
    a["frames"] = rig.take<ImgFrame>(*rig.frames, 3).size();
    a["log"] = warnings.text();
    return a;
}

// A compressed recording whose entry unpacks far beyond anything the archive could hold is
// refused before it fills the disk; the pipeline runs on its live camera.
TEST(HolisticReplay, AnEntryBeyondTheSizeBoundDisablesTheReplay) {
    test::TempDir dir;
    const auto tar = dir / "recording.tar.gz";
    test::runCommand("python3 -c \"import io, sys, tarfile\n"
                     "t = tarfile.open(sys.argv[1], 'w:gz')\n"
                     "for name, size in (('CameraCAM_A.mp4', 64 << 20), ('CameraCAM_A.mcap', 1), ('IMU.mcap', 1)):\n"
                     "    info = tarfile.TarInfo(name); info.size = size; t.addfile(info, io.BytesIO(bytes(size)))\n"
                     "t.close()\" '" + tar.string() + "'");
    fs::create_directories(dir / "tmp");
    const auto answer = inChild("HolisticReplayOfAnOversizedEntry",
                                {{"TARVIK_REPLAY", tar.string()}, {"TMPDIR", (dir / "tmp").string()}});
    ASSERT_TRUE(answer.is_object());
    const std::string log = answer.at("log");
    EXPECT_NE(log.find("Replay disabled: Entry CameraCAM_A.mp4 of archive " + tar.string() + " is larger than"),
              std::string::npos)
        << log;
    EXPECT_EQ(answer.at("frames"), 3);
    std::uintmax_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "tmp"))
        if (entry.is_regular_file()) written += entry.file_size();
    EXPECT_LT(written, 16u << 20);
}

// The device id names every recorded file; whatever it holds, the files stay single names
// inside the record folder.
TEST(HolisticRecordSetup, TheDeviceIdBecomesOneFileNameInTheRecordFolder) {
    Rig rig;
    test::TempDir dir;
    RecordConfig config;
    config.outputDir = dir / "out";
    fs::create_directories(config.outputDir);
    utility::HolisticFiles files;
    ASSERT_TRUE(utility::setupHolisticRecord(*rig.pipeline, "../up/x y:z", config, files, false));
    EXPECT_EQ(files.size(), 4u);
    for (const auto& [key, path] : files) {
        EXPECT_EQ(path.parent_path(), config.outputDir) << key;
        EXPECT_EQ(path.filename().string().rfind("___up_x_y_z_", 0), 0u) << path;
    }
    EXPECT_EQ(filesIn(config.outputDir),
              (std::vector<std::string>{"___up_x_y_z_camera_info.json", "___up_x_y_z_record_config.json"}));
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"out"});
}

// A side file that cannot be written fails the set-up with a warning instead of leaving a
// recording replay cannot use: one that cannot be opened, one whose writes fail.
TEST(HolisticRecordSetup, UnwritableSideFilesAreReported) {
    for (const auto& [file, prepare] : std::vector<std::pair<std::string, std::function<void(const fs::path&)>>>{
             {"D_record_config.json", [](const fs::path& p) { fs::create_directory(p); }},
             {"D_camera_info.json", [](const fs::path& p) { fs::create_symlink("/dev/full", p); }}}) {
        SCOPED_TRACE(file);
        Rig rig;
        test::TempDir dir;
        prepare(dir / file);
        RecordConfig config;
        config.outputDir = dir.path;
        utility::HolisticFiles files;
        Warnings warnings(*spdlog::default_logger_raw());
        EXPECT_FALSE(utility::setupHolisticRecord(*rig.pipeline, "D", config, files, false));
        EXPECT_NE(warnings.text().find("Error while writing TARVIK_RECORD json file: Could not write " + (dir / file).string()),
                  std::string::npos)
            << warnings.text();
    }
}

// Replay needs the recorded calibration: a device without one is not recorded, and the record
// that is disabled leaves neither record nodes running nor files behind.
TEST(HolisticRecordSetup, ADeviceWithoutCalibrationIsNotRecordedAndLeavesNoFiles) {
    test::TempDir dir;
    Warnings warnings(*spdlog::default_logger_raw());
    {
        Rig rig(RigSpec{.imu = false, .calibration = false});
        RecordConfig config;
        config.outputDir = dir.path;
        rig.pipeline->enableHolisticRecord(config);
        rig.pipeline->start();
        EXPECT_EQ(rig.take<ImgFrame>(*rig.frames, 30).size(), 30u) << "the pipeline runs unrecorded";
        EXPECT_FALSE(rig.pipeline->isHolisticRecordEnabled());
        for (const auto& node : rig.pipeline->getAllNodes()) {
            const std::string name = node->getName();
            for (const char* added : {"RecordVideo", "RecordMetadataOnly", "VideoEncoder", "Sync", "MessageDemux"})
                EXPECT_NE(name, added) << "no record node stays";
        }
    }
    EXPECT_NE(warnings.text().find("Error while writing TARVIK_RECORD json file: No calibration available"), std::string::npos)
        << warnings.text();
    EXPECT_TRUE(filesIn(dir.path).empty()) << testing::PrintToString(filesIn(dir.path));
}

}  // namespace
