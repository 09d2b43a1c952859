#include "device/session/DeviceBaseImpl.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

constexpr std::size_t kRpcWriteSize = 5 * 1024 * 1024;

}  // namespace

DeviceBase::Impl::Impl()
    : consoleSink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic)),
      sessionLogger(std::make_shared<DeviceLogger>("host", consoleSink)) {}

void DeviceBase::Impl::startRpc(const std::shared_ptr<ZiprailConnection>& link) {
    auto stream = std::make_shared<ZiprailStream>(link, "__rpc_main", kRpcWriteSize);
    auto channel = std::make_shared<rpc::Channel>(stream, sessionLogger);
    rpcStream = stream;
    rpcClient.store(std::make_shared<rpc::Client>([channel](const rpc::Bytes& request) {
        return channel->exchange(request);
    }));
}

void DeviceBase::Impl::stopRpc() {
    rpcStream.reset();
    rpcClient.store(nullptr);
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
