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

/// The processors this process may run on (its CPU affinity, which a container's or taskset's
/// limit narrows), or the machine's thread count where that cannot be read. The defaults count
/// these: asking OpenCV's pool for more workers than can run makes it print a warning at load.
VRNF_INTERNAL_API unsigned usableHardwareThreads();

/// The most threads a count variable may ask for on a machine with `hardwareThreads` threads.
VRNF_INTERNAL_API std::size_t maxThreadCount(std::size_t hardwareThreads);

/// OpenCV's preferred thread count. ThreadSanitizer cannot see how OpenCV's prebuilt pool hands
/// a loop body to its workers and back, so in its builds loops run on the calling thread, where
/// the runtime checks everything the body touches.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t preferredOpenCvThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr std::size_t preferredOpenCvThreads = 1;
#else
inline constexpr std::size_t preferredOpenCvThreads = 8;
#endif
#else
inline constexpr std::size_t preferredOpenCvThreads = 8;
#endif

/// Sets OpenCV's thread count from VRNF_OPENCV_THREADS (preferred `preferredOpenCvThreads`,
/// fallback 1), once per process.
VRNF_INTERNAL_API void applyOpenCvThreadsFromEnv();

/// The worker count the library's scheduler was started with.
VRNF_INTERNAL_API std::size_t schedulerThreadCount();

}  // namespace vrnf
