#include <nlohmann/json.hpp>

#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/threads/SessionThreads.hpp"
#include "link/ZiprailReadingRole.hpp"
#include "tavk/serialization/Wire.hpp"

namespace tavk::session {
namespace {

constexpr std::uint8_t kNopArray = 0xBA;

// Prints and delivers one packet's records. A record that cannot be decoded drops the packet.
void deliver(DeviceBase::Impl& s, const std::vector<std::uint8_t>& packet, std::vector<LogMessage>& records) {
    try {
        if (packet.empty() || packet.front() != kNopArray) throw std::runtime_error("Unexpected Encoding Type");
        records.clear();
        utility::deserialize<SerializationType::LIBNOP_BYTES>(packet, records);
    } catch (const std::exception& e) {
        s.sessionLogger->error("Exception while parsing or calling callbacks for log message from device: {}",
                               e.what());
        return;
    }
    s.sessionLogger->trace("Log vector decoded, size: {}", records.size());
    for (const auto& record : records) s.sessionLogger->logDeviceMessage(record);
    // Callbacks are called on a copy of the registry, outside its lock: a callback may remove
    // itself or others, and one that throws costs only its own call.
    const auto callbacks = s.logCallbacks.snapshot();
    for (const auto& record : records) {
        for (const auto& callback : callbacks) {
            try {
                callback(record);
            } catch (const std::exception& e) {
                s.sessionLogger->error("Exception while parsing or calling callbacks for log message from device: {}",
                                       e.what());
            } catch (...) {
                s.sessionLogger->error(
                    "Exception while parsing or calling callbacks for log message from device: unknown exception");
            }
        }
    }
}

}  // namespace

void runLogReader(DeviceBase::Impl& s) {
    DispatcherLeaveReadingToOthers(true);  // the device logs now and then
    try {
        ZiprailStream stream(s.currentConnection(), "__log", 128);
        std::vector<std::uint8_t> packet;
        std::vector<LogMessage> records;
        while (s.logReaderRunning) {
            stream.read(packet);
            deliver(s, packet, records);
        }
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Log thread exception caught: {}", e.what());
        if (s.logReaderRunning) noticeLinkFailed(s);
    }
    s.logReaderRunning = false;
}

}  // namespace tavk::session
