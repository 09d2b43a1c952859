#pragma once
// How many times longer a wait for an event may take in this build: ThreadSanitizer and
// AddressSanitizer builds run several times slower, most of all on a loaded machine.

namespace testsupport {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int sanitizerSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr int sanitizerSlowdown = 4;
#else
inline constexpr int sanitizerSlowdown = 1;
#endif
#else
inline constexpr int sanitizerSlowdown = 1;
#endif

}  // namespace testsupport
