// What the transports (TCP/IP, USB, PCIe) share with the platform layer above them: their result
// codes, the handle behind a link's key, the registry of keys, which protocols are ready and the
// socket settings. It depends on no transport and on nothing of the platform layer, so each
// transport builds on it alone.
#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/link/ZiprailPublicDefines.h"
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

// A transport handle behind a key: a socket or an open USB device. It closes when the last
// holder lets go, so a thread inside a transfer never sees its handle freed or its descriptor
// number reused by another connection.
struct TAVK_INTERNAL_API ZiprailTransportHandle {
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
        // The receive buffer raised for large payloads so far (see ReceiveRoom).
        size_t receiveRoom = 0;
    } inbox;
};
TAVK_INTERNAL_API uint64_t fdKeyCreate(std::shared_ptr<ZiprailTransportHandle> handle);
// What a look-up that finds no handle gives for a key that was issued and has been destroyed:
// its link has been closed, which a caller racing with the close meets in the ordinary course.
// Keys are never reused, so such a key is told from one that never existed (1).
constexpr int kFdKeyClosed = 2;
TAVK_INTERNAL_API int fdKeyLookup(uint64_t key, std::shared_ptr<ZiprailTransportHandle>* out_handle);
TAVK_INTERNAL_API int fdKeyDestroy(uint64_t key);

// Which protocols may be used: set by the platform's start and by a transport that starts later
// (a USB backend handed in). Out-of-range protocols are never ready.
extern std::atomic<uint8_t> ziprailProtocolReadyFlags[ZIP_RAIL_NMB_OF_PROTOCOLS];
inline bool ziprailProtocolReady(int32_t protocol) {
    if (static_cast<uint32_t>(protocol) >= ZIP_RAIL_NMB_OF_PROTOCOLS) return false;
    return ziprailProtocolReadyFlags[protocol].load() != 0;
}
inline void ziprailSetProtocolReady(int32_t protocol, bool ready) {
    if (static_cast<uint32_t>(protocol) >= ZIP_RAIL_NMB_OF_PROTOCOLS) return;
    ziprailProtocolReadyFlags[protocol].exchange(ready);
}
inline int ziprailNotReady(int32_t protocol) {
    return ZIP_RAIL_PLATFORM_NOT_INITIALIZED_BASE + protocol;
}

// Send buffer of link sockets connected or accepted from now on; 0 leaves the system's size.
TAVK_INTERNAL_API void ziprailSetSocketSendBuffer(int32_t bytes);
TAVK_INTERNAL_API int32_t ziprailSocketSendBuffer();
