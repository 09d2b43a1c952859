// Platform layer: the one seam between the protocol-independent link core and the transports.
// Every operation goes to the transport that serves the link's protocol, through the transport
// interface (ZiprailTransportOps.hpp); it names no transport.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/ZiprailPrivateDefines.hpp"
#include "link/ZiprailBoundedCopy.hpp"
#include "link/platform/ZiprailTransport.hpp"


int ZiprailPlatformInit(ZiprailGlobalHandler_t* globalHandler);
int ZiprailPlatformFindDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevices,
                               unsigned sizeFoundDevices, unsigned* out_amountOfFoundDevices, int timeoutMs);
int ZiprailPlatformBootBootloader(const char* name, ZiprailProtocol_t protocol);
int ZiprailPlatformBootFirmware(const deviceDesc_t* deviceDesc, const char* firmware, size_t length);
int ZiprailPlatformConnect(const char* devPathRead, const char* devPathWrite, ZiprailProtocol_t* protocol, void** fd);
// Device role: takes over an accepted socket as a link of the protocol; its key, or null when the
// protocol's transport does not accept sockets.
void* ZiprailPlatformAdoptSocket(ZiprailProtocol_t protocol, int socketFd);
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

// The handle behind a TCP/IP link's key, for the dispatcher's readiness waits on its socket;
// null for other protocols or a key that is gone.
std::shared_ptr<ZiprailTransportHandle> ZiprailPlatformSocketHandle(const ZiprailDeviceHandle_t* deviceHandle);
// True when bytes the transport has already received wait in its inbox (a readiness wait on the
// socket would not see them). Only the thread that reads the link may ask.
bool ZiprailPlatformReadBuffered(const ZiprailTransportHandle& handle);

void linkDownNotify(linkId_t linkId);
