// Internal records of the link library: events, queues, links and streams.
#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/ZiprailSem.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

#define MAX_EVENTS 64
#define MAX_SCHEDULERS 64
#define MAXIMUM_SEMAPHORES 32
#define ZIPRAIL_DATA_ALIGNMENT 64
// Host-chosen stream ids stay within the 24 bits that the stream id gives the link.
#define ZIPRAIL_MAX_HOST_STREAM_ID 0x00FFFFFFu
// How long a connect waits for the device's answer to its ping.
#define ZIPRAIL_CONNECT_PING_TIMEOUT_MS 5000
// How long a stream close waits for the device to release what the host wrote.
#define ZIPRAIL_CLOSE_STREAM_TIMEOUT_MS 5000
// How long a link reset waits for its dispatcher to wind down after the transport was forced down.
#define ZIPRAIL_DISPATCHER_CLOSE_TIMEOUT_MS 5000

typedef enum {
    ZIPRAIL_WRITE_REQ = 0,
    ZIPRAIL_READ_REQ,
    ZIPRAIL_READ_REL_REQ,
    ZIPRAIL_CREATE_STREAM_REQ,
    ZIPRAIL_CLOSE_STREAM_REQ,
    ZIPRAIL_PING_REQ,
    ZIPRAIL_RESET_REQ,
    ZIPRAIL_STATIC_REQUEST_LAST,
    ZIPRAIL_WRITE_RESP,
    ZIPRAIL_READ_RESP,
    ZIPRAIL_READ_REL_RESP,
    ZIPRAIL_CREATE_STREAM_RESP,
    ZIPRAIL_CLOSE_STREAM_RESP,
    ZIPRAIL_PING_RESP,
    ZIPRAIL_RESET_RESP,
    ZIPRAIL_STATIC_RESP_LAST,
    ZIPRAIL_READ_REL_SPEC_REQ = 24,
    ZIPRAIL_WRITE_FD_REQ,
    ZIPRAIL_REQUEST_LAST,
    ZIPRAIL_READ_REL_SPEC_RESP,
    ZIPRAIL_WRITE_FD_RESP,
    ZIPRAIL_RESP_LAST,
} ZiprailEventType_t;

typedef union {
    uint32_t raw;
    struct {
        uint32_t ack : 1;
        uint32_t nack : 1;
        uint32_t block : 1;
        uint32_t localServe : 1;
        uint32_t terminate : 1;
        uint32_t bufferFull : 1;
        uint32_t sizeTooBig : 1;
        uint32_t noSuchStream : 1;
        uint32_t move : 1;
        uint32_t unused : 23;
    } bitField;
} ZiprailEventFlags_t;

// The 84-byte little-endian event header that travels on every link.
typedef struct {  // every field sits on its natural alignment: no padding
    int32_t id;
    int32_t type;
    char streamName[MAX_STREAM_NAME_LENGTH];
    uint32_t sendNsec;
    uint32_t sendSecLow;
    uint32_t sendSecHigh;
    uint32_t streamId;
    uint32_t size;
    ZiprailEventFlags_t flags;
} ZiprailEventHeader_t;
static_assert(sizeof(ZiprailEventHeader_t) == 84, "event header is 84 bytes on the wire");

typedef struct {
    ZiprailProtocol_t protocol;
    void* zipRailFD;
} ZiprailDeviceHandle_t;

typedef struct {
    ZiprailEventHeader_t header;
    ZiprailDeviceHandle_t deviceHandle;
    void* payload;
    void* secondPayload;
    int32_t secondPayloadSize;
} ZiprailEvent_t;

typedef enum { ZIPRAIL_NOT_CONNECTED = 0, ZIPRAIL_UP = 1 } ZiprailLinkState_t;

typedef struct {
    char name[MAX_STREAM_NAME_LENGTH];
    uint32_t id;
    uint32_t writeSize;
    uint32_t readSize;
    streamPacketDesc_t packets[ZIPRAIL_MAX_PACKETS_PER_STREAM];
    uint32_t receivedCount;
    uint32_t handedOutCount;
    uint32_t oldestHandedOut;
    uint32_t nextToHandOut;
    uint32_t nextFreeSlot;
    int32_t remoteFillLevel;
    int32_t localFillLevel;
    int32_t remoteFillPackets;
    int32_t closePending;
    // Split messages received whole (see ZiprailSetReceivePlanner): the planner, and the plan
    // for the packets still to come; the region is taken when the first of them arrives.
    ZiprailReceivePlanner planner;
    uint64_t plannerLimit;
    uint8_t* regionBase;
    uint64_t regionSize;
    uint64_t regionOffset;
    uint32_t regionPacketsLeft;
    // The receiver's own memory (see ZiprailSetReceiveMemory), which the stream holds; planned
    // messages go there while it is free.
    uint8_t* keptRegion;
    // The record a read handed out for each packet it has not released, apart from the ring:
    // the ring's slots move on a release out of order and are cleared when the stream ends.
    // None for a moved read, whose record is its own.
    streamPacketDesc_t* handedRecords[ZIPRAIL_MAX_PACKETS_PER_STREAM];
    Ziprail_sem_t guard;
} ZiprailStream_t;

typedef struct {
    uint32_t nextStreamId;
    ZiprailStream_t streams[ZIPRAIL_MAX_STREAMS];
    std::atomic<int32_t> peerState;
    ZiprailDeviceHandle_t deviceHandle;
    uint8_t id;
    Ziprail_sem_t dispatcherClosedSem;
    ZiprailProfiling_t profilingData;
} ZiprailLink_t;

// Control callbacks of the dispatcher (filled by ZiprailInitialize).
typedef struct {
    int (*eventSend)(ZiprailEvent_t*, ZiprailTimespec* outTSend);
    int (*eventReceive)(ZiprailEvent_t*);
    int (*localGetResponse)(ZiprailEvent_t*, ZiprailEvent_t*, bool serverRole);
    int (*remoteGetResponse)(ZiprailEvent_t*, ZiprailEvent_t*, bool serverRole);
    void (*closeLink)(void* fd, int fullClose);
    int (*closeDeviceFd)(ZiprailDeviceHandle_t*);
} ZiprailControlFunctions_t;

// Results of a receive, besides 0 (event read and valid).
#define ZIPRAIL_RECEIVE_REFUSED 1      // payload read and discarded; the write is refused, the link goes on
#define ZIPRAIL_RECEIVE_LINK_FAILED 2  // transport failed or the byte stream cannot be trusted any more

TAVK_INTERNAL_API const char* ZiprailEventTypeName(int type);
TAVK_INTERNAL_API bool isEventTypeRequest(int type);
