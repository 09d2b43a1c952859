// PCIe transport: a card reached through its driver by device path; the link keeps the
// driver's handle itself as its zipRailFD. Not found by the search: the caller names the path.
#pragma once

#include <cstddef>

#include "link/platform/ZiprailTransport.hpp"
#include "link/platform/ZiprailTransportOps.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

typedef enum {
    PCIE_PLATFORM_ANY_STATE = 0,
    PCIE_PLATFORM_BOOTED = 1,
    PCIE_PLATFORM_UNBOOTED = 2,
} pciePlatformState_t;

int pcie_init(const char* slot, void** fd);
int pcie_close(void* fd);
int pcie_reset_device(void* fd);
int pcie_boot_device(void* fd, const void* buffer, size_t length);
int pcie_get_device_state(const char* port_name, pciePlatformState_t* platformState);
int pcie_read(void* fd, void* buf, size_t bufSize);
int pcie_write(void* fd, void* buf, size_t bufSize);

// The platform layer's PCIe operations.
int pcieBootFirmware(const char* name, const char* firmware, size_t length);
int pciePlatformConnect(const char* devPath, void** fd);
int pciePlatformClose(void* fd);
int pciePlatformRead(void* fd, void* data, int size);
int pciePlatformWrite(void* fd, const void* data, int size);

// The transport interface for PCIe.
extern const ZiprailTransportOps ziprailPcieTransport;
