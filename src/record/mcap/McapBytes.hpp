/*
 * The put functions append fields to a growing byte vector, and Cursor takes them back in the same
 * order from a finished body. Both sides agree on low byte first and on strings as a 32-bit byte
 * count followed by the characters, so a change to one side needs the same change in the other.
 */
#pragma once
// Little-endian field encoding of mcap records, and a bounds-checked reader of record bodies.

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavk::mcap::bytes {

inline void putU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
inline void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    // Shifting makes the result independent of the host's byte order: 0x1234 is appended as 0x34,
    // 0x12.
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putBytes(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
}
inline void putString(std::vector<std::uint8_t>& out, const std::string& s) {
    putU32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Starts at the highest byte and shifts down to p[0]: {0x34, 0x12} gives 0x12, then 0x1234. n may
// be at most 8.
inline std::uint64_t getLE(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

/// Reads fields of one record body; every read is checked against the body's end and a short
/// body throws std::runtime_error naming the record.
class Cursor {
public:
    // Neither the bytes nor the text in what are copied, so both must outlive the cursor.
    Cursor(const std::uint8_t* data, std::uint64_t size, const char* what) : data(data), size(size), what(what) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(getLE(take(1), 1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(getLE(take(2), 2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(getLE(take(4), 4)); }
    std::uint64_t u64() { return getLE(take(8), 8); }
    std::string string() {
        const std::uint32_t length = u32();
        const auto* p = take(length);
        return std::string(reinterpret_cast<const char*>(p), length);
    }
    const std::uint8_t* take(std::uint64_t n) {
        // position never exceeds size, so the subtraction can't wrap, whereas position + n could
        // for a huge n.
        if (n > size - position) throw std::runtime_error(std::string("truncated ") + what + " record");
        const auto* p = data + position;
        position += n;
        return p;
    }
    std::uint64_t remaining() const { return size - position; }
    std::map<std::string, std::string> stringMap() {
        // The prefix counts bytes, not entries, so an inner cursor confines the pairs to that
        // span. A repeated key keeps its last value.
        const std::uint32_t length = u32();
        Cursor inner(take(length), length, what);
        std::map<std::string, std::string> result;
        while (inner.remaining() > 0) {
            // The key needs its own statement: in a single assignment the right side, the value,
            // would be read first.
            auto key = inner.string();
            result[std::move(key)] = inner.string();
        }
        return result;
    }

private:
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t position = 0;
    const char* what;
};

}  // namespace tavk::mcap::bytes
