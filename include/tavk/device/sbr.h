#ifndef TAVK_DEVICE_SBR_H
#define TAVK_DEVICE_SBR_H

/* The 512-byte boot record at the start of a device's flash: the magic "BR" and 17 sections. */

#include <stdbool.h>
#include <stdint.h>

#include "tavk/utility/Export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

#define SBR_MAGIC 0x5242
#define SBR_MAX_NUM_SECTIONS 17
#define SBR_SECTION_NAME_MAX_SIZE 16
#define SBR_SECTION_SIZE 30
#define SBR_RAW_SIZE 512

/// One section of the boot record: 30 bytes on flash, numbers little-endian.
typedef struct {
    char name[SBR_SECTION_NAME_MAX_SIZE];  ///< section name, NUL-padded, not NUL-terminated when 16 bytes long
    uint32_t size;                         ///< length of the section's data in bytes
    uint32_t offset;                       ///< byte offset of the section's data from the start of flash
    uint32_t checksum;                     ///< djb2 checksum of the section's data (see sbr_compute_checksum)
    uint8_t type;                          ///< section type, kept as the flash holds it
    uint8_t flags;                         ///< bit 0 bootable, bit 1 ignore checksum, bits 2-4 compression
} SBR_SECTION;

/// The whole boot record as sbr_parse reads it and sbr_serialize writes it.
typedef struct {
    uint16_t magic;                              ///< SBR_MAGIC ("BR") in a valid record
    SBR_SECTION sections[SBR_MAX_NUM_SECTIONS];  ///< the 17 section slots, unused ones nameless
} SBR;

/// Reads the record from the first SBR_RAW_SIZE bytes of `buffer`. Returns 0, or -1 when a
/// pointer is null, `size` is below 512 or the magic is not "BR".
TAVK_API int sbr_parse(const void* buffer, uint32_t size, SBR* sbr);
/// Writes exactly SBR_RAW_SIZE bytes (always with the magic "BR"). Returns 0, or -1 when a
/// pointer is null or `max_size` is below 512.
TAVK_API int sbr_serialize(const SBR* sbr, void* buffer, uint32_t max_size);

/// djb2 checksum (start 5381, h = h * 33 + byte) of `size` bytes.
TAVK_API uint32_t sbr_compute_checksum(const void* buffer, uint32_t size);
/// Continues a checksum over more bytes, for data read in pieces.
TAVK_API uint32_t sbr_compute_checksum_prev(const void* buffer, uint32_t size, uint32_t prev_checksum);
/// The checksum of no bytes: 5381.
TAVK_API uint32_t sbr_initial_checksum(void);

/// Whether the bootable flag is set; false for a null section.
TAVK_API bool sbr_section_get_bootable(const SBR_SECTION* s);
/// Whether the boot ROM skips the section's checksum; false for a null section.
TAVK_API bool sbr_section_get_ignore_checksum(const SBR_SECTION* s);
/// The compression bits (flags & 0x1C, not shifted); 0 for a null section.
TAVK_API int sbr_section_get_compression(const SBR_SECTION* s);
/// Whether the slot holds a section: its name starts with neither 0x00 nor 0xFF.
TAVK_API bool sbr_section_is_valid(const SBR_SECTION* s);

/// Sets the name, cut to 16 bytes and NUL-padded; a null name clears it. The setters below
/// need a non-null section.
TAVK_API void sbr_section_set_name(SBR_SECTION* s, const char* name);
TAVK_API void sbr_section_set_size(SBR_SECTION* s, uint32_t size);
TAVK_API void sbr_section_set_offset(SBR_SECTION* s, uint32_t offset);
TAVK_API void sbr_section_set_checksum(SBR_SECTION* s, uint32_t checksum);
TAVK_API void sbr_section_set_type(SBR_SECTION* s, uint8_t type);
TAVK_API void sbr_section_set_bootable(SBR_SECTION* s, bool bootable);
TAVK_API void sbr_section_set_ignore_checksum(SBR_SECTION* s, bool ignore_checksum);
/// Replaces the compression bits with `compression`, given in place (a multiple of 4 up to 0x1C).
TAVK_API void sbr_section_set_compression(SBR_SECTION* s, int compression);

#ifdef __cplusplus
}
#endif

#endif
