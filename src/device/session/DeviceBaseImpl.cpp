/*
 * Sets up a session's logger, opens and drops its device-call client, and winds up its threads.
 * startRpc publishes the client in a shared slot from which each call loads it; once stopRpc has
 * emptied the slot, new calls throw not_connected.
 */
#include "device/session/DeviceBaseImpl.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

constexpr std::size_t kRpcWriteSize = 5 * 1024 * 1024;

}  // namespace

DeviceBase::Impl::Impl()
    : consoleSink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic)),
      sinks(std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{consoleSink})),
      sessionLogger(std::make_shared<DeviceLogger>("host", sinks)) {}

void DeviceBase::Impl::startRpc(const std::shared_ptr<ZiprailConnection>& link) {
    auto stream = std::make_shared<ZiprailStream>(link, "__rpc_main", kRpcWriteSize);
    auto channel = std::make_shared<rpc::Channel>(stream, sessionLogger);
    rpcStream = stream;
    // The client's function owns the channel, and the channel is built on the stream, so a call
    // that loaded the client before stopRpc can still finish with both.
    rpcClient.store(std::make_shared<rpc::Client>([channel](const rpc::Bytes& request) {
        return channel->exchange(request);
    }));
}

void DeviceBase::Impl::stopRpc() {
    rpcStream.reset();
    rpcClient.store(nullptr);
}

void DeviceBase::Impl::joinRemainingThreads() {
    // Threads that were never started, or were joined earlier, are not joinable and are skipped.
    for (std::thread* thread : {&monitorThread, &watchdogThread, &timesyncThread, &logReaderThread, &profilingThread,
                                &startupNotificationThread, &telemetryThread}) {
        if (!thread->joinable()) continue;
        // A thread cannot join itself, so when the session is destroyed from one of its own
        // threads, that thread is detached instead.
        if (thread->get_id() == std::this_thread::get_id()) {
            thread->detach();
        } else {
            thread->join();
        }
    }
}

LogLevel DeviceBase::Impl::getLogLevel() const {
    return spdlogLevelToLogLevel(sessionLogger->level(), LogLevel::WARN);
}

void DeviceBase::Impl::setLogLevel(LogLevel level) {
    sessionLogger->set_level(logLevelToSpdlogLevel(level, spdlog::level::warn));
}

void DeviceBase::Impl::setPattern(const std::string& pattern) {
    sessionLogger->set_pattern(pattern, spdlog::pattern_time_type::local);
}

}  // namespace tavk
