// Platform layer: the one seam between the protocol-independent link core and the transports.
// Every operation goes to the transport that serves the link's protocol, through the transport
// interface (ZiprailTransportOps.hpp); it names no transport.
#pragma once

#include "utility/InternalApi.hpp"

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/ZiprailPrivateDefines.hpp"
#include "link/ZiprailBoundedCopy.hpp"
#include "link/platform/ZiprailTransport.hpp"


TAVK_INTERNAL_API int ZiprailPlatformInit(ZiprailGlobalHandler_t* globalHandler);
TAVK_INTERNAL_API int ZiprailPlatformFindDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevices,
                               unsigned sizeFoundDevices, unsigned* out_amountOfFoundDevices, int timeoutMs);
TAVK_INTERNAL_API int ZiprailPlatformBootBootloader(const char* name, ZiprailProtocol_t protocol);
TAVK_INTERNAL_API int ZiprailPlatformBootFirmware(const deviceDesc_t* deviceDesc, const char* firmware, size_t length);
TAVK_INTERNAL_API int ZiprailPlatformConnect(const char* devPathRead, const char* devPathWrite, ZiprailProtocol_t* protocol, void** fd);
// Device role: takes over an accepted socket as a link of the protocol; its key, or null when the
// protocol's transport does not accept sockets.
TAVK_INTERNAL_API void* ZiprailPlatformAdoptSocket(ZiprailProtocol_t protocol, int socketFd);
TAVK_INTERNAL_API int ZiprailPlatformCloseRemote(ZiprailDeviceHandle_t* deviceHandle);
// Sizes are 64-bit end to end: a peer may send writes of up to 4 GiB - 1.
TAVK_INTERNAL_API int ZiprailPlatformRead(ZiprailDeviceHandle_t* deviceHandle, void* data, uint64_t size, long* fd);
TAVK_INTERNAL_API int ZiprailPlatformWrite(ZiprailDeviceHandle_t* deviceHandle, const void* data, uint64_t size);
// Writes the pieces in order, as one system call where the transport allows it; 0 or negative.
TAVK_INTERNAL_API int ZiprailPlatformWriteGather(ZiprailDeviceHandle_t* deviceHandle, const struct iovec* pieces, int count);
// Sends what fits without waiting: the number of bytes sent (0 when none fit, and always 0 on
// transports that cannot tell), or negative when the transport failed.
TAVK_INTERNAL_API int ZiprailPlatformTryWrite(ZiprailDeviceHandle_t* deviceHandle, const void* data, uint64_t size);
// The pieces in order, as TryWrite sends one buffer: what fits without waiting, in one system call.
TAVK_INTERNAL_API int64_t ZiprailPlatformTryWriteGather(ZiprailDeviceHandle_t* deviceHandle, const struct iovec* pieces,
                                                        int count);
TAVK_INTERNAL_API int ZiprailPlatformWriteFd(ZiprailDeviceHandle_t* deviceHandle, const long fd, const int size);
TAVK_INTERNAL_API int ZiprailPlatformGateRead(const char* name, void* data, int size, int timeoutMs);
TAVK_INTERNAL_API int ZiprailPlatformGateWrite(const char* name, const void* data, int size, int timeoutMs);
TAVK_INTERNAL_API void* ZiprailPlatformAllocateData(uint64_t size, uint32_t alignment);
TAVK_INTERNAL_API void ZiprailPlatformDeallocateData(void* ptr, uint64_t size, uint32_t alignment);

// The handle behind a TCP/IP link's key, for the dispatcher's readiness waits on its socket;
// null for other protocols or a key that is gone.
TAVK_INTERNAL_API std::shared_ptr<ZiprailTransportHandle> ZiprailPlatformSocketHandle(const ZiprailDeviceHandle_t* deviceHandle);
// True when bytes the transport has already received wait in its inbox (a readiness wait on the
// socket would not see them). Only the thread that reads the link may ask.
TAVK_INTERNAL_API bool ZiprailPlatformReadBuffered(const ZiprailTransportHandle& handle);

TAVK_INTERNAL_API void linkDownNotify(linkId_t linkId);
