/*
 * Converts between bytes and base64 text by packing three bytes into a 24-bit number and reading
 * it as four 6-bit values, or the reverse. Decoding checks the length first, then characters as it
 * meets them, and throws before returning anything if one is invalid.
 */
#include "remote_connection/websocket/protocol/Base64.hpp"

#include <stdexcept>

namespace foxglove {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: gives 0 to 63, or -1 for a character outside it. '=' also gives -1, so the
// decoder must handle padding before calling this.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(const uint8_t* data, size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need 2 groups, so 8 characters.
    out.reserve(4 * ((size + 2) / 3));
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const size_t rest = size - i;
    // One byte fills two characters, the second padded with four zero bits: 0x4D gives 19 and 16,
    // so "TQ==".
    if (rest == 1) {
        const uint32_t v = uint32_t(data[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::vector<uint8_t> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) throw std::runtime_error("Invalid base64 length!");
    const size_t n = text.size();
    std::vector<uint8_t> out;
    size_t padding = 0;
    if (n >= 1 && text[n - 1] == '=') ++padding;
    if (n >= 2 && text[n - 2] == '=') ++padding;
    // The padding count only sizes the reservation; the loop below checks where '=' may stand.
    out.reserve((n / 4) * 3 - padding);

    uint32_t acc = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '=') {
            const size_t posInGroup = i % 4;
            if (i == n - 1 && posInGroup == 3) {
                // Three characters hold 18 bits, of which the lowest 2 are filler. For "TWE=" acc
                // is 79236, which gives 77 and then, cut to 8 bits, 97.
                out.push_back(uint8_t(acc >> 10));
                out.push_back(uint8_t(acc >> 2));
                return out;
            }
            if (i == n - 2 && posInGroup == 2) {
                // Two characters hold 12 bits with 4 of filler: "TQ==" gives 1232, and 1232 >> 4
                // is 77.
                out.push_back(uint8_t(acc >> 4));  // the last character is not looked at
                return out;
            }
            throw std::runtime_error("Invalid padding in base64!");
        }
        const int v = sextet(c);
        if (v < 0) throw std::runtime_error("Invalid character in base64!");
        acc = (acc << 6) | uint32_t(v);
        if (i % 4 == 3) {
            out.push_back(uint8_t(acc >> 16));
            out.push_back(uint8_t(acc >> 8));
            out.push_back(uint8_t(acc));
            acc = 0;
        }
    }
    return out;
}

}  // namespace foxglove
