#include <stdexcept>

#include "tavk/device/BoardConfig.hpp"

namespace tavk {
namespace {

constexpr std::uint8_t PREAMBLE[40] = {0x4D, 0x41, 0x32, 0x78, 0x9A, 0xA8, 0x00, 0x32, 0x20, 0xAD,
                                       0xDE, 0xD0, 0xF1, 0x9A, 0x9C, 0x00, 0x32, 0x20, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0x9A, 0xA8, 0x00, 0x32, 0x20, 0xAD, 0xDE, 0xD0,
                                       0xF1, 0x9A, 0xA4, 0x00, 0x32, 0x20, 0x01, 0x00, 0x00, 0x00};
constexpr std::size_t MAX_PAYLOAD = 0xFFFF * 4 - 12;

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> createBootBlock(const std::vector<std::uint8_t>& payload, std::uint32_t loadAddress,
                                          std::uint32_t kindTag) {
    if (payload.size() > MAX_PAYLOAD) {
        throw std::length_error("Boot block payload of " + std::to_string(payload.size()) + " bytes exceeds " +
                                std::to_string(MAX_PAYLOAD));
    }
    const auto n = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t padding = (4 - (12 + n) % 4) % 4;
    std::uint32_t checksum = 5381;
    for (const auto b : payload) checksum = checksum * 33 + b;

    std::vector<std::uint8_t> out(PREAMBLE, PREAMBLE + sizeof(PREAMBLE));
    out.reserve(59 + n + padding);
    out.push_back(0x8A);
    putLe(out, loadAddress, 4);
    putLe(out, (12 + n + padding) / 4, 2);
    putLe(out, kindTag, 4);
    putLe(out, checksum, 4);
    putLe(out, n, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(out.size() + padding, 0);
    return out;
}

}  // namespace tavk
