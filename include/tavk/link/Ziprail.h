// Public functions of the Ziprail device link library. Procedural, never throws; every
// operation returns a ZiprailError_t (0 = success) or, for ZiprailOpenStream, a stream id.
#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/link/ZiprailPublicDefines.h"

// Types and log printer.
TAVK_API bool ZiprailIsProtocolInitialized(int32_t protocol);
TAVK_API void ZiprailSetProtocolInitialized(int32_t protocol, int32_t value);
TAVK_API const char* ZiprailStateName(ZiprailDeviceState_t value);
TAVK_API const char* ZiprailErrorName(ZiprailError_t value);
TAVK_API const char* ZiprailProtocolName(ZiprailProtocol_t value);
TAVK_API const char* ZiprailPlatformName(ZiprailPlatform_t value);
// Global log level of the link library's printer: 0 debug, 1 info, 2 warn, 3 error, 4 fatal, 5 off.
TAVK_API void ZiprailSetGlobalLogLevel(int32_t level);
TAVK_API int32_t ZiprailGetGlobalLogLevel(void);

// Device operations.
TAVK_API ZiprailError_t ZiprailInitialize(ZiprailGlobalHandler_t* globalHandler);
TAVK_API ZiprailError_t ZiprailFindAllSuitableDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevicesPtr,
                                             unsigned devicesArraySize, unsigned* out_foundDevicesCount,
                                             int32_t timeoutMs);
TAVK_API ZiprailError_t ZiprailFindFirstSuitableDevice(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevice);
TAVK_API ZiprailError_t ZiprailBootBootloader(deviceDesc_t* deviceDesc);
TAVK_API ZiprailError_t ZiprailBootFirmware(deviceDesc_t* deviceDesc, const char* firmware, unsigned length);
TAVK_API ZiprailError_t ZiprailConnect(ZiprailHandler_t* handler);
TAVK_API ZiprailError_t ZiprailResetRemoteTimeout(linkId_t id, int32_t timeoutMs);
// Ends the link on this side only (no reset request to the device) and waits up to timeoutMs
// until its dispatcher has released it.
TAVK_API ZiprailError_t ZiprailCloseLink(linkId_t id, int32_t timeoutMs);
TAVK_API ZiprailError_t ZiprailProfStart(void);
TAVK_API ZiprailError_t ZiprailGetGlobalProfilingData(ZiprailProfiling_t* prof);
TAVK_API ZiprailError_t ZiprailGetProfilingData(linkId_t id, ZiprailProfiling_t* prof);
TAVK_API ZiprailError_t ZiprailGateRead(const char* name, void* data, int32_t size, int32_t timeoutMs);
TAVK_API ZiprailError_t ZiprailGateWrite(const char* name, const void* data, int32_t size, int32_t timeoutMs);

// Device (server) role: takes over an accepted TCP socket, gives it a link slot and runs the
// link's dispatcher in the server role. The link is up when this returns success.
TAVK_API ZiprailError_t ZiprailAcceptTcpLink(int socketFd, int32_t* out_linkId);
// Device (server) role: called with the link id when the host's reset request arrives on a
// device link, before the link winds down. One notifier per process; null removes it.
typedef void (*ZiprailResetNotifier_t)(linkId_t linkId, void* context);
TAVK_API void ZiprailSetResetNotifier(ZiprailResetNotifier_t notifier, void* context);

// Largest stream size and write a peer may announce (default 1 GiB, above the largest frame a
// device sends); a larger announcement or write ends the link with an error log line.
TAVK_API void ZiprailSetMaxIncomingPacketSize(uint32_t bytes);
TAVK_API uint32_t ZiprailGetMaxIncomingPacketSize(void);

// Send buffer of the TCP link sockets connected or accepted from now on, in bytes (the kernel
// doubles it and keeps its own minimum); 0, the default, leaves the system's size. For tests of a
// congested link.
TAVK_API void ZiprailSetTcpSendBufferSize(int32_t bytes);

// Streams and data operations.
TAVK_API streamId_t ZiprailOpenStream(linkId_t id, const char* name, int32_t stream_write_size);
TAVK_API ZiprailError_t ZiprailCloseStream(streamId_t streamId);
TAVK_API ZiprailError_t ZiprailWriteData(streamId_t streamId, const void* buffer, int32_t size);
TAVK_API ZiprailError_t ZiprailWriteData_(streamId_t streamId, const void* buffer, int32_t size, ZiprailTimespec* outTSend);
TAVK_API ZiprailError_t ZiprailWriteData2(streamId_t streamId, const void* buffer1, int32_t size1, const void* buffer2,
                                 int32_t size2);
TAVK_API ZiprailError_t ZiprailWriteDataWithTimeout(streamId_t streamId, const void* buffer, int32_t size, int32_t timeoutMs);
// A write for a thread whose next link call is a read on the same link, made at once (a call
// server's answer, then its read of the next request). When the write's wait reads the link
// itself, the thread keeps reading it into that read's wait, rather than handing the reading
// back to the link's reader thread and taking it again: the peer's messages in between wake
// nobody else. Meanwhile nobody else reads the link, so use it only with that read following
// without any other wait, and call ZiprailLetKeptReadingGo on every way out that does not read.
// A read of the link lets the reading go however it ends (answered, timed out, failed); a write
// that fails lets it go itself.
TAVK_API ZiprailError_t ZiprailWriteDataKeepingReading(streamId_t streamId, const void* buffer, int32_t size);
// Lets go of the reading a ZiprailWriteDataKeepingReading of this thread kept; nothing if none.
TAVK_API void ZiprailLetKeptReadingGo(void);
TAVK_API ZiprailError_t ZiprailWriteFd(streamId_t streamId, int32_t fd);
TAVK_API ZiprailError_t ZiprailWriteFd_(streamId_t streamId, int32_t fd, ZiprailTimespec* outTSend);
TAVK_API ZiprailError_t ZiprailWriteFdData(streamId_t streamId, int32_t fd, const void* dataBuffer, int32_t dataSize);
// A read's packet (its record and bytes) stays valid until ZiprailReleaseData releases it, the
// oldest first, even when its stream or link has ended meanwhile: that release then still
// fails, and frees it.
TAVK_API ZiprailError_t ZiprailReadData(streamId_t streamId, streamPacketDesc_t** packet);
TAVK_API ZiprailError_t ZiprailReadDataWithTimeout(streamId_t streamId, streamPacketDesc_t** packet, int32_t timeoutMs);
TAVK_API ZiprailError_t ZiprailReadMoveData(streamId_t streamId, streamPacketDesc_t* packet);
TAVK_API ZiprailError_t ZiprailReadMoveDataWithTimeout(streamId_t streamId, streamPacketDesc_t* packet, int32_t timeoutMs);
TAVK_API ZiprailError_t ZiprailReleaseData(streamId_t streamId);
TAVK_API void ZiprailFreeMovedPacket(uint8_t* data, uint32_t length);
// Receives split messages whole: after a packet the planner recognises as an announcement, the
// announced packets are received one after another into one buffer of their total size (at most
// maxTotalSize bytes, taken when the first of them arrives), so putting the message together
// needs no copy. A packet that does not fit ends the plan and is received on its own. A null
// planner switches this off.
TAVK_API ZiprailError_t ZiprailSetReceivePlanner(streamId_t streamId, ZiprailReceivePlanner planner, uint64_t maxTotalSize);
// Memory of a receiver's own for the messages its planner announces, as a device receives into
// memory it keeps: a planned message of at most its size is received into it, with no buffer
// taken for that message, unless what was received into it before is still held (the message
// then gets a buffer of its own). Its pages, once written, stay mapped from one message and link
// to the next. Null when out of memory. Destroying it lets it go once no stream is set to it and
// no packet received into it is held.
TAVK_API ZiprailReceiveMemory_t* ZiprailReceiveMemoryCreate(uint64_t size);
TAVK_API void ZiprailReceiveMemoryDestroy(ZiprailReceiveMemory_t* memory);
// Planned messages of the stream are received into `memory` while it is free; null: none of its own.
TAVK_API ZiprailError_t ZiprailSetReceiveMemory(streamId_t streamId, ZiprailReceiveMemory_t* memory);
