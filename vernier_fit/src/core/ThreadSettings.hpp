#pragma once

#include "core/InternalApi.hpp"

#include <cstddef>
#include <iosfwd>
#include <thread>

namespace vrnf {

/// A thread count from the environment variable `name`: unset or empty gives the smaller of
/// the hardware thread count and `preferred` (`fallback`, at least 1, standing in for an
/// unknown hardware count). A text that is signed, not a decimal number, followed by other
/// characters or 0 gives that default after a "Failed to parse " warning. A value above the
/// hardware count is used after a warning, but never more than `maxThreadCount` of it.
VRNF_INTERNAL_API std::size_t readThreadCountEnv(const char* name, std::size_t preferred, std::size_t fallback);
/// The same with the hardware thread count and the warning stream given.
VRNF_INTERNAL_API std::size_t readThreadCountEnv(const char* name, std::size_t preferred, std::size_t fallback,
                               unsigned hardwareThreads, std::ostream& warnings);

/// The most threads a count variable may ask for on a machine with `hardwareThreads` threads.
VRNF_INTERNAL_API std::size_t maxThreadCount(std::size_t hardwareThreads);

/// Sets OpenCV's thread count from VRNF_OPENCV_THREADS (preferred 8, fallback 1), once per
/// process.
VRNF_INTERNAL_API void applyOpenCvThreadsFromEnv();

/// The worker count the library's scheduler was started with.
VRNF_INTERNAL_API std::size_t schedulerThreadCount();

}  // namespace vrnf
