#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "device/session/rpc/RpcClient.hpp"
#include "utility/threads/TimedMutex.hpp"

namespace spdlog {
class logger;
}

namespace tavk {
class ZiprailStream;
}

namespace tavk::rpc {

/// The executor of one session's device calls: one request packet out on "__rpc_main", the
/// next packet in as its answer, one exchange at a time, with the configured time-outs.
///
/// Answers carry no request id, so once an exchange has failed (a time-out above all) a late
/// answer could be taken as the answer to the next request. The channel therefore stays
/// broken after any failed exchange: every later call fails as on a lost device.
class TAVK_INTERNAL_API Channel {
public:
    Channel(std::shared_ptr<ZiprailStream> stream, std::shared_ptr<spdlog::logger> sessionLogger);

    /// Throws std::system_error: timed_out after a write time-out or when a scoped link
    /// wait passed while another call held the link, io_error "Device already closed or
    /// disconnected" after any other failure and on a broken channel.
    Bytes exchange(const Bytes& request);
    bool isBroken() const { return broken; }

private:
    std::shared_ptr<ZiprailStream> stream;
    std::shared_ptr<spdlog::logger> logger;
    utility::TimedMutex mutex;
    std::atomic<bool> broken{false};
};

}  // namespace tavk::rpc
