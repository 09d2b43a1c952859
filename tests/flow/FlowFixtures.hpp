#pragma once
// Shared pieces of the sync, demux, benchmark and host-node tests: nodes whose log lines a test
// can read (support/NodeLog.hpp), timed buffers, an emulated device, and the device's log records.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/NodeLog.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

namespace flowtest {

using namespace std::chrono_literals;
using testsupport::Logged;

inline std::size_t occurrences(const std::string& all, const std::string& text) {
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

/// A buffer stamped `ms` milliseconds after the clocks' epoch on its host and device clocks.
inline std::shared_ptr<tavk::Buffer> timed(double ms, std::int64_t sequence = 0) {
    auto buffer = std::make_shared<tavk::Buffer>();
    const tavk::Buffer::SteadyTime time(std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6 + 0.5)));
    buffer->setTimestamp(time);
    buffer->setTimestampDevice(time);
    buffer->setSequenceNum(sequence);
    return buffer;
}

inline double hostMs(const tavk::Buffer& buffer) {
    return static_cast<double>(buffer.Buffer::getTimestamp().time_since_epoch().count()) / 1e6;
}

/// One emulated device and a session on it.
struct EmulatedSession {
    /// An empty `deviceId` keeps the profile's.
    explicit EmulatedSession(const std::string& profile = "qrnc4-poe", const std::string& deviceId = "") {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load(profile);
        if (!deviceId.empty()) options.profile.deviceId = deviceId;
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
        device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated->address()));
    }
    ~EmulatedSession() {
        device.reset();
        emulated.reset();
    }
    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
    std::shared_ptr<tavk::Device> device;
};

/// The log records a device sends while it lives.
class DeviceLog {
public:
    explicit DeviceLog(std::shared_ptr<tavk::Device> device) : device(std::move(device)) {
        id = this->device->addLogCallback([this](tavk::LogMessage m) {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(std::move(m));
        });
    }
    ~DeviceLog() { device->removeLogCallback(id); }
    std::size_t count(const std::string& text, tavk::LogLevel level) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& r : records)
            if (r.level == level) n += occurrences(r.payload, text);
        return n;
    }
    /// The first record holding `text`.
    std::optional<tavk::LogMessage> find(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& r : records)
            if (r.payload.find(text) != std::string::npos) return r;
        return std::nullopt;
    }
    bool waitFor(const std::string& text, tavk::LogLevel level, std::size_t n = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (count(text, level) < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    std::shared_ptr<tavk::Device> device;
    int id = -1;
    mutable std::mutex mutex;
    std::vector<tavk::LogMessage> records;
};

}  // namespace flowtest
