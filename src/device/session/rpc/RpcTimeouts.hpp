#pragma once

#include <chrono>
#include <optional>

#include "tavk/device/RpcTimeouts.hpp"

namespace tavk::rpc {

/// Sets the calling thread's read time-out for device calls while it lives (0: no time-out),
/// restoring the previous one however the scope ends.
class ScopedReadTimeout {
public:
    explicit ScopedReadTimeout(std::chrono::milliseconds timeout);
    ~ScopedReadTimeout();
    ScopedReadTimeout(const ScopedReadTimeout&) = delete;
    ScopedReadTimeout& operator=(const ScopedReadTimeout&) = delete;

private:
    std::optional<std::chrono::milliseconds> saved;
};

}  // namespace tavk::rpc
