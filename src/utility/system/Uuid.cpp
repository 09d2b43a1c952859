#include "tavk/utility/Uuid.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

#include "platform/ForkChild.hpp"

namespace tavk::utility {
namespace {

// One generator per process, seeded on first use. A child created by fork starts with a copy of
// the parent's: it would repeat the parent's ids, and its mutex may be held by a thread that does
// not exist there. The fork handler renews the mutex and asks for a new seed, which the child's
// first id takes (the handler itself may not allocate or read the entropy source, see
// ForkChild.hpp).
std::mutex generatorMutex;
std::optional<std::mt19937_64> generator;  // guarded by generatorMutex
bool reseedAfterFork = false;              // guarded by generatorMutex

[[maybe_unused]] const bool forkHandlerInstalled = [] {
    pthread_atfork(nullptr, nullptr, [] {
        platform::renewMutexInForkChild(generatorMutex);
        reseedAfterFork = true;
    });
    return true;
}();

std::array<std::uint8_t, 16> randomBytes() {
    std::array<std::uint8_t, 16> bytes{};
    std::uniform_int_distribution<int> byte(0, 255);
    std::lock_guard lock(generatorMutex);
    if (!generator || reseedAfterFork) {
        generator.emplace(std::random_device{}());
        reseedAfterFork = false;
    }
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(*generator));
    return bytes;
}

std::string format(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

std::string generateUuidV7() {
    auto bytes = randomBytes();
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x70);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return format(bytes);
}

std::string generateUuidV4() {
    auto bytes = randomBytes();
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return format(bytes);
}

}  // namespace tavk::utility
