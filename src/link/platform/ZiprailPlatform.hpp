// Platform layer: the one seam between the protocol-independent link core and the transports.
// Every operation dispatches by protocol; USB and PCIe transports plug in here.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/ZiprailPrivateDefines.hpp"
#include "tavk/link/ZiprailUsbBackend.hpp"

typedef enum {
    ZIP_RAIL_PLATFORM_SUCCESS = 0,
    ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND = -1,
    ZIP_RAIL_PLATFORM_ERROR = -2,
    ZIP_RAIL_PLATFORM_TIMEOUT = -3,
    ZIP_RAIL_PLATFORM_INVALID_PARAMETERS = -4,
    ZIP_RAIL_PLATFORM_INSUFFICIENT_PERMISSIONS = -5,
    ZIP_RAIL_PLATFORM_DEVICE_BUSY = -6,
    ZIP_RAIL_PLATFORM_NOT_INITIALIZED_BASE = -128,
} ZiprailPlatformErrorCode_t;

int ZiprailPlatformInit(ZiprailGlobalHandler_t* globalHandler);
int ZiprailPlatformFindDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevices,
                               unsigned sizeFoundDevices, unsigned* out_amountOfFoundDevices, int timeoutMs);
int ZiprailPlatformBootBootloader(const char* name, ZiprailProtocol_t protocol);
int ZiprailPlatformBootFirmware(const deviceDesc_t* deviceDesc, const char* firmware, size_t length);
int ZiprailPlatformConnect(const char* devPathRead, const char* devPathWrite, ZiprailProtocol_t* protocol, void** fd);
int ZiprailPlatformCloseRemote(ZiprailDeviceHandle_t* deviceHandle);
// Sizes are 64-bit end to end: a peer may send writes of up to 4 GiB - 1.
int ZiprailPlatformRead(ZiprailDeviceHandle_t* deviceHandle, void* data, uint64_t size, long* fd);
int ZiprailPlatformWrite(ZiprailDeviceHandle_t* deviceHandle, const void* data, uint64_t size);
// Writes the pieces in order, as one system call where the transport allows it; 0 or negative.
int ZiprailPlatformWriteGather(ZiprailDeviceHandle_t* deviceHandle, const struct iovec* pieces, int count);
// Sends what fits without waiting: the number of bytes sent (0 when none fit, and always 0 on
// transports that cannot tell), or negative when the transport failed.
int ZiprailPlatformTryWrite(ZiprailDeviceHandle_t* deviceHandle, const void* data, uint64_t size);
int ZiprailPlatformWriteFd(ZiprailDeviceHandle_t* deviceHandle, const long fd, const int size);
int ZiprailPlatformGateRead(const char* name, void* data, int size, int timeoutMs);
int ZiprailPlatformGateWrite(const char* name, const void* data, int size, int timeoutMs);
void* ZiprailPlatformAllocateData(uint64_t size, uint32_t alignment);
void ZiprailPlatformDeallocateData(void* ptr, uint64_t size, uint32_t alignment);

// A transport handle behind a key: a socket or an open USB device. It closes when the last
// holder lets go, so a thread inside a transfer never sees its handle freed or its descriptor
// number reused by another connection.
struct ZiprailTransportHandle {
    explicit ZiprailTransportHandle(int socketFd) : fd(socketFd) {}
    ZiprailTransportHandle(std::unique_ptr<ziprail::UsbDeviceHandle> device, int claimedInterface)
        : fd(-1), usb(std::move(device)), usbInterface(claimedInterface) {}
    ~ZiprailTransportHandle();
    ZiprailTransportHandle(const ZiprailTransportHandle&) = delete;
    ZiprailTransportHandle& operator=(const ZiprailTransportHandle&) = delete;
    const int fd;
    std::unique_ptr<ziprail::UsbDeviceHandle> usb;
    const int usbInterface = -1;
    // Set by close: transfers running in timed slices stop at their next slice.
    std::atomic<bool> closing{false};
    // Set once its key is destroyed: a cached lookup of the key fails from then on.
    std::atomic<bool> keyDestroyed{false};
    // Bytes received ahead of what was asked for; touched only by the link's one reader thread.
    struct Inbox {
        std::vector<uint8_t> bytes;
        size_t begin = 0;
        size_t end = 0;
    } inbox;
};
uint64_t fdKeyCreate(std::shared_ptr<ZiprailTransportHandle> handle);
int fdKeyLookup(uint64_t key, std::shared_ptr<ZiprailTransportHandle>* out_handle);
int fdKeyDestroy(uint64_t key);
// The handle behind a TCP/IP link's key, for the dispatcher's readiness waits on its socket;
// null for other protocols or a key that is gone.
std::shared_ptr<ZiprailTransportHandle> ZiprailPlatformSocketHandle(const ZiprailDeviceHandle_t* deviceHandle);
// True when bytes the transport has already received wait in its inbox (a readiness wait on the
// socket would not see them). Only the thread that reads the link may ask.
bool ZiprailPlatformReadBuffered(const ZiprailTransportHandle& handle);

int boundedStrncpy(char* dst, size_t dstSize, const char* src, size_t count);
void linkDownNotify(linkId_t linkId);
