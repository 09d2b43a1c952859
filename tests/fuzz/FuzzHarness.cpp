#include "FuzzHarness.hpp"

#include <cstring>

namespace fuzz {

std::vector<Harness>& registry() {
    static std::vector<Harness> harnesses;
    return harnesses;
}

bool Records::next(Bytes& out, std::uint32_t& repeat) {
    if (size - at < 6) return false;
    repeat = static_cast<std::uint32_t>(data[at] | data[at + 1] << 8);
    std::uint32_t length = 0;
    std::memcpy(&length, data + at + 2, 4);
    at += 6;
    if (length > size - at) length = static_cast<std::uint32_t>(size - at);
    out.assign(data + at, data + at + length);
    at += length;
    return true;
}

void appendRecord(Bytes& out, const Bytes& record, std::uint16_t repeat) {
    out.push_back(static_cast<std::uint8_t>(repeat));
    out.push_back(static_cast<std::uint8_t>(repeat >> 8));
    const auto length = static_cast<std::uint32_t>(record.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out.insert(out.end(), record.begin(), record.end());
}

}  // namespace fuzz
