#include "device/session/rpc/RpcTimeouts.hpp"

#include <cstdlib>
#include <string>

#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

thread_local std::optional<std::chrono::milliseconds> readTimeoutOverride;
thread_local std::optional<std::chrono::milliseconds> linkWaitLimit;

constexpr unsigned kDefaultReadTimeoutMs = 10000;

}  // namespace

std::uint32_t getRPCReadTimeout() {
    if (readTimeoutOverride) return static_cast<std::uint32_t>(readTimeoutOverride->count());
    auto& log = Logging::getInstance().logger;
    const char* raw = std::getenv("TARVIK_RPC_READ_TIMEOUT");
    if ((raw == nullptr || *raw == '\0') && utility::getEnvAs<bool>("TARVIK_DEBUGGER", false, log, true)) return 0;
    return utility::getEnvAs<unsigned>("TARVIK_RPC_READ_TIMEOUT", kDefaultReadTimeoutMs, log, true);
}

std::uint32_t getRPCWriteTimeout() {
    return utility::getEnvAs<unsigned>("TARVIK_RPC_WRITE_TIMEOUT", 0u, Logging::getInstance().logger, true);
}

namespace rpc {

ScopedCallTimeout::ScopedCallTimeout(std::optional<std::chrono::milliseconds>& setting,
                                     std::chrono::milliseconds timeout)
    : slot(setting), saved(setting) {
    slot = timeout;
}

ScopedCallTimeout::~ScopedCallTimeout() {
    slot = saved;
}

ScopedReadTimeout::ScopedReadTimeout(std::chrono::milliseconds timeout)
    : ScopedCallTimeout(readTimeoutOverride, timeout) {}

ScopedLinkWait::ScopedLinkWait(std::chrono::milliseconds limit) : saved(linkWaitLimit) {
    linkWaitLimit = limit;
}

ScopedLinkWait::~ScopedLinkWait() {
    linkWaitLimit = saved;
}

std::optional<std::chrono::milliseconds> scopedLinkWait() {
    return linkWaitLimit;
}

}  // namespace rpc
}  // namespace tavk
