#pragma once

#include "utility/InternalApi.hpp"

#include <chrono>
#include <optional>

#include "tavk/device/RpcTimeouts.hpp"

namespace tavk::rpc {

/// Sets one of the calling thread's time-outs for device calls while it lives (0: no time-out),
/// restoring the previous one however the scope ends.
class TAVK_INTERNAL_API ScopedCallTimeout {
public:
    ScopedCallTimeout(const ScopedCallTimeout&) = delete;
    ScopedCallTimeout& operator=(const ScopedCallTimeout&) = delete;

protected:
    ScopedCallTimeout(std::optional<std::chrono::milliseconds>& setting, std::chrono::milliseconds timeout);
    ~ScopedCallTimeout();

private:
    std::optional<std::chrono::milliseconds>& slot;
    std::optional<std::chrono::milliseconds> saved;
};

/// The read time-out: how long a call waits for its answer.
class TAVK_INTERNAL_API ScopedReadTimeout : ScopedCallTimeout {
public:
    explicit ScopedReadTimeout(std::chrono::milliseconds timeout);
};

/// Bounds, while it lives, how long the calling thread's device calls wait for the link when
/// another thread's call still has it (by default they wait as long as that call takes).
class TAVK_INTERNAL_API ScopedLinkWait {
public:
    explicit ScopedLinkWait(std::chrono::milliseconds limit);
    ~ScopedLinkWait();
    ScopedLinkWait(const ScopedLinkWait&) = delete;
    ScopedLinkWait& operator=(const ScopedLinkWait&) = delete;

private:
    std::optional<std::chrono::milliseconds> saved;
};

/// The calling thread's bound on waiting for the link, if one is set.
TAVK_INTERNAL_API std::optional<std::chrono::milliseconds> scopedLinkWait();

}  // namespace tavk::rpc
