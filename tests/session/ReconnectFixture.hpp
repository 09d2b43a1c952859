#pragma once
// A device session on an emulated device, with every device-state change and reconnection step
// recorded. The session's settings (TARVIK_RECONNECT_TIMEOUT, TARVIK_WATCHDOG) are read once per
// process, so each scenario runs in a fresh process of the test program: the test process itself
// never starts the library.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "device/session/DeviceBaseImpl.hpp"
#include "session/SessionFixture.hpp"
#include "support/ChildProcess.hpp"
#include "support/TextSink.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"

namespace reconnecttest {

using namespace std::chrono_literals;

inline const char* stateName(tavk::DeviceState state) {
    switch (state) {
        case tavk::DeviceState::CONNECTED: return "CONNECTED";
        case tavk::DeviceState::DISCONNECTED: return "DISCONNECTED";
        case tavk::DeviceState::RECONNECTING: return "RECONNECTING";
        case tavk::DeviceState::CLOSED: return "CLOSED";
    }
    return "?";
}

inline const char* statusName(tavk::DeviceBase::ReconnectionStatus status) {
    switch (status) {
        case tavk::DeviceBase::ReconnectionStatus::RECONNECTED: return "RECONNECTED";
        case tavk::DeviceBase::ReconnectionStatus::RECONNECTING: return "RECONNECTING";
        case tavk::DeviceBase::ReconnectionStatus::RECONNECT_FAILED: return "RECONNECT_FAILED";
    }
    return "?";
}

// Milliseconds since `start` on the monotonic clock.
inline std::int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 60000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

/// Both callbacks in one sequence: device states as "state:NAME", steps as "step:NAME".
class Recorder {
public:
    void add(std::string entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    std::size_t count(const std::string& entry) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& e : entries) n += e == entry;
        return n;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

/// The session's log as text, readable while session threads still write to it.
using testsupport::TextSink;

/// One emulated device and a session on it inside the child, watched by a running pipeline
/// without nodes (so it hears every state) and by the reconnection callback. `fromSearch`: the
/// session is opened with the device info a search returned (state and protocol known), as an
/// application that lists its devices first does.
struct Watched {
    explicit Watched(int attempts = 1, bool freezable = false, const std::string& profile = "qrnc2-poe",
                     bool fromSearch = false)
        : Watched(optionsFor(profile, freezable), attempts, fromSearch) {}
    Watched(const tavk::emulator::DeviceOptions& options, int attempts, bool fromSearch = false) {
        sessiontest::quietServices();
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
        tavk::DeviceInfo info(emulated->address());
        if (fromSearch) {
            deviceDesc_t found{};
            if (tavk::ZiprailConnection::findFirstSuitableDevice(info, found) == ZIP_RAIL_SUCCESS)
                info = tavk::DeviceInfo(found);
        }
        openedWith = info;
        device = std::make_shared<tavk::Device>(info);
        device->getImpl().sinks->add_sink(log);
        device->getImpl().sessionLogger->set_level(spdlog::level::info);
        device->setMaxReconnectionAttempts(attempts, [this](tavk::DeviceBase::ReconnectionStatus status) {
            recorder.add(std::string("step:") + statusName(status));
        });
        pipeline = std::make_unique<tavk::Pipeline>(device);
        pipeline->setDeviceStateCallback([this](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
            recorder.add(std::string("state:") + stateName(state));
        });
        pipeline->start();
    }
    ~Watched() {
        pipeline.reset();
        device.reset();
        emulated.reset();
    }
    static tavk::emulator::DeviceOptions optionsFor(const std::string& profile, bool freezable = false) {
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load(profile);
        options.freezable = freezable;
        return options;
    }
    bool waitFor(const std::string& entry, std::size_t times = 1, std::chrono::milliseconds timeout = 60000ms) {
        return eventually([&] { return recorder.count(entry) >= times; }, timeout);
    }
    std::string logText() const { return log->text(); }
    nlohmann::json result() const { return nlohmann::json{{"sequence", recorder.all()}, {"log", logText()}}; }

    std::shared_ptr<TextSink> log = std::make_shared<TextSink>();
    Recorder recorder;
    tavk::DeviceInfo openedWith;
    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
    std::shared_ptr<tavk::Device> device;
    std::unique_ptr<tavk::Pipeline> pipeline;
};

/// Runs the scenario `name` (a `TARVIK_JSON_SCENARIO`) in a fresh process with the given
/// settings and returns its answer (null on failure).
inline nlohmann::json inChild(const std::string& name, const testsupport::Settings& settings,
                              const nlohmann::json& params = nullptr,
                              std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
    const auto out = testsupport::runScenario(name, settings, params, timeout);
    if (!out) return nullptr;
    return nlohmann::json::parse(*out, nullptr, false);
}

}  // namespace reconnecttest
