// Boot record of the device flash: parsing, writing and the djb2 checksum.

#include "tavk/device/sbr.h"

#include <cstring>

namespace {

constexpr uint8_t FLAG_BOOTABLE = 0x01;
constexpr uint8_t FLAG_IGNORE_CHECKSUM = 0x02;
constexpr uint8_t FLAG_COMPRESSION_MASK = 0x1C;

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void writeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void setFlag(SBR_SECTION* s, uint8_t bit, bool on) {
    s->flags = static_cast<uint8_t>(on ? (s->flags | bit) : (s->flags & ~bit));
}

}  // namespace

extern "C" {

int sbr_parse(const void* buffer, uint32_t size, SBR* sbr) {
    if (buffer == nullptr || sbr == nullptr || size < SBR_RAW_SIZE) return -1;
    const auto* p = static_cast<const uint8_t*>(buffer);
    sbr->magic = static_cast<uint16_t>(p[0] | p[1] << 8);
    if (sbr->magic != SBR_MAGIC) return -1;
    for (int k = 0; k < SBR_MAX_NUM_SECTIONS; ++k) {
        const uint8_t* s = p + 2 + SBR_SECTION_SIZE * k;
        SBR_SECTION& out = sbr->sections[k];
        std::memcpy(out.name, s, SBR_SECTION_NAME_MAX_SIZE);
        out.size = readU32(s + 16);
        out.offset = readU32(s + 20);
        out.checksum = readU32(s + 24);
        out.type = s[28];
        out.flags = s[29];
    }
    return 0;
}

// The record is exactly 512 bytes; nothing is written behind it. The magic is always "BR", not
// the record's field: a zero-initialised record must still give bytes the boot ROM (and
// sbr_parse) accept.
int sbr_serialize(const SBR* sbr, void* buffer, uint32_t max_size) {
    if (buffer == nullptr || sbr == nullptr || max_size < SBR_RAW_SIZE) return -1;
    auto* p = static_cast<uint8_t*>(buffer);
    p[0] = static_cast<uint8_t>(SBR_MAGIC);
    p[1] = static_cast<uint8_t>(SBR_MAGIC >> 8);
    for (int k = 0; k < SBR_MAX_NUM_SECTIONS; ++k) {
        uint8_t* s = p + 2 + SBR_SECTION_SIZE * k;
        const SBR_SECTION& in = sbr->sections[k];
        std::memcpy(s, in.name, SBR_SECTION_NAME_MAX_SIZE);
        writeU32(s + 16, in.size);
        writeU32(s + 20, in.offset);
        writeU32(s + 24, in.checksum);
        s[28] = in.type;
        s[29] = in.flags;
    }
    return 0;
}

uint32_t sbr_initial_checksum(void) {
    return 5381;
}

uint32_t sbr_compute_checksum_prev(const void* buffer, uint32_t size, uint32_t prev_checksum) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t h = prev_checksum;
    for (uint32_t i = 0; i < size; ++i) h = h * 33 + p[i];
    return h;
}

uint32_t sbr_compute_checksum(const void* buffer, uint32_t size) {
    return sbr_compute_checksum_prev(buffer, size, sbr_initial_checksum());
}

bool sbr_section_get_bootable(const SBR_SECTION* s) {
    return s != nullptr && (s->flags & FLAG_BOOTABLE) != 0;
}

bool sbr_section_get_ignore_checksum(const SBR_SECTION* s) {
    return s != nullptr && (s->flags & FLAG_IGNORE_CHECKSUM) != 0;
}

int sbr_section_get_compression(const SBR_SECTION* s) {
    return s == nullptr ? 0 : (s->flags & FLAG_COMPRESSION_MASK);
}

bool sbr_section_is_valid(const SBR_SECTION* s) {
    if (s == nullptr) return false;
    const auto first = static_cast<uint8_t>(s->name[0]);
    return first != 0x00 && first != 0xFF;
}

void sbr_section_set_name(SBR_SECTION* s, const char* name) {
    std::memset(s->name, 0, SBR_SECTION_NAME_MAX_SIZE);
    if (name != nullptr) std::memcpy(s->name, name, strnlen(name, SBR_SECTION_NAME_MAX_SIZE));
}

void sbr_section_set_size(SBR_SECTION* s, uint32_t size) {
    s->size = size;
}

void sbr_section_set_offset(SBR_SECTION* s, uint32_t offset) {
    s->offset = offset;
}

void sbr_section_set_checksum(SBR_SECTION* s, uint32_t checksum) {
    s->checksum = checksum;
}

void sbr_section_set_type(SBR_SECTION* s, uint8_t type) {
    s->type = type;
}

void sbr_section_set_bootable(SBR_SECTION* s, bool bootable) {
    setFlag(s, FLAG_BOOTABLE, bootable);
}

void sbr_section_set_ignore_checksum(SBR_SECTION* s, bool ignore_checksum) {
    setFlag(s, FLAG_IGNORE_CHECKSUM, ignore_checksum);
}

void sbr_section_set_compression(SBR_SECTION* s, int compression) {
    s->flags = static_cast<uint8_t>((s->flags & ~FLAG_COMPRESSION_MASK) | compression);
}

}  // extern "C"
