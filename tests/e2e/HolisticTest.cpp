// Holistic record and replay against the emulated device: TARVIK_RECORD records a Camera and an
// IMU into one tar (read back by GNU tar), TARVIK_REPLAY feeds that tar into the same pipeline
// in place of the sensors. The variables are read once per process, so every case is its own
// ctest entry and the replay runs in a child process of this binary.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ImgFrame.pb.h"
#include "IMUData.pb.h"
#include "e2e/HolisticRig.hpp"
#include "support/TempFiles.hpp"

using namespace holistictest;

namespace {

// Records about two seconds into `dir` through TARVIK_RECORD.
void record(const std::filesystem::path& dir) {
    setenv("TARVIK_RECORD", dir.c_str(), 1);
    Rig rig;
    rig.pipeline->start();
    ASSERT_EQ(rig.take<ImgFrame>(*rig.frames, 60).size(), 60u);
    ASSERT_GE(rig.take<IMUData>(*rig.imuData, 50).size(), 50u);
}

// The child's side of a replay: started by the parent with TARVIK_REPLAY set and
// HOLISTIC_REPLAY_OUT naming the file it writes what arrived into.
TEST(HolisticChild, DISABLED_ReplayIntoTheSamePipeline) {
    const char* out = std::getenv("HOLISTIC_REPLAY_OUT");
    if (out == nullptr) GTEST_SKIP() << "started by HolisticRecord";
    Rig rig;
    json result;
    result["cameraFeatures"] = rig.device->getConnectedCameraFeatures();
    result["imu"] = rig.device->getConnectedIMU();
    rig.pipeline->start();
    for (const auto& frame : rig.take<ImgFrame>(*rig.frames, 20)) {
        result["frames"].push_back(stampText(frame->getSequenceNum(), frame->getTimestampDevice().time_since_epoch().count()));
        result["frameSize"] = {frame->getWidth(), frame->getHeight(), static_cast<int>(frame->getType())};
    }
    for (const auto& data : rig.take<IMUData>(*rig.imuData, 20))
        result["imu_messages"].push_back(stampText(data->getSequenceNum(), data->getTimestampDevice().time_since_epoch().count()));
    std::ofstream(out) << result.dump();
}

json replayInChild(const std::filesystem::path& recording, const std::filesystem::path& out) {
    const std::string command = "env -u TARVIK_RECORD TARVIK_REPLAY='" + recording.string() + "' HOLISTIC_REPLAY_OUT='" + out.string() +
                                "' /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_also_run_disabled_tests --gtest_filter=HolisticChild.* > '" + out.string() +
                                ".log' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    json result = in ? json::parse(in) : json();
    const auto log = test::readFile(out.string() + ".log");
    result["log"] = std::string(log.begin(), log.end());
    return result;
}

TEST(HolisticRecord, OneTarThatReplaysTheRecordedFramesImuAndCamerasIntoTheSamePipeline) {
    test::TempDir dir;
    record(dir.path);
    const auto names = filesIn(dir.path);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].rfind("recording_", 0) == 0 && names[0].size() == std::string("recording_2026-12-17_14-05-09.tar").size())
        << names[0];
    const auto tar = dir.path / names[0];

    // GNU tar lists and extracts it.
    auto listed = test::runCommand("tar -tf '" + tar.string() + "'");
    std::set<std::string> entries;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) entries.insert(line);
    EXPECT_EQ(entries, (std::set<std::string>{"record_config.json", "camera_info.json", "CameraCAM_A.mcap",
                                              "CameraCAM_A.mp4", "IMU.mcap"}));
    test::TempDir extracted;
    test::runCommand("tar -xf '" + tar.string() + "' -C '" + extracted.path.string() + "'");
    const auto probe = test::probeVideo((extracted.path / "CameraCAM_A.mp4").string());
    EXPECT_EQ(probe.at("codec_name"), "h264");
    EXPECT_EQ(probe.at("width"), 640);
    const auto frames = recordedStamps<proto::img_frame::ImgFrame>(extracted.path / "CameraCAM_A.mcap");
    const auto imu = recordedStamps<proto::imu_data::IMUData>(extracted.path / "IMU.mcap");
    EXPECT_EQ(std::to_string(frames.size()), probe.at("nb_read_packets").get<std::string>());
    ASSERT_GE(frames.size(), 20u);
    ASSERT_GE(imu.size(), 20u);
    const auto info = json::parse(std::ifstream(extracted.path / "camera_info.json"));

    const auto result = replayInChild(tar, dir.path / "replay.json");
    ASSERT_TRUE(result.contains("frames")) << result.dump();
    SCOPED_TRACE(result.at("log").get<std::string>());
    EXPECT_EQ(result.at("frames").get<std::vector<std::string>>(), std::vector<std::string>(frames.begin(), frames.begin() + 20));
    EXPECT_EQ(result.at("imu_messages").get<std::vector<std::string>>(), std::vector<std::string>(imu.begin(), imu.begin() + 20));
    EXPECT_EQ(result.at("frameSize"), json::array({640, 400, static_cast<int>(ImgFrame::Type::NV12)}));
    EXPECT_EQ(result.at("cameraFeatures"), info.at("camera_features"));
    EXPECT_EQ(result.at("imu"), info.at("imu"));
    // The files extracted for the replay are gone again; the tar stays.
    EXPECT_EQ(filesIn(dir.path).size(), 3u);
}

// A tar that cannot be made (here: a side file lost before the pipeline ended) keeps every
// recorded file; recordings of the same second never replace each other.
TEST(HolisticRecord, KeepsTheSourcesWhenTheTarFailsAndNeverOverwritesATar) {
    test::TempDir dir;
    setenv("TARVIK_RECORD", dir.path.c_str(), 1);
    {
        Rig rig;
        rig.pipeline->start();
        ASSERT_EQ(rig.take<ImgFrame>(*rig.frames, 40).size(), 40u);
        std::filesystem::remove(dir.path / "18443010C1E5A70F00_camera_info.json");
    }
    EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"18443010C1E5A70F00_b_IMU.mcap", "18443010C1E5A70F00_record_config.json",
                                                           "18443010C1E5A70F00_v_CameraCAM_A.mcap",
                                                           "18443010C1E5A70F00_v_CameraCAM_A.mp4"}));
    for (const auto& name : filesIn(dir.path)) std::filesystem::remove(dir.path / name);

    // Earlier recordings hold every name this second and the next two could give.
    std::vector<std::filesystem::path> earlier;
    for (int ahead = 0; ahead < 3; ++ahead) {
        const std::time_t t = std::time(nullptr) + ahead;
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
        earlier.push_back(dir.path / ("recording_" + std::string(stamp) + ".tar"));
        test::writeFile(earlier.back(), test::toBytes("earlier"));
    }
    {
        Rig rig;
        rig.pipeline->start();
        ASSERT_EQ(rig.take<ImgFrame>(*rig.frames, 40).size(), 40u);
    }
    for (const auto& path : earlier) EXPECT_EQ(test::readFile(path), test::toBytes("earlier"));
    EXPECT_EQ(filesIn(dir.path).size(), 4u);
}

TEST(HolisticRecord, RefusedOnQrnc3) {
    test::TempDir dir;
    setenv("TARVIK_RECORD", dir.path.c_str(), 1);
    Rig rig(RigSpec{.base = "qrnc3-poe"});
    try {
        rig.pipeline->start();
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Holistic record/replay is only supported on QRNC2 and QRNC4 devices.");
    }
}

TEST(HolisticRecord, BothVariablesGiveOneWarningAndALivePipeline) {
    test::TempDir dir;
    setenv("TARVIK_RECORD", dir.path.c_str(), 1);
    setenv("TARVIK_REPLAY", dir.path.c_str(), 1);
    Warnings warnings;
    {
        Rig rig;
        rig.pipeline->start();
        EXPECT_EQ(rig.take<ImgFrame>(*rig.frames, 5).size(), 5u);
    }
    const auto text = warnings.text();
    const std::string warning = "Both TARVIK_RECORD and TARVIK_REPLAY are set. Record and replay disabled.";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning));
    EXPECT_TRUE(filesIn(dir.path).empty());
}

// A malformed camera_info.json leaves the session to its own cameras instead of failing it.
TEST(HolisticReplay, MalformedCameraInfoStartsTheSessionWithItsOwnCameras) {
    test::TempDir dir;
    test::writeFile(dir / "camera_info.json", test::toBytes("{\"calibration\": [1, "));
    setenv("TARVIK_REPLAY", dir.path.c_str(), 1);
    Rig rig;
    const auto features = rig.device->getConnectedCameraFeatures();
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].sensorName, "TESTCAM");
}

}  // namespace
