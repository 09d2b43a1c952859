/*
 * Routes link operations to the function table of the transport that serves the link's protocol.
 * An operation finds the table by protocol number, checks that the entry and the needed member
 * exist, and hands back what the transport returns. ZiprailPlatformInit has to run first, because
 * connect, close, the transfers and the gate calls refuse a protocol whose ready flag is not set.
 * Data buffers are separate from this routing: they come from the shared pool or, for alignments
 * it does not promise, from the C library.
 */
#include "link/platform/ZiprailPlatform.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "link/ZiprailLog.hpp"
#include "link/platform/ZiprailBufferPool.hpp"
#include "link/platform/ZiprailTransports.hpp"

namespace {
std::mutex linkDownMutex;

// Null for a protocol out of range or one no transport serves.
const ZiprailTransportOps* transportOf(int32_t protocol) {
    // The cast turns a negative protocol into a huge number, so one comparison rejects both ends:
    // -1 becomes 4294967295.
    if (static_cast<uint32_t>(protocol) >= ZIP_RAIL_NMB_OF_PROTOCOLS) return nullptr;
    return ziprailTransportByProtocol[protocol];
}
}  // namespace

std::shared_ptr<ZiprailTransportHandle> ZiprailPlatformSocketHandle(const ZiprailDeviceHandle_t* deviceHandle) {
    if (deviceHandle == nullptr) return nullptr;
    const ZiprailTransportOps* ops = transportOf(deviceHandle->protocol);
    // Tested before the look-up because only a keyedSocket transport promises that zipRailFD is a
    // key of a socket handle.
    if (ops == nullptr || !ops->keyedSocket) return nullptr;
    std::shared_ptr<ZiprailTransportHandle> handle;
    // A closed key (2) and one never issued (1) both end as null here. On success the caller
    // shares ownership, so the socket stays open while it waits, even if the key is destroyed
    // meanwhile.
    if (fdKeyLookup(reinterpret_cast<uint64_t>(deviceHandle->zipRailFD), &handle) != 0) return nullptr;
    return handle && handle->fd >= 0 ? handle : nullptr;
}

bool ZiprailPlatformReadBuffered(const ZiprailTransportHandle& handle) {
    return handle.inbox.begin < handle.inbox.end;
}

int ZiprailPlatformInit(ZiprailGlobalHandler_t*) {
    // The flags go up before the starts run, because a start clears those of protocols that cannot
    // start; raised afterwards, they would hide such failures. A set flag does not prove that a
    // transport exists, since protocols with a null table entry are raised too, so the operations
    // still test the entry.
    for (int p = 0; p < ZIP_RAIL_NMB_OF_PROTOCOLS; ++p) ziprailSetProtocolReady(p, true);
    for (int i = 0; i < ziprailTransportCount; ++i)
        if (ziprailTransportsInStartOrder[i]->start) ziprailTransportsInStartOrder[i]->start();
    // Raised again after the starts, so this protocol ends up ready even if one of them cleared
    // its flag.
    ziprailSetProtocolReady(ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM, true);
    return ZIP_RAIL_PLATFORM_SUCCESS;
}

int ZiprailPlatformFindDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevices,
                               unsigned sizeFoundDevices, unsigned* out_amountOfFoundDevices, int timeoutMs) {
    if (out_amountOfFoundDevices == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    if (out_foundDevices != nullptr) std::memset(out_foundDevices, 0, sizeof(deviceDesc_t) * sizeFoundDevices);
    *out_amountOfFoundDevices = 0;
    const ZiprailProtocol_t protocol = in_deviceRequirements.protocol;
    if (protocol == ZIP_RAIL_ANY_PROTOCOL) {
        // USB first; TCP/IP fills what room is left.
        unsigned usbCount = 0;
        if (ziprailProtocolReady(ZIP_RAIL_USB_VSC) && out_foundDevices != nullptr)
            transportOf(ZIP_RAIL_USB_VSC)
                ->findDevices(ZIP_RAIL_USB_VSC, in_deviceRequirements, out_foundDevices, sizeFoundDevices, &usbCount,
                              timeoutMs);
        // With no room left the TCP/IP search is skipped, which also keeps the unsigned
        // subtraction below from wrapping. With room for 4 and 3 USB devices found, TCP/IP gets
        // the array from index 3 and room for 1.
        if (usbCount >= sizeFoundDevices) {
            *out_amountOfFoundDevices = usbCount;
            return 0;
        }
        unsigned tcpCount = 0;
        transportOf(ZIP_RAIL_TCP_IP)
            ->findDevices(ZIP_RAIL_TCP_IP, in_deviceRequirements, out_foundDevices + usbCount,
                          sizeFoundDevices - usbCount, &tcpCount, timeoutMs);
        *out_amountOfFoundDevices = usbCount + tcpCount;
        // The result codes of both searches are dropped, so finding nothing still returns 0 and
        // the caller has to look at the count.
        return 0;
    }
    const ZiprailTransportOps* ops = transportOf(protocol);
    if (ops == nullptr || ops->findDevices == nullptr) {
        zWarn("Unknown protocol");
        return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    }
    // No ready test here: findDevices makes that check itself.
    return ops->findDevices(protocol, in_deviceRequirements, out_foundDevices, sizeFoundDevices,
                            out_amountOfFoundDevices, timeoutMs);
}

int ZiprailPlatformBootBootloader(const char* name, ZiprailProtocol_t protocol) {
    const ZiprailTransportOps* ops = transportOf(protocol);
    if (ops == nullptr || ops->bootBootloader == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return ops->bootBootloader(name);
}

int ZiprailPlatformBootFirmware(const deviceDesc_t* deviceDesc, const char* firmware, size_t length) {
    if (deviceDesc == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    const ZiprailTransportOps* ops = transportOf(deviceDesc->protocol);
    if (ops == nullptr || ops->bootFirmware == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return ops->bootFirmware(deviceDesc, firmware, length);
}

int ZiprailPlatformConnect(const char* devPathRead, const char* devPathWrite, ZiprailProtocol_t* protocol, void** fd) {
    if (protocol == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    // A protocol that could not start gives its own code, -128 plus its number: -124 for
    // ZIP_RAIL_TCP_IP (4). For protocols 0 to 7 these codes stay clear of the platform errors -1
    // to -6.
    if (!ziprailProtocolReady(*protocol)) return ziprailNotReady(*protocol);
    const ZiprailTransportOps* ops = transportOf(*protocol);
    if (ops == nullptr || ops->connect == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    // The transport may store another protocol through the pointer, so the caller has to keep the
    // updated value together with the fd.
    return ops->connect(protocol, devPathRead, devPathWrite, fd);
}

void* ZiprailPlatformAdoptSocket(ZiprailProtocol_t protocol, int socketFd) {
    const ZiprailTransportOps* ops = transportOf(protocol);
    if (ops == nullptr || ops->adoptSocket == nullptr) return nullptr;
    return ops->adoptSocket(socketFd);
}

int ZiprailPlatformCloseRemote(ZiprailDeviceHandle_t* deviceHandle) {
    if (deviceHandle == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    // These two values name no single transport and give a plain error before the ready test could
    // answer with a not-ready code.
    if (deviceHandle->protocol == ZIP_RAIL_NMB_OF_PROTOCOLS || deviceHandle->protocol == ZIP_RAIL_ANY_PROTOCOL)
        return ZIP_RAIL_PLATFORM_ERROR;
    if (!ziprailProtocolReady(deviceHandle->protocol)) return ziprailNotReady(deviceHandle->protocol);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[deviceHandle->protocol];
    if (ops == nullptr || ops->close == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return ops->close(deviceHandle->protocol, deviceHandle->zipRailFD);
}

// The transfers below are the hot path: a ready protocol is in range, so each is one table
// load and one indirect call.
int ZiprailPlatformRead(ZiprailDeviceHandle_t* deviceHandle, void* data, uint64_t size, long*) {
    const ZiprailProtocol_t protocol = deviceHandle->protocol;
    if (!ziprailProtocolReady(protocol)) return ziprailNotReady(protocol);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[protocol];
    if (ops == nullptr || ops->read == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return ops->read(protocol, deviceHandle->zipRailFD, data, size);
}

int ZiprailPlatformWrite(ZiprailDeviceHandle_t* deviceHandle, const void* data, uint64_t size) {
    const ZiprailProtocol_t protocol = deviceHandle->protocol;
    if (!ziprailProtocolReady(protocol)) return ziprailNotReady(protocol);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[protocol];
    if (ops == nullptr || ops->write == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return ops->write(protocol, deviceHandle->zipRailFD, data, size);
}

int ZiprailPlatformWriteGather(ZiprailDeviceHandle_t* deviceHandle, const struct iovec* pieces, int count) {
    const ZiprailProtocol_t protocol = deviceHandle->protocol;
    if (!ziprailProtocolReady(protocol)) return ziprailNotReady(protocol);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[protocol];
    if (ops != nullptr && ops->writeGather != nullptr) return ops->writeGather(deviceHandle->zipRailFD, pieces, count);
    // Without a gathering write the pieces go out one by one: lengths 12, 0 and 100 become two
    // writes, of 12 and 100 bytes.
    for (int i = 0; i < count; ++i) {
        if (pieces[i].iov_len == 0) continue;
        const int rc = ZiprailPlatformWrite(deviceHandle, pieces[i].iov_base, pieces[i].iov_len);
        // Stops at the first failure. Earlier pieces have already been written, so repeating the
        // whole call would send them twice.
        if (rc != 0) return rc;
    }
    return 0;
}

int ZiprailPlatformTryWrite(ZiprailDeviceHandle_t* deviceHandle, const void* data, uint64_t size) {
    const ZiprailProtocol_t protocol = deviceHandle->protocol;
    if (!ziprailProtocolReady(protocol)) return ziprailNotReady(protocol);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[protocol];
    // A missing operation counts as "nothing fitted", not as an error, so the caller can go on to
    // a write that waits. Errors stay negative and cannot be taken for a byte count.
    if (ops == nullptr || ops->tryWrite == nullptr) return 0;
    return ops->tryWrite(deviceHandle->zipRailFD, data, size);
}

int64_t ZiprailPlatformTryWriteGather(ZiprailDeviceHandle_t* deviceHandle, const struct iovec* pieces, int count) {
    const ZiprailProtocol_t protocol = deviceHandle->protocol;
    if (!ziprailProtocolReady(protocol)) return ziprailNotReady(protocol);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[protocol];
    if (ops == nullptr || ops->tryWriteGather == nullptr) return 0;
    return ops->tryWriteGather(deviceHandle->zipRailFD, pieces, count);
}

int ZiprailPlatformWriteFd(ZiprailDeviceHandle_t* deviceHandle, const long fd, const int size) {
    const ZiprailProtocol_t protocol = deviceHandle->protocol;
    if (!ziprailProtocolReady(protocol)) return ziprailNotReady(protocol);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[protocol];
    if (ops == nullptr || ops->writeFd == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return ops->writeFd(deviceHandle->zipRailFD, fd, size);
}

int ZiprailPlatformGateRead(const char* name, void* data, int size, int timeoutMs) {
    // The gate calls have no device handle to take a protocol from; they are addressed by name and
    // fixed to ZIP_RAIL_USB_EP.
    if (!ziprailProtocolReady(ZIP_RAIL_USB_EP)) return ziprailNotReady(ZIP_RAIL_USB_EP);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[ZIP_RAIL_USB_EP];
    if (ops == nullptr || ops->gateRead == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return ops->gateRead(name, data, size, timeoutMs);
}

int ZiprailPlatformGateWrite(const char* name, const void* data, int size, int timeoutMs) {
    if (!ziprailProtocolReady(ZIP_RAIL_USB_EP)) return ziprailNotReady(ZIP_RAIL_USB_EP);
    const ZiprailTransportOps* ops = ziprailTransportByProtocol[ZIP_RAIL_USB_EP];
    if (ops == nullptr || ops->gateWrite == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return ops->gateWrite(name, data, size, timeoutMs);
}

void* ZiprailPlatformAllocateData(uint64_t size, uint32_t alignment) {
    // Pool buffers are 64-byte aligned, which satisfies every power of two up to 64. An alignment
    // of 0 also passes this test and goes to the pool.
    if (alignment > 64 || (alignment & (alignment - 1)) != 0) {
        // aligned_alloc wants a multiple of the alignment: 1000 bytes at 128 become 1127 / 128 *
        // 128 = 1024. A size of 0 would round to 0, so one alignment unit is requested instead.
        const uint64_t rounded = (size + alignment - 1) / alignment * alignment;
        return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    }
    return ziprailBufferTake(size);
}

void ZiprailPlatformDeallocateData(void* ptr, uint64_t size, uint32_t alignment) {
    // Must stay the same test as in ZiprailPlatformAllocateData, and the caller must pass the same
    // size and alignment; otherwise a pool buffer would reach free, or a C library block would
    // enter the pool.
    if (alignment > 64 || (alignment & (alignment - 1)) != 0) {
        std::free(ptr);
        return;
    }
    ziprailBufferGive(ptr, size);
}

void linkDownNotify(linkId_t) {
    // No operation registers a link-down callback; the table walk is a lock and nothing else.
    std::lock_guard<std::mutex> lock(linkDownMutex);
}
