#pragma once

#include "utility/InternalApi.hpp"

#include <memory>

namespace spdlog::details {
class thread_pool;
}

namespace tavk::utility {

/// The process-wide pool on which host nodes create their asynchronous loggers.
TAVK_INTERNAL_API const std::shared_ptr<spdlog::details::thread_pool>& logThreadPool();

}  // namespace tavk::utility
