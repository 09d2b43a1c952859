#pragma once

// Header at the start of every firmware image that the build generates for testing. The device
// emulator reads it to tell which image (kind, variant, firmware commit) it was booted with.
// Layout (little-endian, 128 bytes):
//   0  8   magic "TVKTSTIM"
//   8  4   header version (1)
//   12 4   header size (128)
//   16 16  kind, zero-padded ("device", "bootloader-usb", "bootloader-eth", "qrnc4")
//   32 16  variant, zero-padded (OpenVINO version name, or the package version)
//   48 48  firmware commit or version, zero-padded
//   96 4   body size in bytes
//   100 4  djb2 checksum of the body
//   104 24 zero

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tavk::testfw {

inline constexpr char IMAGE_MAGIC[8] = {'T', 'V', 'K', 'T', 'S', 'T', 'I', 'M'};
inline constexpr std::size_t IMAGE_HEADER_SIZE = 128;

struct ImageHeader {
    std::string kind;
    std::string variant;
    std::string commit;
    std::uint32_t bodySize = 0;
    std::uint32_t bodyChecksum = 0;
};

inline std::uint32_t djb2(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 5381;
    for (std::size_t i = 0; i < size; ++i) h = h * 33 + data[i];
    return h;
}

namespace detail {
inline void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t getU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}
inline void putText(std::uint8_t* p, std::size_t width, const std::string& text) {
    std::memcpy(p, text.data(), text.size() < width ? text.size() : width);
}
inline std::string getText(const std::uint8_t* p, std::size_t width) {
    std::size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}
}  // namespace detail

inline std::vector<std::uint8_t> encodeHeader(const ImageHeader& h) {
    std::vector<std::uint8_t> out(IMAGE_HEADER_SIZE, 0);
    std::memcpy(out.data(), IMAGE_MAGIC, sizeof(IMAGE_MAGIC));
    detail::putU32(&out[8], 1);
    detail::putU32(&out[12], IMAGE_HEADER_SIZE);
    detail::putText(&out[16], 16, h.kind);
    detail::putText(&out[32], 16, h.variant);
    detail::putText(&out[48], 48, h.commit);
    detail::putU32(&out[96], h.bodySize);
    detail::putU32(&out[100], h.bodyChecksum);
    return out;
}

/// Reads the header of an image; nothing when the bytes do not start with one.
inline std::optional<ImageHeader> parseHeader(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < IMAGE_HEADER_SIZE || std::memcmp(data, IMAGE_MAGIC, sizeof(IMAGE_MAGIC)) != 0) {
        return std::nullopt;
    }
    ImageHeader h;
    h.kind = detail::getText(data + 16, 16);
    h.variant = detail::getText(data + 32, 16);
    h.commit = detail::getText(data + 48, 48);
    h.bodySize = detail::getU32(data + 96);
    h.bodyChecksum = detail::getU32(data + 100);
    return h;
}

/// True when the image holds a header and a body matching its size and checksum.
inline bool verifyImage(const std::uint8_t* data, std::size_t size) {
    const auto h = parseHeader(data, size);
    return h && size == IMAGE_HEADER_SIZE + h->bodySize &&
           djb2(data + IMAGE_HEADER_SIZE, h->bodySize) == h->bodyChecksum;
}

}  // namespace tavk::testfw
