#include "utility/logging/LogThreadPool.hpp"

#include <spdlog/async.h>

namespace tavk::utility {

// Created when the library is loaded, before any host node can ask for it: 8192 queued
// messages, one worker, so all host-node loggers write in queue order.
const std::shared_ptr<spdlog::details::thread_pool>& logThreadPool() {
    static const auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    return pool;
}

namespace {
[[maybe_unused]] const auto& poolAtLoad = logThreadPool();
}

}  // namespace tavk::utility
