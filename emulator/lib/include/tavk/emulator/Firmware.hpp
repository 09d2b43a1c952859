#pragma once
// The booted-firmware personality of an emulated device: the device calls on "__rpc_main"
// (dispatched by the id of the call's name), the session streams "__watchdog", "__timesync",
// "__log" and "__telemetry", recordings of what the host sent, and fault switches.
//
// Handlers are registered by call name; a handler gets the call's argument array and returns
// the answer's value (index 3 of the answer), in the shape the host expects for that call.
// Calls without a handler are answered with a failure status and an error text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/common/LogMessage.hpp"

namespace tavk::emulator {

/// One device call as the emulator received it.
struct RecordedCall {
    std::string name;  // empty for an id no handler knows
    std::uint64_t id = 0;
    nlohmann::json arguments;
    std::vector<std::uint8_t> request;  // the packet's bytes
    std::chrono::steady_clock::time_point time;
};

/// What the emulator does instead of (or besides) answering a call normally.
struct CallFault {
    enum class Garbage { None, NotArray, Truncated, Bin };
    int delayMs = 0;        // answer this much later (a late answer once past the host's time-out)
    bool refuse = false;    // the device's verdict is false with refuseText (status failure for bare values)
    std::string refuseText = "refused by the emulated device";
    Garbage garbage = Garbage::None;
    bool silence = false;   // never answer
    bool dropLink = false;  // drop the link instead of answering
    int times = -1;         // how many calls it applies to; -1: every call
};

/// One probe on "__timesync" and the host's reply.
struct TimesyncSample {
    std::chrono::steady_clock::time_point sent;
    std::int64_t replySec = 0;
    std::int64_t replyNsec = 0;
    std::size_t replySize = 0;
};

class Firmware;
class PipelineRuntime;

/// What a handler may use besides its arguments.
struct CallContext {
    Firmware& firmware;
    int linkId;
    /// The profile's "firmware" object (empty object when the profile has none).
    const nlohmann::json& profile;
};

using CallHandler = std::function<nlohmann::json(const nlohmann::json& arguments, CallContext& context)>;

/// The value shapes most calls answer with.
nlohmann::json ok();                           // [true, ""]
nlohmann::json ok(const nlohmann::json& value);  // [true, "", value]

class Firmware {
public:
    /// `profile` is the profile's "firmware" object; `dropLink` ends one link as a vanished peer.
    Firmware(nlohmann::json profile, std::function<void(int)> dropLink);
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    /// Serves a newly attached link (called by the device for every link while booted).
    void attach(int linkId);
    /// Stops serving every link (their threads are joined).
    void detachAll();

    // ---- Handlers ----

    /// Replaces (or adds) the handler of a call.
    void setHandler(const std::string& name, CallHandler handler);
    /// Runs the handler of another call as part of this one (a fault that ends like that call).
    nlohmann::json invoke(const std::string& name, const nlohmann::json& arguments, CallContext& context);
    /// The name of a call id, when a handler for it exists.
    std::optional<std::string> nameOf(std::uint64_t id) const;

    // ---- Recordings ----

    std::vector<RecordedCall> calls() const;
    /// The calls with this name, in order of arrival.
    std::vector<RecordedCall> calls(const std::string& name) const;
    void clearCalls();
    /// Waits until a call of this name arrived; false after the time-out.
    bool waitForCall(const std::string& name, int timeoutMs) const;
    std::vector<std::chrono::steady_clock::time_point> watchdogPackets() const;
    std::vector<TimesyncSample> timesyncSamples() const;

    // ---- Fault switches ----

    /// A fault for one call name; "*" applies to every call without a fault of its own.
    void setFault(const std::string& name, CallFault fault);
    void clearFaults();
    /// How the device restarts (set by the device running this firmware; none: it does not).
    void setRebootHandler(std::function<void()> reboot);
    /// What the device does when a link's watchdog expires (called on that link's thread;
    /// none: the link is dropped). `linkGone`: the host's end had gone before (its id may be
    /// another link's by then); the watchdog of such a link runs out unless a new link attaches.
    void setWatchdogHandler(std::function<void(int linkId, bool linkGone)> expired);
    /// A firmware crash: drops the link as a dying device would and restarts the device. The
    /// crash reports stay with the firmware until the host clears them; camera features a host
    /// installed ("overrideCameraFeatures") are forgotten.
    void crash(int linkId);

    /// Drops a link whose watchdog packets stop for this long, counted from the first (0: never;
    /// the profile's "watchdogExpiryMs", 4000 ms by default).
    void setWatchdogExpiry(int milliseconds);

    // ---- Device-initiated streams (on the most recently attached link) ----

    /// Writes one packet on "__log" as given (any bytes, records of any level); false when no
    /// link serves it within the time-out.
    bool sendLogPacket(const std::vector<std::uint8_t>& packet, int timeoutMs = 2000);
    /// Sends the records at or above the device's log level in one "__log" packet; true when
    /// none is left to send or the packet went out.
    /// `linkId` >= 0: on that link (a pipeline's node logs to the session that sent it), else
    /// on the most recently attached one.
    bool sendLog(const std::vector<LogMessage>& records, int timeoutMs = 2000, int linkId = -1);
    /// Whether a record of this level is sent at the device's current log level.
    bool logs(LogLevel level) const;
    /// Whether a record of this level from this pipeline node is sent: at the node's own level
    /// once the host set one ("setNodeLogLevel"), else at the device's.
    bool logsFrom(std::int64_t nodeId, LogLevel level) const;
    /// The node's own log level, as "setNodeLogLevel" sets it.
    void setNodeLogLevel(std::int64_t nodeId, LogLevel level);
    /// Packets written on "__log" so far.
    std::size_t logPacketsSent() const;
    /// Writes one JSON packet on "__telemetry".
    bool sendTelemetry(const nlohmann::json& event, int timeoutMs = 2000);
    /// Writes these bytes as one packet on "__telemetry" (any bytes, JSON or not).
    bool sendTelemetryPacket(const std::vector<std::uint8_t>& packet, int timeoutMs = 2000);
    /// Sends one probe on "__timesync" and waits for the host's reply.
    std::optional<TimesyncSample> probeTimesync(int timeoutMs = 2000);

    /// Sets the time-sync schedule of a link: `samples` probes, then a pause of `periodMs`.
    void scheduleTimesync(int linkId, std::int64_t periodMs, int samples);

    // ---- State that calls change ----

    /// The device's pipeline runtime (schema, assets and running emulated nodes).
    PipelineRuntime& pipeline();

    /// The device's log level: records below it are not sent (OFF: none is). It is WARN until a
    /// host sets it ("setLogLevel") and after a crash restarts the firmware.
    LogLevel logLevel() const;
    void setLogLevel(LogLevel level);

    /// Values stored by setter calls ("setSystemInformationLoggingRate" -> its rate and so on).
    nlohmann::json settings() const;
    /// One stored value, or `fallback` when none is set: what a per-packet check asks, without
    /// copying every setting.
    nlohmann::json setting(const std::string& key, nlohmann::json fallback) const;
    void setSetting(const std::string& key, nlohmann::json value);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

/// The "__log" packet of these records in the device's wire form.
std::vector<std::uint8_t> encodeLogPacket(const std::vector<LogMessage>& records);

/// Adds the emulator's standard call handlers (one function per group of calls).
void addSessionCalls(Firmware& firmware);
void addQueryCalls(Firmware& firmware);
void addSettingsCalls(Firmware& firmware);
void addEepromCalls(Firmware& firmware);
void addPipelineCalls(Firmware& firmware);
void addCrashCalls(Firmware& firmware);
void addIrDriverCalls(Firmware& firmware);

}  // namespace tavk::emulator
