// A running camera pipeline through device loss: it resumes when the device comes back within
// the reconnection time-out (after a crash, with the crash dump collected), stops by itself
// when the device stays away, and gives back its memory, threads and descriptors over many
// losses of a device process that is killed outright. Each case runs in a fresh process: the
// time-out is read once per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "link/platform/ZiprailBufferPool.hpp"
#include "session/ReconnectFixture.hpp"
#include "support/TempFiles.hpp"
#include "tavk/device/CrashDump.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "BuildPaths.hpp"

namespace {

using namespace reconnecttest;
using nlohmann::json;

// Frames of a camera pipeline on an emulated QRNC2 that reboots in `rebootMs` after a crash.
struct CameraRun {
    explicit CameraRun(int rebootMs) {
        sessiontest::quietServices();
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
        options.rebootMs = rebootMs;
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
        device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated->address()));
        pipeline = std::make_unique<tavk::Pipeline>(device);
        pipeline->setDeviceStateCallback([this](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
            recorder.add(std::string("state:") + stateName(state));
        });
        auto camera = pipeline->create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        frames = camera->requestOutput({320, 200}, tavk::ImgFrame::Type::NV12, tavk::ImgResizeMode::CROP, 30.0f)
                     ->createOutputQueue(4, false);
    }
    ~CameraRun() {
        pipeline.reset();
        device.reset();
        emulated.reset();
    }
    std::shared_ptr<tavk::ImgFrame> next() {
        bool timedOut = false;
        auto frame = frames->get<tavk::ImgFrame>(std::chrono::seconds(20), timedOut);
        return timedOut ? nullptr : frame;
    }
    // Sequence numbers of `count` frames in a row; empty when they stopped coming.
    std::vector<std::int64_t> sequence(int count) {
        std::vector<std::int64_t> numbers;
        for (int i = 0; i < count; ++i) {
            const auto frame = next();
            if (!frame) return {};
            numbers.push_back(frame->getSequenceNum());
        }
        return numbers;
    }

    Recorder recorder;
    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
    std::shared_ptr<tavk::Device> device;
    std::unique_ptr<tavk::Pipeline> pipeline;
    std::shared_ptr<tavk::MessageQueue> frames;
};

bool increasing(const std::vector<std::int64_t>& numbers) {
    if (numbers.size() < 2) return false;
    for (std::size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] <= numbers[i - 1]) return false;
    return true;
}

TARVIK_JSON_SCENARIO(ReconnectPipelineResumesAfterACrashWithinTheTimeoutAndCollectsTheDump) {
    CameraRun run(1500);
    std::atomic<int> dumps{0};
    run.device->registerCrashdumpCallback([&dumps](std::shared_ptr<tavk::CrashDump>) { ++dumps; });
    run.pipeline->start();
    json answer;
    answer["before"] = run.sequence(5);
    try {
        run.device->crashDevice();
    } catch (const std::exception&) {
        // the device goes down instead of answering
    }
    answer["back"] = eventually([&] { return run.recorder.count("state:CONNECTED") == 1; });
    // Frames queued before the loss may still be there; the new run is the last ones read.
    std::vector<std::int64_t> after;
    for (int i = 0; i < 20 && !increasing(after); ++i) after = run.sequence(6);
    answer["after"] = after;
    answer["running"] = run.pipeline->isRunning();
    answer["dumps"] = dumps.load();
    answer["sequence"] = run.recorder.all();
    return answer;
}

TEST(ReconnectPipeline, ResumesAfterACrashWithinTheTimeoutAndCollectsTheDump) {
    tavk::test::TempDir folder;
    const auto result = inChild("ReconnectPipelineResumesAfterACrashWithinTheTimeoutAndCollectsTheDump",
                                {{"TARVIK_CRASH_DEVICE", "1"}, {"TARVIK_CRASHDUMP", folder.path.string()}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(increasing(result["before"].get<std::vector<std::int64_t>>())) << result["before"];
    EXPECT_TRUE(result["back"].get<bool>()) << result["sequence"];
    EXPECT_TRUE(increasing(result["after"].get<std::vector<std::int64_t>>())) << result["after"];
    EXPECT_TRUE(result["running"].get<bool>());
    EXPECT_EQ(result["dumps"], 1) << "the dump the device kept across its reboot";
    EXPECT_EQ(result["sequence"],
              (json{"state:DISCONNECTED", "state:RECONNECTING", "state:CONNECTED"}));
}

TARVIK_JSON_SCENARIO(ReconnectPipelineStopsInTheBackgroundWhenTheDeviceStaysAway) {
    CameraRun run(0);
    run.pipeline->start();
    json answer;
    answer["before"] = run.sequence(3);
    run.emulated->goAway(60000);
    run.pipeline->wait();  // returns once the background stop ended
    answer["running"] = run.pipeline->isRunning();
    answer["closedQueue"] = run.frames->isClosed();
    answer["sequence"] = run.recorder.all();
    return answer;
}

TEST(ReconnectPipeline, StopsInTheBackgroundWhenTheDeviceStaysAway) {
    const auto result =
        inChild("ReconnectPipelineStopsInTheBackgroundWhenTheDeviceStaysAway", {{"TARVIK_RECONNECT_TIMEOUT", "1500"}});
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["before"].size(), 3u);
    EXPECT_FALSE(result["running"].get<bool>());
    EXPECT_TRUE(result["closedQueue"].get<bool>());
    EXPECT_EQ(result["sequence"], (json{"state:DISCONNECTED", "state:RECONNECTING", "state:CLOSED"}));
}

// The tarvik-emulator program as the device, in a process of its own: killed with SIGKILL it
// vanishes as a device that loses power does, and it comes back on the same address.
class KilledEmulator {
public:
    explicit KilledEmulator(std::string profile) : profile(std::move(profile)) {}
    ~KilledEmulator() { kill(); }
    KilledEmulator(const KilledEmulator&) = delete;
    KilledEmulator& operator=(const KilledEmulator&) = delete;

    // Starts on a free loopback address of its choosing.
    bool startAnywhere() {
        std::mt19937 pick(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
        for (int tries = 0; tries < 20; ++tries) {
            address = "127.0." + std::to_string(pick() % 254 + 1) + "." + std::to_string(pick() % 253 + 2);
            if (start()) return true;
        }
        return false;
    }
    // Starts again on the address it had; true once it answers.
    bool start() {
        const std::string program = TARVIK_EMULATOR_PROGRAM;
        std::vector<std::string> args = {program, "--address", address, "--profile", profile};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string outputPath = (output.path / "emulator.out").string();
        // Only system calls between fork and exec: other threads of this process may hold locks.
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // A test process that dies must not leave its devices running.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) ::dup2(out, 1);
            ::close_range(3, ~0U, 0);  // nor keep this process's sockets and pipes open
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        // It prints its first line once it listens; it exits when the address is taken.
        const bool up = eventually(
            [&] {
                if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    return true;
                }
                std::ifstream in(outputPath);
                std::string line;
                return std::getline(in, line) && line.rfind("emulated device", 0) == 0;
            },
            30000ms);
        if (up && pid > 0) return true;
        kill();
        return false;
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    std::string address;

private:
    std::string profile;
    tavk::test::TempDir output;
    pid_t pid = -1;
};

std::size_t killedRunEntriesIn(const char* folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

// Resident memory less the link's pooled packet buffers. The pool is bounded, and how many
// frame buffers it holds at a given moment depends on when the last ones aged out or an ended
// link emptied it: 0 to 36 MiB here from one round to the next, enough to hide or fake growth.
// The smaller of the pool's sizes around the reading, so a buffer moving meanwhile hides nothing.
double killedRunKeptMiB() {
    const std::uint64_t pooledBefore = ziprailBufferPooledBytes();
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    const std::uint64_t pooled = std::min(pooledBefore, ziprailBufferPooledBytes());
    return (static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) -
            static_cast<double>(pooled)) /
           1048576.0;
}

// Bytes the allocator holds, in use or kept free in any of its arenas; packet buffers are mapped
// outside it.
double mallocHeldMiB() {
    const struct mallinfo2 heap = ::mallinfo2();
    return static_cast<double>(heap.arena + heap.hblkhd) / 1048576.0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RECONNECT_PIPELINE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RECONNECT_PIPELINE_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef RECONNECT_PIPELINE_SANITIZER_ALLOCATOR
#define RECONNECT_PIPELINE_SANITIZER_ALLOCATOR 0
#endif

// One killed device process and the 1080p camera pipeline on it.
struct KilledCameraRun {
    KilledCameraRun() : emulator("qrnc2-poe") {}

    bool start() {
        if (!emulator.startAnywhere()) return false;
        device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulator.address));
        // A restarted process may still be coming up when the host first finds it.
        device->setMaxReconnectionAttempts(3);
        pipeline = std::make_unique<tavk::Pipeline>(device);
        pipeline->setDeviceStateCallback([this](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
            if (state == tavk::DeviceState::CONNECTED) ++connected;
        });
        auto camera = pipeline->create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        frames = camera->requestOutput({1920, 1080}, tavk::ImgFrame::Type::NV12, tavk::ImgResizeMode::CROP, 15.0f)
                     ->createOutputQueue(4, false);
        pipeline->start();
        return true;
    }
    // Frames of the running link, a few in a row with rising numbers; `kept` takes the lowest
    // kept memory seen after each frame (frames in flight come and go, kept memory stays).
    bool flowing(double& kept) {
        for (int tries = 0; tries < 20; ++tries) {
            std::vector<std::int64_t> numbers;
            for (int i = 0; i < 4; ++i) {
                bool timedOut = false;
                const auto frame = frames->get<tavk::ImgFrame>(std::chrono::seconds(20), timedOut);
                if (timedOut || !frame) return false;
                numbers.push_back(frame->getSequenceNum());
                kept = std::min(kept, killedRunKeptMiB());
            }
            if (increasing(numbers)) return true;
        }
        return false;
    }

    KilledEmulator emulator;
    std::atomic<int> connected{0};
    std::shared_ptr<tavk::Device> device;
    std::unique_ptr<tavk::Pipeline> pipeline;
    std::shared_ptr<tavk::MessageQueue> frames;
};

constexpr int kKills = 20;
constexpr int kDevices = 3;

TARVIK_JSON_SCENARIO(ReconnectPipelineTwentyKillsLeaveMemoryThreadsAndDescriptorsFlat) {
    sessiontest::quietServices();
    json answer;
    std::vector<std::unique_ptr<KilledCameraRun>> runs;
    for (int i = 0; i < kDevices; ++i) {
        runs.push_back(std::make_unique<KilledCameraRun>());
        if (!runs.back()->start()) return json{{"error", "the emulator program did not start"}};
    }
    double ignored = 1e9;
    for (auto& run : runs)
        if (!run->flowing(ignored)) return json{{"error", "no frames before the first kill"}};
    const std::size_t threads = killedRunEntriesIn("/proc/self/task");
    const std::size_t descriptors = killedRunEntriesIn("/proc/self/fd");
    answer["threads"] = threads;
    answer["descriptors"] = descriptors;
    answer["kept"] = json::array();
    answer["threadsAfter"] = json::array();
    answer["descriptorsAfter"] = json::array();
    for (int kill = 1; kill <= kKills; ++kill) {
        std::vector<int> before;
        for (auto& run : runs) {
            before.push_back(run->connected.load());
            run->emulator.kill();
        }
        for (auto& run : runs) {
            if (!run->emulator.start()) return json{{"error", "the emulator program did not start again"}};
        }
        double kept = 1e9;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            auto& run = *runs[i];
            if (!eventually([&] { return run.connected.load() > before[i]; }) || !run.flowing(kept)) {
                answer["error"] = "no reconnection after kill " + std::to_string(kill);
                return answer;
            }
        }
        answer["kept"].push_back(kept);
        // The old links' threads and sockets end shortly after the new ones run.
        eventually([&] { return killedRunEntriesIn("/proc/self/task") == threads; }, 10000ms);
        eventually([&] { return killedRunEntriesIn("/proc/self/fd") == descriptors; }, 10000ms);
        answer["threadsAfter"].push_back(killedRunEntriesIn("/proc/self/task"));
        answer["descriptorsAfter"].push_back(killedRunEntriesIn("/proc/self/fd"));
    }
    bool running = true;
    for (auto& run : runs) running = running && run->pipeline->isRunning();
    answer["running"] = running;
    return answer;
}

// Twenty kills of three device processes under running 1080p camera pipelines. Each
// reconnection starts new links with reader threads of their own; whatever an ended link held
// must go back. Before the link's large packet buffers were mapped directly, this host grew by
// 25-35 MiB between the 5th and the 20th reconnection and kept growing (eight devices: about
// 11 MiB a reconnection); now it stays within a few MiB of its level after the 3rd.
TEST(ReconnectPipeline, TwentyKillsLeaveMemoryThreadsAndDescriptorsFlat) {
    constexpr double kGrowthLimitMiB = 12.0;
    const auto result = inChild("ReconnectPipelineTwentyKillsLeaveMemoryThreadsAndDescriptorsFlat",
                                {{"TARVIK_RECONNECT_TIMEOUT", "30000"}}, nullptr, std::chrono::seconds(300));
    ASSERT_TRUE(result.is_object()) << "the child failed or timed out";
    ASSERT_FALSE(result.contains("error")) << result;
    EXPECT_TRUE(result["running"].get<bool>());
    const auto kept = result["kept"].get<std::vector<double>>();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kKills)) << result;
    // The first reconnections warm the allocator. Kept memory shows in
    // every late round, a passing burst in few: the lowest of the last five rounds against the
    // highest of the 3rd to 5th.
    const double late = *std::min_element(kept.end() - 5, kept.end());
    const double early = *std::max_element(kept.begin() + 2, kept.begin() + 5);
    if (!RECONNECT_PIPELINE_SANITIZER_ALLOCATOR) {
        EXPECT_LT(late - early, kGrowthLimitMiB) << "kept MiB after each reconnection: " << result["kept"];
    }
    for (const auto& count : result["threadsAfter"]) EXPECT_EQ(count, result["threads"]) << result["threadsAfter"];
    for (const auto& count : result["descriptorsAfter"])
        EXPECT_EQ(count, result["descriptors"]) << result["descriptorsAfter"];
}

constexpr int kReboots = 4;

TARVIK_JSON_SCENARIO(ReconnectPipelineRebootsOfOneDeviceKeepTheAllocatorFlat) {
    sessiontest::quietServices();
    KilledCameraRun run;
    if (!run.start()) return json{{"error", "the emulator program did not start"}};
    double ignored = 1e9;
    if (!run.flowing(ignored)) return json{{"error", "no frames before the first kill"}};
    json answer;
    answer["held"] = json::array({mallocHeldMiB()});
    for (int kill = 1; kill <= kReboots; ++kill) {
        const int before = run.connected.load();
        run.emulator.kill();
        if (!run.emulator.start()) return json{{"error", "the emulator program did not start again"}};
        if (!eventually([&] { return run.connected.load() > before; }) || !run.flowing(ignored))
            return json{{"error", "no reconnection after kill " + std::to_string(kill)}};
        answer["held"].push_back(mallocHeldMiB());
    }
    return answer;
}

// Each kill makes the host boot the device again from its bootloader, with the firmware image
// (2 MiB) on the reconnecting thread. While every boot built its own copies, the freed
// megabytes stayed in that thread's arena: the allocator held 4 and 2 MiB more after the first
// two reboots of one device, and more with more devices. One image shared by every boot leaves
// what the allocator holds where it was before the first kill.
TEST(ReconnectPipeline, RebootsOfOneDeviceKeepTheAllocatorFlat) {
    constexpr double kGrowthLimitMiB = 1.5;
    const auto result = inChild("ReconnectPipelineRebootsOfOneDeviceKeepTheAllocatorFlat",
                                {{"TARVIK_RECONNECT_TIMEOUT", "30000"}}, nullptr, std::chrono::seconds(240));
    ASSERT_TRUE(result.is_object()) << "the child failed or timed out";
    ASSERT_FALSE(result.contains("error")) << result;
    const auto held = result["held"].get<std::vector<double>>();
    ASSERT_EQ(held.size(), static_cast<std::size_t>(kReboots + 1)) << result;
    if (RECONNECT_PIPELINE_SANITIZER_ALLOCATOR) GTEST_SKIP() << "a sanitizer's allocator keeps its own books";
    EXPECT_LT(*std::max_element(held.begin() + 1, held.end()) - held.front(), kGrowthLimitMiB)
        << "MiB the allocator held before the first kill and after each reboot: " << result["held"];
}

}  // namespace
