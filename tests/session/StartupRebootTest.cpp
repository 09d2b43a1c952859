// A device that restarts by itself while a start-up brings it up, in the constructor and in a
// reconnection: the start-up that meets it back in its bootloader gives up at once instead of
// waiting out the boot-up time-out for a booted answer that cannot come, so the next attempt
// boots it again. Each round restarts the device a different while (50-300 ms) after the search
// that began the start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>

#include "session/ReconnectFixture.hpp"

namespace {

using namespace reconnecttest;
using nlohmann::json;

constexpr int kRounds = 20;
constexpr int kSilentMs = 200;
// The boot-up time-out on the defaults: a round back later than this waited it out.
constexpr std::int64_t kBootupTimeoutMs = 15000;

std::chrono::milliseconds delayOfRound(int round) {
    return std::chrono::milliseconds(50 + round * 250 / (kRounds - 1));
}

// A device of `profile` that boots into its bootloader (the QRNC2 PoE with no flashed
// application) where the profile boots its firmware itself; a gate profile keeps its gate.
tavk::emulator::DeviceOptions restartingDevice(const std::string& profile) {
    auto options = Watched::optionsFor(profile);
    if (options.profile.state == ZIP_RAIL_BOOTED) options.profile.state = ZIP_RAIL_BOOTLOADER;
    return options;
}

// Restarts the device once, `delay` after the first search it answers once armed.
class RestartAfterSearch {
public:
    explicit RestartAfterSearch(tavk::emulator::EmulatedDevice& device) : device(device) {
        device.setSearchListener([this] { onSearch(); });
    }
    ~RestartAfterSearch() {
        device.setSearchListener({});
        join();
    }
    // `onRestart` runs on the restarting thread right after the device went away.
    void arm(std::chrono::milliseconds delay, std::function<void()> onRestart = {}) {
        join();
        std::lock_guard<std::mutex> lock(mutex);
        armedDelay = delay;
        restarted = std::move(onRestart);
        done = false;
    }
    bool fired() const { return done.load(); }
    // Waits until a restart begun has ended.
    void join() {
        std::thread finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = std::move(restarter);
        }
        if (finished.joinable()) finished.join();
    }

private:
    void onSearch() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!armedDelay) return;
        const auto delay = *armedDelay;
        armedDelay.reset();
        restarter = std::thread([this, delay, after = restarted] {
            std::this_thread::sleep_for(delay);  // the fault's moment, not a wait for an event
            device.goAway(kSilentMs);
            if (after) after();
            done = true;
        });
    }
    tavk::emulator::EmulatedDevice& device;
    std::mutex mutex;
    std::optional<std::chrono::milliseconds> armedDelay;
    std::function<void()> restarted;
    std::thread restarter;
    std::atomic<bool> done{false};
};

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Whether the session's device answers a call; `error` tells why not.
bool answers(tavk::Device& device, std::string& error) {
    try {
        return !device.getConnectedCameraFeatures().empty();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Lost and back again and again, with two attempts per loss: each loss's start-up meets a restart.
TARVIK_JSON_SCENARIO(RestartDuringReconnectionStartup) {
    Watched watched(restartingDevice(params.at("profile").get<std::string>()), 2);
    RestartAfterSearch restart(*watched.emulated);
    json rounds = json::array();
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<std::size_t> entriesAtRestart{0};
        std::atomic<std::int64_t> restartedAt{0};
        const auto failedBefore = count(watched.logText(), "Reconnection attempt failed");
        // Lost: the first search the device answers again begins the reconnection's start-up.
        watched.emulated->goAway(kSilentMs);
        restart.arm(delayOfRound(round), [&] {
            entriesAtRestart = watched.recorder.all().size();
            restartedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        });
        const auto connectedAfterRestart = [&] {
            if (!restart.fired()) return false;
            const auto entries = watched.recorder.all();
            for (std::size_t i = entriesAtRestart; i < entries.size(); ++i)
                if (entries[i] == "state:CONNECTED") return true;
            return false;
        };
        const bool back =
            eventually([&] { return connectedAfterRestart() || watched.recorder.count("state:CLOSED"); }, 60000ms) &&
            connectedAfterRestart();
        const auto backMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch() -
                                std::chrono::steady_clock::duration(restartedAt.load()))
                                .count();
        std::string error;
        const bool works = back && answers(*watched.device, error);
        rounds.push_back({{"delayMs", delayOfRound(round).count()},
                          {"back", works},
                          {"error", error},
                          {"msAfterRestart", backMs},
                          {"attemptsFailed", count(watched.logText(), "Reconnection attempt failed") - failedBefore}});
        restart.join();
        if (!works) break;
    }
    auto answer = watched.result();
    answer["rounds"] = rounds;
    return answer;
}

// A new session each round on a device in its bootloader; a constructor that throws is followed
// by the application's second one.
TARVIK_JSON_SCENARIO(RestartDuringConstructorStartup) {
    sessiontest::quietServices();
    json rounds = json::array();
    for (int round = 0; round < kRounds; ++round) {
        tavk::emulator::EmulatedDevice emulated(restartingDevice(params.at("profile").get<std::string>()));
        RestartAfterSearch restart(emulated);
        restart.arm(delayOfRound(round));
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<tavk::Device> device;
        std::string firstError;
        std::int64_t firstMs = 0;
        for (int attempt = 0; attempt < 2 && !device; ++attempt) {
            try {
                device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
            } catch (const std::exception& e) {
                if (attempt == 0) {
                    firstError = e.what();
                    firstMs = msSince(start);
                }
            }
        }
        std::string error;
        const bool works = device && answers(*device, error);
        rounds.push_back({{"delayMs", delayOfRound(round).count()},
                          {"back", works},
                          {"error", error},
                          {"restarted", restart.fired()},
                          {"ms", msSince(start)},
                          {"firstError", firstError},
                          {"firstMs", firstMs}});
        device.reset();
        if (!works) break;
    }
    return json{{"rounds", rounds}};
}

struct Family {
    const char* profile;
};
// ctest and gtest listings name the family, not its bytes.
void PrintTo(const Family& family, std::ostream* os) { *os << family.profile; }

class RestartDuringStartup : public ::testing::TestWithParam<Family> {};

// Every round back before a boot-up time-out could have run out, and the restarts did meet
// start-ups (`cut` says of a round whether its first start-up failed).
void expectAllBack(const json& result, const char* msName, const std::function<bool(const json&)>& cut) {
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(result["rounds"].size(), static_cast<std::size_t>(kRounds)) << result;
    int cutRounds = 0;
    for (const auto& round : result["rounds"]) {
        EXPECT_TRUE(round["back"].get<bool>()) << round << "\n" << result.value("log", "");
        EXPECT_LT(round[msName].get<std::int64_t>(), kBootupTimeoutMs)
            << "a start-up waited out the boot-up time-out: " << round;
        cutRounds += cut(round);
    }
    EXPECT_GT(cutRounds, 0) << "no restart met a start-up: " << result["rounds"];
    std::printf("rounds (start-up cut short in %d of %d): %s\n", cutRounds, kRounds, result["rounds"].dump().c_str());
}

TEST_P(RestartDuringStartup, InAReconnectionEveryRoundIsBack) {
    const auto result = inChild("RestartDuringReconnectionStartup", {{"TARVIK_RECONNECT_TIMEOUT", "10000"}},
                                {{"profile", GetParam().profile}}, std::chrono::seconds(600));
    expectAllBack(result, "msAfterRestart", [](const json& round) { return round["attemptsFailed"] > 0; });
}

TEST_P(RestartDuringStartup, InTheConstructorEveryRoundIsBack) {
    const auto result =
        inChild("RestartDuringConstructorStartup", {}, {{"profile", GetParam().profile}}, std::chrono::seconds(600));
    expectAllBack(result, "ms", [](const json& round) { return !round["firstError"].get<std::string>().empty(); });
}

INSTANTIATE_TEST_SUITE_P(Families, RestartDuringStartup, ::testing::Values(Family{"qrnc2-poe"}), [](const auto& info) {
    std::string name = info.param.profile;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
