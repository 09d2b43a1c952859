#include "link/platform/ZiprailPlatform.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "link/ZiprailLog.hpp"
#include "link/platform/ZiprailBufferPool.hpp"
#include "link/tcpip/ZiprailTcpIp.hpp"
#include "link/pcie/ZiprailPcie.hpp"
#include "link/usb/ZiprailUsb.hpp"
#include "tavk/link/Ziprail.h"

namespace {
std::mutex linkDownMutex;

int notInitialized(ZiprailProtocol_t protocol) {
    return -128 + static_cast<int>(protocol);
}

int getTcpIpDevices(const deviceDesc_t& requirements, deviceDesc_t* out, unsigned size, unsigned* count,
                    int timeoutMs) {
    *count = 0;
    if (!ZiprailIsProtocolInitialized(ZIP_RAIL_TCP_IP)) return 0;
    if (out == nullptr) {
        zAssertFailed("(out_foundDevices)");
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    if (requirements.platform == ZIP_RAIL_MYRIAD_2) return ZIP_RAIL_PLATFORM_ERROR;
    if (requirements.state == ZIP_RAIL_UNBOOTED) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    if (size == 0) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    return tcpipDiscoverDevices(requirements, out, size, count, timeoutMs);
}
}  // namespace

std::shared_ptr<ZiprailTransportHandle> ZiprailPlatformSocketHandle(const ZiprailDeviceHandle_t* deviceHandle) {
    if (deviceHandle == nullptr || deviceHandle->protocol != ZIP_RAIL_TCP_IP) return nullptr;
    std::shared_ptr<ZiprailTransportHandle> handle;
    if (fdKeyLookup(reinterpret_cast<uint64_t>(deviceHandle->zipRailFD), &handle) != 0) return nullptr;
    return handle && handle->fd >= 0 ? handle : nullptr;
}

bool ZiprailPlatformReadBuffered(const ZiprailTransportHandle& handle) {
    return handle.inbox.begin < handle.inbox.end;
}

int ZiprailPlatformInit(ZiprailGlobalHandler_t*) {
    for (int p = 0; p < ZIP_RAIL_NMB_OF_PROTOCOLS; ++p) ZiprailSetProtocolInitialized(p, 1);
    if (usb_initialize() != 0) {
        ZiprailSetProtocolInitialized(ZIP_RAIL_USB_VSC, 0);
        ZiprailSetProtocolInitialized(ZIP_RAIL_USB_EP, 0);
    }
    if (tcpip_initialize() != 0) ZiprailSetProtocolInitialized(ZIP_RAIL_TCP_IP, 0);
    ZiprailSetProtocolInitialized(ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM, 1);
    return ZIP_RAIL_PLATFORM_SUCCESS;
}

int ZiprailPlatformFindDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevices,
                               unsigned sizeFoundDevices, unsigned* out_amountOfFoundDevices, int timeoutMs) {
    if (out_amountOfFoundDevices == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    if (out_foundDevices != nullptr) std::memset(out_foundDevices, 0, sizeof(deviceDesc_t) * sizeFoundDevices);
    *out_amountOfFoundDevices = 0;
    const ZiprailProtocol_t protocol = in_deviceRequirements.protocol;
    switch (protocol) {
        case ZIP_RAIL_USB_VSC:
        case ZIP_RAIL_USB_CDC:
        case ZIP_RAIL_USB_EP:
            if (!ZiprailIsProtocolInitialized(protocol)) return notInitialized(protocol);
            if (out_foundDevices == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
            return getUSBDevices(in_deviceRequirements, out_foundDevices, sizeFoundDevices,
                                 out_amountOfFoundDevices);
        case ZIP_RAIL_TCP_IP:
            if (!ZiprailIsProtocolInitialized(ZIP_RAIL_TCP_IP)) return notInitialized(ZIP_RAIL_TCP_IP);
            return getTcpIpDevices(in_deviceRequirements, out_foundDevices, sizeFoundDevices, out_amountOfFoundDevices,
                                   timeoutMs);
        case ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM:
            getTcpIpDevices(in_deviceRequirements, out_foundDevices, sizeFoundDevices, out_amountOfFoundDevices,
                            timeoutMs);
            return 0;
        case ZIP_RAIL_ANY_PROTOCOL: {
            unsigned usbCount = 0;
            if (ZiprailIsProtocolInitialized(ZIP_RAIL_USB_VSC) && out_foundDevices != nullptr)
                getUSBDevices(in_deviceRequirements, out_foundDevices, sizeFoundDevices, &usbCount);
            if (usbCount >= sizeFoundDevices) {
                *out_amountOfFoundDevices = usbCount;
                return 0;
            }
            unsigned tcpCount = 0;
            getTcpIpDevices(in_deviceRequirements, out_foundDevices + usbCount, sizeFoundDevices - usbCount, &tcpCount,
                            timeoutMs);
            *out_amountOfFoundDevices = usbCount + tcpCount;
            return 0;
        }
        default:
            zWarn("Unknown protocol");
            return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    }
}

int ZiprailPlatformBootBootloader(const char* name, ZiprailProtocol_t protocol) {
    switch (protocol) {
        case ZIP_RAIL_USB_VSC:
        case ZIP_RAIL_USB_CDC:
            return usbPlatformBootBootloader(name);
        case ZIP_RAIL_TCP_IP:
            return tcpipPlatformBootBootloader(name);
        case ZIP_RAIL_PCIE:
            return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
        default:
            return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    }
}

int ZiprailPlatformBootFirmware(const deviceDesc_t* deviceDesc, const char* firmware, size_t length) {
    if (deviceDesc == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    switch (deviceDesc->protocol) {
        case ZIP_RAIL_USB_VSC:
        case ZIP_RAIL_USB_CDC:
            return usbPlatformBootFirmware(deviceDesc, firmware, length);
        case ZIP_RAIL_PCIE:
            return pcieBootFirmware(deviceDesc->name, firmware, length);
        case ZIP_RAIL_TCP_IP:
            return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
        default:
            return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    }
}

int ZiprailPlatformConnect(const char* devPathRead, const char* devPathWrite, ZiprailProtocol_t* protocol, void** fd) {
    if (protocol == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    if (!ZiprailIsProtocolInitialized(*protocol)) return notInitialized(*protocol);
    switch (*protocol) {
        case ZIP_RAIL_USB_VSC:
        case ZIP_RAIL_USB_CDC:
        case ZIP_RAIL_USB_EP:
            return usbPlatformConnect(*protocol, devPathRead, devPathWrite, fd);
        case ZIP_RAIL_PCIE:
            return pciePlatformConnect(devPathWrite, fd);
        case ZIP_RAIL_TCP_IP:
            return tcpipPlatformConnect(devPathRead, devPathWrite, fd);
        case ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM:
            return tcpipPlatformConnectAsTcp(protocol, devPathRead, devPathWrite, fd);
        default:
            return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    }
}

int ZiprailPlatformCloseRemote(ZiprailDeviceHandle_t* deviceHandle) {
    if (deviceHandle == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    if (deviceHandle->protocol == ZIP_RAIL_NMB_OF_PROTOCOLS || deviceHandle->protocol == ZIP_RAIL_ANY_PROTOCOL)
        return ZIP_RAIL_PLATFORM_ERROR;
    if (!ZiprailIsProtocolInitialized(deviceHandle->protocol)) return notInitialized(deviceHandle->protocol);
    switch (deviceHandle->protocol) {
        case ZIP_RAIL_USB_VSC:
        case ZIP_RAIL_USB_CDC:
        case ZIP_RAIL_USB_EP:
            return usbPlatformClose(deviceHandle->protocol, deviceHandle->zipRailFD);
        case ZIP_RAIL_TCP_IP:
            return tcpipPlatformClose(deviceHandle->zipRailFD);
        case ZIP_RAIL_PCIE:
            return pciePlatformClose(deviceHandle->zipRailFD);
        default:
            return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    }
}

int ZiprailPlatformRead(ZiprailDeviceHandle_t* deviceHandle, void* data, uint64_t size, long* fd) {
    (void)fd;
    if (!ZiprailIsProtocolInitialized(deviceHandle->protocol)) return notInitialized(deviceHandle->protocol);
    switch (deviceHandle->protocol) {
        case ZIP_RAIL_USB_VSC:
        case ZIP_RAIL_USB_CDC:
        case ZIP_RAIL_USB_EP:
            return usbPlatformRead(deviceHandle->protocol, deviceHandle->zipRailFD, data, size);
        case ZIP_RAIL_PCIE:
            return pciePlatformRead(deviceHandle->zipRailFD, data, size);
        default:
            break;
    }
    if (deviceHandle->protocol == ZIP_RAIL_TCP_IP) return tcpipPlatformRead(deviceHandle->zipRailFD, data, size);
    if (deviceHandle->protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM)
        zError("Failed to read with TCP_IP_OR_LOCAL_SHDMEM\n");
    return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
}

int ZiprailPlatformWrite(ZiprailDeviceHandle_t* deviceHandle, const void* data, uint64_t size) {
    if (!ZiprailIsProtocolInitialized(deviceHandle->protocol)) return notInitialized(deviceHandle->protocol);
    switch (deviceHandle->protocol) {
        case ZIP_RAIL_USB_VSC:
        case ZIP_RAIL_USB_CDC:
        case ZIP_RAIL_USB_EP:
            return usbPlatformWrite(deviceHandle->protocol, deviceHandle->zipRailFD, data, size);
        case ZIP_RAIL_PCIE:
            return pciePlatformWrite(deviceHandle->zipRailFD, data, size);
        default:
            break;
    }
    if (deviceHandle->protocol == ZIP_RAIL_TCP_IP) return tcpipPlatformWrite(deviceHandle->zipRailFD, data, size);
    if (deviceHandle->protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM)
        zError("Failed to write with TCP_IP_OR_LOCAL_SHDMEM\n");
    return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
}

int ZiprailPlatformWriteGather(ZiprailDeviceHandle_t* deviceHandle, const struct iovec* pieces, int count) {
    if (!ZiprailIsProtocolInitialized(deviceHandle->protocol)) return notInitialized(deviceHandle->protocol);
    if (deviceHandle->protocol == ZIP_RAIL_TCP_IP)
        return tcpipPlatformWriteGather(deviceHandle->zipRailFD, pieces, count);
    for (int i = 0; i < count; ++i) {
        if (pieces[i].iov_len == 0) continue;
        const int rc = ZiprailPlatformWrite(deviceHandle, pieces[i].iov_base, pieces[i].iov_len);
        if (rc != 0) return rc;
    }
    return 0;
}

int ZiprailPlatformTryWrite(ZiprailDeviceHandle_t* deviceHandle, const void* data, uint64_t size) {
    if (!ZiprailIsProtocolInitialized(deviceHandle->protocol)) return notInitialized(deviceHandle->protocol);
    if (deviceHandle->protocol == ZIP_RAIL_TCP_IP) return tcpipPlatformTryWrite(deviceHandle->zipRailFD, data, size);
    return 0;
}

int ZiprailPlatformWriteFd(ZiprailDeviceHandle_t* deviceHandle, const long, const int) {
    if (!ZiprailIsProtocolInitialized(deviceHandle->protocol)) return notInitialized(deviceHandle->protocol);
    if (deviceHandle->protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM)
        zError("Failed to write FD with TCP_IP_OR_LOCAL_SHDMEM\n");
    return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
}

int ZiprailPlatformGateRead(const char* name, void* data, int size, int timeoutMs) {
    if (!ZiprailIsProtocolInitialized(ZIP_RAIL_USB_EP)) return notInitialized(ZIP_RAIL_USB_EP);
    return usbPlatformGateRead(name, data, size, timeoutMs);
}
int ZiprailPlatformGateWrite(const char* name, const void* data, int size, int timeoutMs) {
    if (!ZiprailIsProtocolInitialized(ZIP_RAIL_USB_EP)) return notInitialized(ZIP_RAIL_USB_EP);
    return usbPlatformGateWrite(name, data, size, timeoutMs);
}

void* ZiprailPlatformAllocateData(uint64_t size, uint32_t alignment) {
    if (alignment > 64 || (alignment & (alignment - 1)) != 0) {
        const uint64_t rounded = (size + alignment - 1) / alignment * alignment;
        return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    }
    return ziprailBufferTake(size);
}

void ZiprailPlatformDeallocateData(void* ptr, uint64_t size, uint32_t alignment) {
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
