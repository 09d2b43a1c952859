#pragma once

#include "utility/InternalApi.hpp"
// The private part of a device session: its link, device calls, threads and flags.
//
// Library code that makes device calls for a session reaches them here:
//     device.getImpl().rpcCallCheckedVoid("setPipelineSchema", schema);
//     auto running = device.getImpl().rpcCallChecked<bool>("isPipelineRunning");

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/dist_sink.h>

#include "device/session/DeviceLogger.hpp"
#include "device/session/LogCallbackRegistry.hpp"
#include "device/session/rpc/RpcArguments.hpp"
#include "device/session/rpc/RpcChannel.hpp"
#include "device/session/rpc/RpcClient.hpp"
#include "device/session/rpc/RpcTimeouts.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/device/ZiprailStream.hpp"
#include "tavk/pipeline/PipelineSchema.hpp"
#include "utility/threads/SharedSlot.hpp"

namespace tavk {

class DeviceGate;
class PipelineImpl;

class TAVK_INTERNAL_API DeviceBase::Impl {
public:
    Impl();

    // ---- Device calls ----

    /// One device call: the header of the answer is checked; the value is left to the caller.
    /// Throws std::system_error "Device already closed or disconnected" (not_connected) when
    /// the session has no client, and the errors of the channel and client otherwise.
    template <class... Args>
    rpc::Result rpcCall(std::string name, const Args&... args) {
        const auto client = rpcClient.load();
        if (!client) {
            throw std::system_error(std::make_error_code(std::errc::not_connected),
                                    "Device already closed or disconnected");
        }
        return client->call(name, rpc::arguments(args...));
    }

    /// A call whose value is [ok, error, T]: returns T, or throws std::runtime_error
    /// "RPC '<name>' failed: <error>".
    template <class T, class... Args>
    T rpcCallChecked(std::string name, const Args&... args) {
        auto result = rpcCall(name, args...);
        return checked<T>(name, result);
    }

    /// As above with a read time-out for this call only (0: none).
    template <class T, class... Args>
    T rpcCallChecked(std::chrono::milliseconds readTimeout, std::string name, const Args&... args) {
        auto result = [&] {
            rpc::ScopedReadTimeout scope(readTimeout);
            return rpcCall(name, args...);
        }();
        return checked<T>(name, result);
    }

    /// A call whose value is [ok, error].
    template <class... Args>
    void rpcCallCheckedVoid(std::string name, const Args&... args) {
        auto result = rpcCall(name, args...);
        checkedVoid(name, result);
    }

    template <class... Args>
    void rpcCallCheckedVoid(std::chrono::milliseconds readTimeout, std::string name, const Args&... args) {
        auto result = [&] {
            rpc::ScopedReadTimeout scope(readTimeout);
            return rpcCall(name, args...);
        }();
        checkedVoid(name, result);
    }

    /// Runs `body` as a session thread (one that close joins).
    template <class F>
    std::thread sessionThread(F body) {
        return std::thread([this, body = std::move(body)]() mutable {
            currentSession() = this;
            body();
        });
    }
    /// Whether the calling thread is one of this session's threads.
    bool onSessionThread() const { return currentSession() == this; }
    /// Joins (or, on themselves, detaches) whatever session threads close could not join.
    void joinRemainingThreads();

    /// Streams a pipeline's asset storage on `streamName` while the device reads it (the call
    /// "readAssetStorageFromZiprail", without a time-out). The writer is joined on every path;
    /// its failure ends the waiting call (the link is closed) and is rethrown.
    void transferAssetStorage(const std::string& streamName, const std::vector<std::uint8_t>& blob);

    /// Opens "__rpc_main" on the connection and publishes a new client over it.
    void startRpc(const std::shared_ptr<ZiprailConnection>& connection);
    /// Releases the stream and the client; later calls fail as on a closed session.
    void stopRpc();

    /// The schema of the last pipeline whose assets reached the device (a crash report
    /// carries it).
    std::optional<PipelineSchema> getLastPipelineSchema() const;
    void setLastPipelineSchema(const PipelineSchema& schema);

    // ---- Host-side logging ----

    LogLevel getLogLevel() const;
    void setLogLevel(LogLevel level);
    void setPattern(const std::string& pattern);

    std::shared_ptr<spdlog::sinks::sink> consoleSink;
    /// The logger's one sink: the console, and whatever else is added (log capture in tests).
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
    std::shared_ptr<DeviceLogger> sessionLogger;

    // ---- Session state ----

    /// The device reports a recording's cameras (holistic replay) instead of its own.
    std::atomic<bool> cameraFeaturesMocked{false};
    /// The recording the cameras were last taken from: a reconnected device has forgotten them
    /// and is told again, also when the recording was given through the pipeline.
    std::mutex mockedRecordingMutex;
    std::filesystem::path mockedRecording;

    /// The link of the running session. A reconnection replaces it on the monitor thread while
    /// closing and the session's threads may read it, so it is read and replaced under its lock.
    std::shared_ptr<ZiprailConnection> currentConnection() const {
        std::lock_guard<std::mutex> lock(connectionMutex);
        return connection;
    }
    void replaceConnection(std::shared_ptr<ZiprailConnection> next) {
        std::lock_guard<std::mutex> lock(connectionMutex);
        connection = std::move(next);
    }
    mutable std::mutex connectionMutex;
    std::shared_ptr<ZiprailConnection> connection;
    /// The gate client of a QRNC3/QRNC4 device that started through its gate; empty otherwise.
    /// A reconnection replaces it on the monitor thread while others may read it.
    utility::SharedSlot<DeviceGate> gate;
    mutable std::mutex deviceInfoMutex;
    DeviceInfo deviceInfo;
    std::optional<Version> bootloaderVersion;
    Config config;
    std::filesystem::path firmwarePath;
    bool crashDumpOnly = false;

    LogCallbackRegistry logCallbacks;

    std::thread watchdogThread;
    std::atomic<bool> watchdogRunning{true};
    std::condition_variable watchdogCondition;
    std::mutex watchdogMutex;
    std::mutex lastWatchdogPingTimeMutex;
    std::chrono::steady_clock::time_point lastWatchdogPingTime;
    std::chrono::milliseconds watchdogTimeout{0};
    /// Set under watchdogMutex by a session thread whose read found the link failed: the
    /// watchdog writer then ends at once instead of at its next write. Cleared with the flags.
    bool linkFailed = false;

    std::thread timesyncThread;
    std::atomic<bool> timesyncRunning{true};
    std::thread logReaderThread;
    std::atomic<bool> logReaderRunning{true};
    std::thread profilingThread;
    std::atomic<bool> profilingRunning{true};
    std::thread monitorThread;
    std::thread startupNotificationThread;

    std::atomic<bool> crashed{false};
    std::atomic<bool> crashDumpRetrieved{false};
    std::mutex crashDumpCallbackMutex;
    std::function<void(std::shared_ptr<CrashDump>)> crashDumpCallback;
    std::atomic<bool> closeStarted{false};
    /// Deadline (steady-clock ticks, 0: none) of the gate waits of the loss or close under way.
    std::atomic<std::chrono::steady_clock::duration::rep> gateWaitsUntil{0};
    /// The first thread that called close.
    std::atomic<std::thread::id> closingThread{};
    mutable std::mutex closedMutex;
    bool closed = false;

    std::atomic<DeviceState> deviceState{DeviceState::CONNECTED};
    std::atomic<int> maxReconnectionAttempts{1};
    std::mutex reconnectionCallbackMutex;
    std::function<void(ReconnectionStatus)> reconnectionCallback;
    /// The started pipeline told of every device-state change (on the monitor thread) and
    /// restarted on the device after a reconnection.
    std::mutex owningPipelineMutex;
    std::weak_ptr<PipelineImpl> owningPipeline;
    /// How far the monitor's clock runs ahead of the steady clock (tests move it).
    std::atomic<std::chrono::steady_clock::duration::rep> monitorClockAhead{0};

    mutable std::mutex activeTelemetryPipelineIdMutex;
    std::string activeTelemetryPipelineId;
    // Telemetry identity of the device, under the same mutex.
    std::string telemetryDeviceId;
    std::string telemetryAnonymousId;
    // The rotating stand-in id last resolved for `temporaryIdOf`, kept until it expires so an
    // event does not take the shared file's lock.
    std::string temporaryIdOf;
    std::string temporaryId;
    std::int64_t temporaryIdExpiresAtMs = 0;

    std::mutex telemetryStreamMutex;
    std::shared_ptr<ZiprailStream> telemetryStream;
    /// The usage-telemetry lifecycle of the session: one constructor event, the device's own
    /// events relayed from "__telemetry", one destructor event.
    std::thread telemetryThread;
    std::atomic<bool> telemetryRunning{false};
    std::atomic<bool> telemetryLifecycleActive{false};
    std::chrono::steady_clock::time_point telemetryStartTime;

private:
    static const Impl*& currentSession() {
        thread_local const Impl* session = nullptr;
        return session;
    }

    template <class T>
    T checked(const std::string& name, rpc::Result& result) {
        auto [ok, error, value] = result.as<std::tuple<bool, std::string, T>>();
        if (!ok) throw std::runtime_error(fmt::format("RPC '{}' failed: {}", name, error));
        return value;
    }
    void checkedVoid(const std::string& name, rpc::Result& result) {
        auto [ok, error] = result.as<std::tuple<bool, std::string>>();
        if (!ok) throw std::runtime_error(fmt::format("RPC '{}' failed: {}", name, error));
    }

    mutable std::mutex lastPipelineSchemaMutex;
    std::optional<PipelineSchema> lastPipelineSchema;

    std::shared_ptr<ZiprailStream> rpcStream;
    utility::SharedSlot<rpc::Client> rpcClient;
};

}  // namespace tavk
