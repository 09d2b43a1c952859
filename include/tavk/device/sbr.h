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

typedef struct {
    char name[SBR_SECTION_NAME_MAX_SIZE];
    uint32_t size;
    uint32_t offset;
    uint32_t checksum;
    uint8_t type;
    uint8_t flags;
} SBR_SECTION;

typedef struct {
    uint16_t magic;
    SBR_SECTION sections[SBR_MAX_NUM_SECTIONS];
} SBR;

TAVK_API int sbr_parse(const void* buffer, uint32_t size, SBR* sbr);
TAVK_API int sbr_serialize(const SBR* sbr, void* buffer, uint32_t max_size);

TAVK_API uint32_t sbr_compute_checksum(const void* buffer, uint32_t size);
TAVK_API uint32_t sbr_compute_checksum_prev(const void* buffer, uint32_t size, uint32_t prev_checksum);
TAVK_API uint32_t sbr_initial_checksum(void);

TAVK_API bool sbr_section_get_bootable(const SBR_SECTION* s);
TAVK_API bool sbr_section_get_ignore_checksum(const SBR_SECTION* s);
TAVK_API int sbr_section_get_compression(const SBR_SECTION* s);
TAVK_API bool sbr_section_is_valid(const SBR_SECTION* s);

TAVK_API void sbr_section_set_name(SBR_SECTION* s, const char* name);
TAVK_API void sbr_section_set_size(SBR_SECTION* s, uint32_t size);
TAVK_API void sbr_section_set_offset(SBR_SECTION* s, uint32_t offset);
TAVK_API void sbr_section_set_checksum(SBR_SECTION* s, uint32_t checksum);
TAVK_API void sbr_section_set_type(SBR_SECTION* s, uint8_t type);
TAVK_API void sbr_section_set_bootable(SBR_SECTION* s, bool bootable);
TAVK_API void sbr_section_set_ignore_checksum(SBR_SECTION* s, bool ignore_checksum);
TAVK_API void sbr_section_set_compression(SBR_SECTION* s, int compression);

#ifdef __cplusplus
}
#endif

#endif
