// Discovery answers: any datagram a host on the network sends back to a discovery request.
#include <cstring>

#include "FuzzHarness.hpp"
#include "link/tcpip/DiscoveryAnswer.hpp"
#include "link/tcpip/ZiprailTcpIp.hpp"

namespace {

using fuzz::Bytes;

// A refused datagram ends the run quietly; the two checks below hold only for answers the parser
// accepted, so a trap means it returned true with a field out of bounds.
void run(const std::uint8_t* data, std::size_t size) {
    ziprail::tcpip::DiscoveryAnswer answer;
    if (!ziprail::tcpip::parseDiscoveryAnswer(data, size, answer)) return;
    // The id must stay terminated inside its field whatever the datagram held.
    if (std::memchr(answer.id, 0, sizeof answer.id) == nullptr) __builtin_trap();
    const int state = static_cast<int>(answer.state);
    if (state < 0 || state > 7) __builtin_trap();
}

// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void appendLe32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes answerOf(std::uint32_t command, const char* id, std::uint32_t state, std::uint32_t protocol,
               std::uint32_t platform) {
    Bytes out;
    appendLe32(out, command);
    char field[32] = {};
    // Zero-pads a short id, but a 32-character one fills the field and leaves no terminator, as in
    // the third seed.
    std::strncpy(field, id, sizeof field);
    out.insert(out.end(), field, field + sizeof field);
    appendLe32(out, state);
    // A short answer stops after the state at 4 + 32 + 4 = 40 bytes; a full one adds two words and
    // reaches 48.
    if (command == ZIPRAIL_TCPIP_FULL_ANSWER) {
        appendLe32(out, protocol);
        appendLe32(out, platform);
    }
    return out;
}

std::vector<Bytes> seeds() {
    return {
        answerOf(ZIPRAIL_TCPIP_SHORT_ANSWER, "14442C10D13EABCE00", 3, 0, 0),
        answerOf(ZIPRAIL_TCPIP_FULL_ANSWER, "19443010A1B2C3D4E5", 3, 2, 3),
        answerOf(ZIPRAIL_TCPIP_FULL_ANSWER, "0123456789ABCDEF0123456789ABCDEF", 42, 9, 77),
        Bytes{1, 0, 0},
    };
}

TARVIK_FUZZ_HARNESS(discovery_answer, run, seeds)

}  // namespace
