// One link served by the firmware: the call server on "__rpc_main", the watchdog listener on
// "__watchdog", time-sync probes on "__timesync" and device writes on the other streams.
#include <cstring>
#include <optional>
#include <thread>

#include "LinkSockets.hpp"
#include "firmware/FirmwareImpl.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRpcWriteSize = 5 * 1024 * 1024;
constexpr int kDeviceWriteSize = 1024 * 1024;  // "__log", "__telemetry" and the other device writes
constexpr int kPollMs = 20;

}  // namespace

bool FirmwareLink::present(int linkId) {
    return linkPresent(linkId);
}

FirmwareLink::FirmwareLink(Firmware::Impl& firmware, int linkId) : firmware(firmware), linkId(linkId) {
    rpcThread = std::thread([this] { serveRpc(); });
    watchdogThread = std::thread([this] { watchWatchdog(); });
    timesyncThread = std::thread([this] { runTimesync(); });
    logThread = std::thread([this] { announceLog(); });
}

FirmwareLink::~FirmwareLink() {
    stop = true;
    scheduleChanged.notify_all();
    rpcThread.join();
    watchdogThread.join();
    timesyncThread.join();
    logThread.join();
}

bool FirmwareLink::stopped() const {
    return stop || !present(linkId);
}

streamId_t FirmwareLink::stream(const std::string& name, int writeSize, int timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        const auto known = streams.find(name);
        if (known != streams.end()) return known->second;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    streamId_t id = INVALID_STREAM_ID;
    while (id == INVALID_STREAM_ID && !stopped() && (timeoutMs < 0 || Clock::now() < deadline)) {
        id = waitForHostStream(linkId, name, kPollMs);
    }
    if (id == INVALID_STREAM_ID) return id;
    if (writeSize > 0) id = ZiprailOpenStream(static_cast<linkId_t>(linkId), name.c_str(), writeSize);
    if (id == INVALID_STREAM_ID) return id;
    std::lock_guard<std::mutex> lock(streamMutex);
    streams[name] = id;
    return id;
}

bool FirmwareLink::write(const std::string& name, const std::vector<std::uint8_t>& bytes, int timeoutMs) {
    const streamId_t id = stream(name, kDeviceWriteSize, timeoutMs);
    // A link that has ended (the host reset the device) takes no more writes.
    if (id == INVALID_STREAM_ID || stopped()) return false;
    return ZiprailWriteData(id, bytes.data(), static_cast<int32_t>(bytes.size())) == ZIP_RAIL_SUCCESS;
}

void FirmwareLink::serveRpc() {
    const streamId_t id = stream("__rpc_main", kRpcWriteSize, -1);
    if (id == INVALID_STREAM_ID) return;
    // The answer's write keeps reading the link into the next request's read (below): a way out
    // of the loop between the two lets that reading go.
    struct LetReadingGo {
        ~LetReadingGo() { ZiprailLetKeptReadingGo(); }
    } letGo;
    while (!stop) {
        // A moved read: released before the call runs, since a call may end the link (a crash,
        // a dropped link), and the link frees a packet still lent when it ends, unordered with
        // the reads made of it. Its wait reads the link itself, so a request wakes this thread
        // alone, and it keeps reading through the release.
        streamPacketDesc_t packet{};
        ZiprailError_t rc = ZIP_RAIL_ERROR;
        {
            const LinkRead read(linkId);
            if (!read.allowed()) return;
            rc = ZiprailReadMoveDataWithTimeout(id, &packet, kPollMs);
        }
        if (rc == ZIP_RAIL_TIMEOUT && present(linkId)) continue;
        if (rc != ZIP_RAIL_SUCCESS) return;
        std::vector<std::uint8_t> request(packet.data, packet.data + packet.length);
        ZiprailFreeMovedPacket(packet.data, packet.length);
        const auto answer = firmware.dispatch(*this, request);
        if (!answer) continue;
        // The next request's read follows at once, and lets the reading go however it ends: the
        // host's release of this answer and its next request are read by this thread then, not
        // by the link's reader thread, which would hand the request over.
        if (ZiprailWriteDataKeepingReading(id, answer->data(), static_cast<int32_t>(answer->size())) !=
            ZIP_RAIL_SUCCESS)
            return;
    }
}

void FirmwareLink::watchWatchdog() {
    const streamId_t id = stream("__watchdog", 0, -1);
    if (id == INVALID_STREAM_ID) return;
    const auto opened = Clock::now();
    std::optional<Clock::time_point> last;  // armed by the host's first packet
    auto expired = [&] {
        const int expiry = firmware.watchdogExpiryMs;
        return expiry > 0 && last && Clock::now() - *last > std::chrono::milliseconds(expiry);
    };
    auto handler = [&] {
        std::lock_guard<std::mutex> lock(firmware.rebootMutex);
        return firmware.watchdogExpired;
    };
    while (!stop) {
        // Moved out of the link (read and released at once): a packet still in the link's table
        // is freed under its reader when the host goes away.
        streamPacketDesc_t packet{};
        ZiprailError_t rc = ZIP_RAIL_ERROR;
        {
            const LinkRead read(linkId);
            if (!read.allowed()) return;
            rc = ZiprailReadMoveDataWithTimeout(id, &packet, kPollMs);
        }
        if (rc == ZIP_RAIL_SUCCESS) {
            last = Clock::now();
            ZiprailFreeMovedPacket(packet.data, packet.length);
            std::lock_guard<std::mutex> lock(firmware.mutex);
            firmware.watchdog.push_back(*last);
            continue;
        }
        if (rc != ZIP_RAIL_TIMEOUT || !present(linkId)) break;
        if (expired()) {
            // The device's watchdog fired: it drops the host as a rebooting device would, or
            // does what the device running this firmware does then.
            if (const auto expiredHandler = handler()) {
                expiredHandler(linkId, false);
            } else if (firmware.dropLink) {
                firmware.dropLink(linkId);
            }
            return;
        }
    }
    // A host gone without a word (killed, its cable cut) sends no more packets either: the
    // watchdog still runs out, unless this link is let go first (a new link, the device's end).
    // A host gone before its first packet was read had opened the stream to send it.
    const auto expiredHandler = handler();
    if (!expiredHandler) return;
    if (!last) last = opened;
    while (!stop && !expired()) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (!stop) expiredHandler(linkId, true);
}

// The device's side of "__log" is announced once the host's is there, not with the first line:
// a line that comes as the session ends (a camera's report of a frame it could not send once the
// host stopped reading) would otherwise open the stream while the host resets the device, and
// that open fails with the link's end.
void FirmwareLink::announceLog() {
    stream("__log", kDeviceWriteSize, -1);
}

std::optional<TimesyncSample> FirmwareLink::probe(int timeoutMs) {
    std::lock_guard<std::mutex> lock(timesyncMutex);
    const streamId_t id = stream("__timesync", 128, timeoutMs);
    if (id == INVALID_STREAM_ID || stopped()) return std::nullopt;
    TimesyncSample sample;
    sample.sent = Clock::now();
    const std::uint8_t probeBytes[8] = {};
    if (ZiprailWriteData(id, probeBytes, sizeof probeBytes) != ZIP_RAIL_SUCCESS) return std::nullopt;
    // Moved out, so the reply stays this thread's while the host may close the link.
    // Waited for in short reads, so a reset finds no read of this thread left in the link.
    streamPacketDesc_t packet{};
    const auto deadline = sample.sent + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        ZiprailError_t rc = ZIP_RAIL_ERROR;
        {
            const LinkRead read(linkId);
            if (!read.allowed()) return std::nullopt;
            rc = ZiprailReadMoveDataWithTimeout(id, &packet, kPollMs);
        }
        if (rc == ZIP_RAIL_SUCCESS) break;
        if (rc != ZIP_RAIL_TIMEOUT || stopped() || Clock::now() >= deadline) return std::nullopt;
    }
    sample.replySize = packet.length;
    if (packet.length >= 16) {
        std::uint64_t sec = 0, nsec = 0;
        for (int i = 0; i < 8; ++i) {
            sec |= static_cast<std::uint64_t>(packet.data[i]) << (8 * i);
            nsec |= static_cast<std::uint64_t>(packet.data[8 + i]) << (8 * i);
        }
        sample.replySec = static_cast<std::int64_t>(sec);
        sample.replyNsec = static_cast<std::int64_t>(nsec);
    }
    ZiprailFreeMovedPacket(packet.data, packet.length);
    std::lock_guard<std::mutex> records(firmware.mutex);
    firmware.timesync.push_back(sample);
    return sample;
}

void FirmwareLink::scheduleTimesync(std::int64_t periodMs, int samples) {
    {
        std::lock_guard<std::mutex> lock(scheduleMutex);
        timesyncPeriodMs = periodMs;
        timesyncSamples = samples;
    }
    scheduleChanged.notify_all();
}

void FirmwareLink::runTimesync() {
    std::unique_lock<std::mutex> lock(scheduleMutex);
    while (!stop) {
        scheduleChanged.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return stop || timesyncSamples > 0; });
        if (stop || !present(linkId)) return;
        if (timesyncSamples <= 0) continue;
        // A burst of samples, then the period's pause (a new schedule ends the pause).
        const int samples = timesyncSamples;
        const auto period = std::chrono::milliseconds(std::max<std::int64_t>(timesyncPeriodMs, 10));
        lock.unlock();
        for (int i = 0; i < samples && !stop; ++i) {
            if (!probe(1000)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        lock.lock();
        const auto until = Clock::now() + period;
        const auto scheduled = std::make_pair(timesyncPeriodMs, timesyncSamples);
        scheduleChanged.wait_until(lock, until, [&] {
            return stop || std::make_pair(timesyncPeriodMs, timesyncSamples) != scheduled;
        });
    }
}

}  // namespace tavk::emulator
