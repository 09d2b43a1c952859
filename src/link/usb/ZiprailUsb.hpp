// USB transport: enumeration by vendor/product id, chip id, ROM boot, link pipes over bulk
// endpoints, reboot to bootloader and raw gate transfers. Every USB call goes through the
// backend seam (tavk/link/ZiprailUsbBackend.hpp).
#pragma once

#include "utility/InternalApi.hpp"

#include <cstddef>

#include "link/platform/ZiprailTransport.hpp"
#include "link/platform/ZiprailTransportOps.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

TAVK_INTERNAL_API int usb_initialize(void);
TAVK_INTERNAL_API int getUSBDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevices, unsigned sizeFoundDevices,
                  unsigned* out_amountOfFoundDevices);
TAVK_INTERNAL_API int usbPlatformBootFirmware(const deviceDesc_t* deviceDesc, const char* firmware, size_t length);
TAVK_INTERNAL_API int usbPlatformConnect(ZiprailProtocol_t protocol, const char* devPathRead, const char* devPathWrite, void** fd);
TAVK_INTERNAL_API int usbPlatformRead(ZiprailProtocol_t protocol, void* fd, void* data, int size);
TAVK_INTERNAL_API int usbPlatformWrite(ZiprailProtocol_t protocol, void* fd, const void* data, int size);
TAVK_INTERNAL_API int usbPlatformClose(ZiprailProtocol_t protocol, void* fd);
TAVK_INTERNAL_API int usbPlatformBootBootloader(const char* name);
TAVK_INTERNAL_API int usbPlatformGateRead(const char* name, void* data, int size, int timeoutMs);
TAVK_INTERNAL_API int usbPlatformGateWrite(const char* name, const void* data, int size, int timeoutMs);

// The read chunk size in bytes as it stands now (ZIPRAIL_USB_READ_CHUNK_MIB at load, lowered
// by NO_MEM failures).
TAVK_INTERNAL_API int usbReadChunkSize(void);

// The transport interface for USB: the VSC and CDC protocols, and the endpoint protocol.
TAVK_INTERNAL_API extern const ZiprailTransportOps ziprailUsbTransport;
TAVK_INTERNAL_API extern const ZiprailTransportOps ziprailUsbEndpointTransport;
