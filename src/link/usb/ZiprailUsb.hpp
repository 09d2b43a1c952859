// USB transport: enumeration by vendor/product id, chip id, ROM boot, link pipes over bulk
// endpoints, reboot to bootloader and raw gate transfers. Every USB call goes through the
// backend seam (tavk/link/ZiprailUsbBackend.hpp).
#pragma once

#include <cstddef>

#include "link/platform/ZiprailTransport.hpp"
#include "link/platform/ZiprailTransportOps.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

int usb_initialize(void);
int getUSBDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevices, unsigned sizeFoundDevices,
                  unsigned* out_amountOfFoundDevices);
int usbPlatformBootFirmware(const deviceDesc_t* deviceDesc, const char* firmware, size_t length);
int usbPlatformConnect(ZiprailProtocol_t protocol, const char* devPathRead, const char* devPathWrite, void** fd);
int usbPlatformRead(ZiprailProtocol_t protocol, void* fd, void* data, int size);
int usbPlatformWrite(ZiprailProtocol_t protocol, void* fd, const void* data, int size);
int usbPlatformClose(ZiprailProtocol_t protocol, void* fd);
int usbPlatformBootBootloader(const char* name);
int usbPlatformGateRead(const char* name, void* data, int size, int timeoutMs);
int usbPlatformGateWrite(const char* name, const void* data, int size, int timeoutMs);

// The read chunk size in bytes as it stands now (ZIPRAIL_USB_READ_CHUNK_MIB at load, lowered
// by NO_MEM failures).
int usbReadChunkSize(void);

// The transport interface for USB: the VSC and CDC protocols, and the endpoint protocol.
extern const ZiprailTransportOps ziprailUsbTransport;
extern const ZiprailTransportOps ziprailUsbEndpointTransport;
