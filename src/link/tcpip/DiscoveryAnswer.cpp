#include "link/tcpip/DiscoveryAnswer.hpp"

#include <cstring>

namespace ziprail::tcpip {
namespace {

constexpr std::size_t kShortAnswerSize = 40;  // command, 32-byte id, state
constexpr std::size_t kFullAnswerSize = 48;   // ... then protocol and platform

std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

ZiprailPlatform_t platformFromCode(std::uint32_t code) {
    switch (code) {
        case 2:
            return ZIP_RAIL_MYRIAD_X;
        case 3:
            return ZIP_RAIL_QRNC3;
        case 4:
            return ZIP_RAIL_QRNC4;
        default:
            return ZIP_RAIL_ANY_PLATFORM;
    }
}

}  // namespace

bool parseDiscoveryAnswer(const std::uint8_t* data, std::size_t size, DiscoveryAnswer& out) {
    if (data == nullptr || size < 4) return false;
    const std::uint32_t command = readLe32(data);
    if (command != ZIPRAIL_TCPIP_SHORT_ANSWER && command != ZIPRAIL_TCPIP_FULL_ANSWER) return false;
    if (size < (command == ZIPRAIL_TCPIP_FULL_ANSWER ? kFullAnswerSize : kShortAnswerSize)) return false;
    out = DiscoveryAnswer{};
    // The id field holds 32 bytes; the record keeps at most 31 and its terminator.
    std::memcpy(out.id, data + 4, sizeof out.id - 1);
    const std::uint32_t state = readLe32(data + 36);
    // The state is read as a number and mapped, so an unknown value never becomes an enumerator.
    out.state = state >= 1 && state <= 7 ? static_cast<ZiprailDeviceState_t>(state) : ZIP_RAIL_ANY_STATE;
    if (command == ZIPRAIL_TCPIP_FULL_ANSWER) {
        const std::uint32_t protocol = readLe32(data + 40);
        out.protocol = protocol <= 4 ? static_cast<ZiprailProtocol_t>(protocol) : ZIP_RAIL_ANY_PROTOCOL;
        out.platform = platformFromCode(readLe32(data + 44));
    }
    return true;
}

}  // namespace ziprail::tcpip
