#pragma once

#include "utility/InternalApi.hpp"

#include <chrono>
#include <optional>

#include "tavk/device/RpcTimeouts.hpp"

namespace tavk::rpc {

/// Sets the calling thread's read time-out for device calls while it lives (0: no time-out),
/// restoring the previous one however the scope ends.
class TAVK_INTERNAL_API ScopedReadTimeout {
public:
    explicit ScopedReadTimeout(std::chrono::milliseconds timeout);
    ~ScopedReadTimeout();
    ScopedReadTimeout(const ScopedReadTimeout&) = delete;
    ScopedReadTimeout& operator=(const ScopedReadTimeout&) = delete;

private:
    std::optional<std::chrono::milliseconds> saved;
};

/// Sets the calling thread's write time-out for device calls while it lives (0: no time-out),
/// restoring the previous one however the scope ends.
class TAVK_INTERNAL_API ScopedWriteTimeout {
public:
    explicit ScopedWriteTimeout(std::chrono::milliseconds timeout);
    ~ScopedWriteTimeout();
    ScopedWriteTimeout(const ScopedWriteTimeout&) = delete;
    ScopedWriteTimeout& operator=(const ScopedWriteTimeout&) = delete;

private:
    std::optional<std::chrono::milliseconds> saved;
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
