#include "device/session/rpc/RpcChannel.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <system_error>

#include "device/session/rpc/RpcTimeouts.hpp"
#include "link/ZiprailReadingRole.hpp"
#include "tavk/device/RpcTimeouts.hpp"
#include "tavk/device/ZiprailStream.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::rpc {
namespace {

constexpr const char* kDisconnected = "Device already closed or disconnected";

// A write that did not finish in time; told apart from link failures.
struct WriteTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

Channel::Channel(std::shared_ptr<ZiprailStream> stream, std::shared_ptr<spdlog::logger> sessionLogger)
    : stream(std::move(stream)), logger(std::move(sessionLogger)) {}

Bytes Channel::exchange(const Bytes& request) {
    std::unique_lock<utility::TimedMutex> lock(mutex, std::defer_lock);
    if (const auto bound = scopedLinkWait()) {
        // The link is not this call's yet, so it is not broken by giving up here.
        if (!lock.try_lock_for(*bound)) {
            throw std::system_error(std::make_error_code(std::errc::timed_out),
                                    "Device busy: an earlier device call did not finish in time");
        }
    } else {
        lock.lock();
    }
    if (broken) throw std::system_error(std::make_error_code(std::errc::io_error), kDisconnected);
    if (logger->should_log(spdlog::level::trace)) {
        logger->trace("RPC: {}", nlohmann::json::from_msgpack(request).dump());
    }
    try {
        // The answer's read follows the request's write on this thread at once: the write's wait,
        // when it leads the link's reading, keeps the role for the read's, so the device's
        // messages in between are read here rather than by the link's reader thread.
        ZiprailLeadIntoNextWait lead;
        const std::uint32_t writeTimeout = getRPCWriteTimeout();
        if (writeTimeout == 0) {
            stream->write(request.data(), request.size());
        } else if (!stream->write(request, std::chrono::milliseconds(writeTimeout))) {
            throw WriteTimeout(fmt::format("RPC write timed out in {}ms", writeTimeout));
        }
        const std::uint32_t readTimeout = getRPCReadTimeout();
        if (readTimeout != 0) return stream->read(std::chrono::milliseconds(readTimeout));
        Logging::getInstance().logger.trace("Endless wait for RPC client.");
        return stream->read();
    } catch (const WriteTimeout& e) {
        broken = true;
        logger->debug("RPC error: {}", e.what());
        throw std::system_error(std::make_error_code(std::errc::timed_out), e.what());
    } catch (const std::exception& e) {
        broken = true;
        logger->debug("RPC error: {}", e.what());
        throw std::system_error(std::make_error_code(std::errc::io_error), kDisconnected);
    }
}

}  // namespace tavk::rpc
