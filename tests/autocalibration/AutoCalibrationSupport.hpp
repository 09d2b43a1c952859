#pragma once
// An emulated device for the AutoCalibration node's tests (a profile with firmware overrides),
// and the node's seams replaced by recording ones: telemetry events and aggregates kept, the
// clock and the pause between cycles under the test's control, a short bound for answers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calibration/AutoCalibrationImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

namespace tavk::test {

using namespace std::chrono_literals;

/// One emulated device and a session on it; `firmware` keys replace the profile's.
struct AutoCalibrationDevice {
    explicit AutoCalibrationDevice(const std::string& profile = "qrnc2-calibration",
                                   const nlohmann::json& firmware = nlohmann::json::object()) {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(profile);
        auto merged = nlohmann::json::parse(options.profile.firmwareJson);
        merged.update(firmware);
        options.profile.firmwareJson = merged.dump();
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    }
    ~AutoCalibrationDevice() {
        device.reset();
        emulated.reset();
    }
    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

/// The node's seams for one test; the defaults come back when it goes.
struct RecordingSeams {
    struct Event {
        std::string name;
        nlohmann::json properties;
    };

    std::mutex mutex;
    std::vector<std::function<void(nlohmann::json&)>> aggregates;
    std::vector<std::uint64_t> removed;
    std::vector<Event> events;
    bool telemetryOn = true;
    /// Time points the clock hands out in turn before it follows the steady clock again.
    std::deque<std::chrono::steady_clock::time_point> scriptedTimes;
    /// Called at each one-second step of a pause; set it before the node runs.
    std::function<void()> onPause = [] {};
    std::atomic<int> pauses{0};

    explicit RecordingSeams(std::chrono::milliseconds answerWait = 20s) {
        auto& seams = node::autoCalibrationSeams();
        seams.telemetryEnabled = [this] { return telemetryOn; };
        seams.addAggregateMetrics = [this](std::function<void(nlohmann::json&)> callback) {
            std::lock_guard<std::mutex> lock(mutex);
            aggregates.push_back(std::move(callback));
            return static_cast<std::uint64_t>(aggregates.size());
        };
        seams.removeAggregateMetrics = [this](std::uint64_t id) {
            std::lock_guard<std::mutex> lock(mutex);
            removed.push_back(id);
        };
        seams.event = [this](const DeviceBase&, const std::string& name, nlohmann::json properties) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back({name, std::move(properties)});
            changed.notify_all();
        };
        seams.now = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            if (scriptedTimes.empty()) return std::chrono::steady_clock::now();
            const auto next = scriptedTimes.front();
            scriptedTimes.pop_front();
            return next;
        };
        seams.pauseStep = [this](std::chrono::seconds) {
            ++pauses;
            onPause();
        };
        seams.answerWait = answerWait;
    }
    ~RecordingSeams() { node::resetAutoCalibrationSeams(); }

    /// The properties of a "tarvik_ping" built from every registered aggregate.
    nlohmann::json ping() {
        std::vector<std::function<void(nlohmann::json&)>> callbacks;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callbacks = aggregates;
        }
        nlohmann::json properties = nlohmann::json::object();
        for (const auto& callback : callbacks) callback(properties);
        return properties;
    }
    std::vector<Event> eventsNamed(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> found;
        for (const auto& event : events)
            if (event.name == name) found.push_back(event);
        return found;
    }
    /// Waits until `n` events of that name were sent.
    bool waitForEvents(const std::string& name, std::size_t n, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            std::size_t count = 0;
            for (const auto& event : events) count += event.name == name ? 1 : 0;
            return count >= n;
        });
    }

private:
    std::condition_variable changed;
};

}  // namespace tavk::test
