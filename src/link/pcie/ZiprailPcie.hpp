// PCIe transport: a card reached through its driver by device path; the link keeps the
// driver's handle itself as its zipRailFD. Not found by the search: the caller names the path.
#pragma once

#include "utility/InternalApi.hpp"

#include <cstddef>

#include "link/platform/ZiprailTransport.hpp"
#include "link/platform/ZiprailTransportOps.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

typedef enum {
    PCIE_PLATFORM_ANY_STATE = 0,
    PCIE_PLATFORM_BOOTED = 1,
    PCIE_PLATFORM_UNBOOTED = 2,
} pciePlatformState_t;

TAVK_INTERNAL_API int pcie_init(const char* slot, void** fd);
TAVK_INTERNAL_API int pcie_close(void* fd);
TAVK_INTERNAL_API int pcie_reset_device(void* fd);
TAVK_INTERNAL_API int pcie_boot_device(void* fd, const void* buffer, size_t length);
TAVK_INTERNAL_API int pcie_get_device_state(const char* port_name, pciePlatformState_t* platformState);
TAVK_INTERNAL_API int pcie_read(void* fd, void* buf, size_t bufSize);
TAVK_INTERNAL_API int pcie_write(void* fd, void* buf, size_t bufSize);

// The platform layer's PCIe operations.
TAVK_INTERNAL_API int pcieBootFirmware(const char* name, const char* firmware, size_t length);
TAVK_INTERNAL_API int pciePlatformConnect(const char* devPath, void** fd);
TAVK_INTERNAL_API int pciePlatformClose(void* fd);
TAVK_INTERNAL_API int pciePlatformRead(void* fd, void* data, int size);
TAVK_INTERNAL_API int pciePlatformWrite(void* fd, const void* data, int size);

// The transport interface for PCIe.
TAVK_INTERNAL_API extern const ZiprailTransportOps ziprailPcieTransport;
