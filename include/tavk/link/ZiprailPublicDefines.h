// Records, enumerations and limits of the Ziprail device link library (C-style interface).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define ZIPRAIL_MAX_NAME_SIZE 64
#define ZIPRAIL_MAX_MX_ID_SIZE 32
#define MAX_STREAM_NAME_LENGTH 52
#define ZIPRAIL_MAX_LINKS 64
#define ZIPRAIL_MAX_STREAMS 32
#define ZIPRAIL_MAX_PACKETS_PER_STREAM 64
#define INVALID_STREAM_ID 0xDEADDEADu
#define INVALID_STREAM_ID_OUT_OF_MEMORY 0xDEADFFFFu
#define INVALID_LINK_ID 0xFF
#define ZIPRAIL_NO_RW_TIMEOUT 0xFFFFFFFFu

typedef uint32_t streamId_t;
typedef uint8_t linkId_t;

typedef enum {
    ZIP_RAIL_SUCCESS = 0,
    ZIP_RAIL_ALREADY_OPEN,
    ZIP_RAIL_COMMUNICATION_NOT_OPEN,
    ZIP_RAIL_COMMUNICATION_FAIL,
    ZIP_RAIL_COMMUNICATION_UNKNOWN_ERROR,
    ZIP_RAIL_DEVICE_NOT_FOUND,
    ZIP_RAIL_TIMEOUT,
    ZIP_RAIL_ERROR,
    ZIP_RAIL_OUT_OF_MEMORY,
    ZIP_RAIL_INSUFFICIENT_PERMISSIONS,
    ZIP_RAIL_DEVICE_ALREADY_IN_USE,
    ZIP_RAIL_NOT_IMPLEMENTED,
    ZIP_RAIL_INIT_USB_ERROR,
    ZIP_RAIL_INIT_TCP_IP_ERROR,
    ZIP_RAIL_INIT_LOCAL_SHDMEM_ERROR,
    ZIP_RAIL_INIT_TCP_IP_OR_LOCAL_SHDMEM_ERROR,
    ZIP_RAIL_INIT_PCIE_ERROR,
} ZiprailError_t;

typedef enum {
    ZIP_RAIL_ANY_STATE = 0,
    ZIP_RAIL_BOOTED,
    ZIP_RAIL_UNBOOTED,
    ZIP_RAIL_BOOTLOADER,
    ZIP_RAIL_BOOTED_NON_EXCLUSIVE,
    ZIP_RAIL_GATE,
    ZIP_RAIL_GATE_BOOTED,
    ZIP_RAIL_GATE_SETUP,
} ZiprailDeviceState_t;

typedef enum {
    ZIP_RAIL_USB_VSC = 0,
    ZIP_RAIL_USB_CDC,
    ZIP_RAIL_PCIE,
    ZIP_RAIL_IPC,
    ZIP_RAIL_TCP_IP,
    ZIP_RAIL_LOCAL_SHDMEM,
    ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM,
    ZIP_RAIL_USB_EP,
    ZIP_RAIL_NMB_OF_PROTOCOLS,
    ZIP_RAIL_ANY_PROTOCOL,
} ZiprailProtocol_t;

typedef enum {
    ZIP_RAIL_ANY_PLATFORM = 0,
    ZIP_RAIL_MYRIAD_2 = 2450,
    ZIP_RAIL_MYRIAD_X = 2480,
    ZIP_RAIL_QRNC3 = 3000,
    ZIP_RAIL_QRNC4 = 4000,
} ZiprailPlatform_t;

typedef struct {
    int64_t tv_sec;
    int32_t tv_nsec;
} ZiprailTimespec;

typedef struct {
    ZiprailProtocol_t protocol;
    ZiprailPlatform_t platform;
    char name[ZIPRAIL_MAX_NAME_SIZE];
    ZiprailDeviceState_t state;
    char mxid[ZIPRAIL_MAX_MX_ID_SIZE];
    ZiprailError_t status;
    bool nameHintOnly;
} deviceDesc_t;

typedef struct {
    const char* devicePath;
    const char* devicePath2;
    int32_t linkId;
    ZiprailProtocol_t protocol;
} ZiprailHandler_t;

typedef struct {
    float readSeconds;
    float writeSeconds;
    uint64_t readBytes;
    uint64_t writeBytes;
    uint32_t spare0;
    uint32_t spare1;
} ZiprailProfiling_t;

typedef struct {
    int32_t profEnable;
    ZiprailProfiling_t profilingData;
    void* options;
    int32_t reserved0;
    int32_t reserved1;
} ZiprailGlobalHandler_t;

// A received packet: data of `length` bytes, 64-byte aligned (buffer rounded up to 64) unless
// it was received into a planned buffer right after the packet before it.
typedef struct {
    uint8_t* data;
    uint32_t length;
    int32_t fd;
    ZiprailTimespec sentTime;
    ZiprailTimespec receivedTime;
} streamPacketDesc_t;

// Recognises, in a packet just received on a stream, the announcement of a message that follows
// split over the stream's next packets: returns nonzero and sets their number and total size.
// Called on the link's reader thread; it must not block or call into the link.
typedef int (*ZiprailReceivePlanner)(const uint8_t* data, uint32_t length, uint32_t* packets, uint64_t* totalSize);
