#pragma once
// Shared state of the firmware personality and one served link.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

namespace tavk::emulator {

/// The streams and threads of one link the firmware serves.
struct FirmwareLink {
    FirmwareLink(Firmware::Impl& firmware, int linkId);
    ~FirmwareLink();

    /// The device-side id of a stream the host has opened, ready for device writes of up to
    /// `writeSize` bytes; INVALID_STREAM_ID when it does not appear in time or the link ends.
    streamId_t stream(const std::string& name, int writeSize, int timeoutMs);
    bool write(const std::string& name, const std::vector<std::uint8_t>& bytes, int timeoutMs);
    std::optional<TimesyncSample> probe(int timeoutMs);
    void scheduleTimesync(std::int64_t periodMs, int samples);
    /// Whether the link library still has this link.
    static bool present(int linkId);

    Firmware::Impl& firmware;
    const int linkId;
    std::atomic<bool> stop{false};

private:
    void serveRpc();
    void watchWatchdog();
    void runTimesync();
    void announceLog();
    bool stopped() const;

    std::mutex streamMutex;
    std::map<std::string, streamId_t> streams;
    std::mutex timesyncMutex;  // one probe at a time on "__timesync"
    std::mutex scheduleMutex;
    std::condition_variable scheduleChanged;
    std::int64_t timesyncPeriodMs = 0;
    int timesyncSamples = 0;
    std::thread rpcThread;
    std::thread watchdogThread;
    std::thread timesyncThread;
    std::thread logThread;
};

struct Firmware::Impl {
    Firmware* owner = nullptr;
    nlohmann::json profile;
    std::function<void(int)> dropLink;
    std::mutex rebootMutex;
    std::function<void()> reboot;
    std::function<void(int, bool)> watchdogExpired;  // under rebootMutex

    mutable std::mutex mutex;
    mutable std::condition_variable callArrived;
    std::map<std::string, CallHandler> handlers;
    std::map<std::uint64_t, std::string> names;
    std::vector<RecordedCall> calls;
    std::map<std::string, CallFault> faults;
    nlohmann::json settings = nlohmann::json::object();
    std::vector<std::chrono::steady_clock::time_point> watchdog;
    std::vector<TimesyncSample> timesync;
    std::atomic<int> watchdogExpiryMs{0};
    std::atomic<int> logLevel{static_cast<int>(LogLevel::WARN)};
    std::map<std::int64_t, int> nodeLogLevels;  // under mutex
    std::atomic<std::size_t> logPackets{0};

    std::unique_ptr<PipelineRuntime> pipeline;

    std::mutex linksMutex;
    std::vector<std::shared_ptr<FirmwareLink>> links;

    /// The answer bytes to one request (empty optional: send nothing).
    std::optional<std::vector<std::uint8_t>> dispatch(FirmwareLink& link, const std::vector<std::uint8_t>& request);
    std::shared_ptr<FirmwareLink> latestLink();
};

}  // namespace tavk::emulator
