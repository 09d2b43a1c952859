// TCP/IP transport: UDP discovery on port 11491 and one TCP connection per link (port 11490).
#pragma once

#include "utility/InternalApi.hpp"

#include <sys/uio.h>

#include "link/platform/ZiprailTransport.hpp"
#include "link/platform/ZiprailTransportOps.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

#define ZIPRAIL_TCPIP_DISCOVERY_PORT 11491
#define ZIPRAIL_TCPIP_LINK_PORT 11490
#define ZIPRAIL_TCPIP_DISCOVERY_REQUEST 1
#define ZIPRAIL_TCPIP_BOOTLOADER_REQUEST 3
#define ZIPRAIL_TCPIP_CONNECT_TIMEOUT_MS 5000

TAVK_INTERNAL_API int tcpip_initialize(void);
TAVK_INTERNAL_API int tcpipDiscoverDevices(deviceDesc_t deviceRequirements, deviceDesc_t* foundDevices, unsigned sizeFoundDevices,
                         unsigned* out_amountOfFoundDevices, int timeoutMs);
TAVK_INTERNAL_API int tcpipBroadcastDiscovery(int socketFd);
TAVK_INTERNAL_API int tcpipPlatformConnect(const char* devPathRead, const char* devPathWrite, void** fd);
TAVK_INTERNAL_API int tcpipPlatformConnectAsTcp(ZiprailProtocol_t* protocol, const char* devPathRead, const char* devPathWrite,
                              void** fd);
TAVK_INTERNAL_API int tcpipPlatformRead(void* fd, void* data, uint64_t size);
TAVK_INTERNAL_API int tcpipPlatformWrite(void* fd, const void* data, uint64_t size);
// Bytes sent without waiting (0 when the send buffer is full), or -1 when the socket failed.
TAVK_INTERNAL_API int tcpipPlatformTryWrite(void* fd, const void* data, uint64_t size);
// The same for pieces sent in order by one sendmsg.
TAVK_INTERNAL_API int64_t tcpipPlatformTryWriteGather(void* fd, const struct iovec* pieces, int count);
TAVK_INTERNAL_API int tcpipPlatformWriteGather(void* fd, const struct iovec* pieces, int count);
TAVK_INTERNAL_API int tcpipPlatformClose(void* fd);
TAVK_INTERNAL_API int tcpipPlatformBootBootloader(const char* name);
// Registers an accepted socket as a link transport (device role); returns the key.
TAVK_INTERNAL_API void* tcpipPlatformRegisterAccepted(int socketFd);

// The transport interface for TCP/IP, and for "TCP/IP or local shared memory" (run as TCP/IP).
TAVK_INTERNAL_API extern const ZiprailTransportOps ziprailTcpIpTransport;
TAVK_INTERNAL_API extern const ZiprailTransportOps ziprailTcpIpOrLocalTransport;
