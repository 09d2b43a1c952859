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

/// Status of every link-library call; 0 is success. The end of a link and a timed read also
/// pass on a failed wait's raw -1, which no enumerator names: in C++ the type is a signed 32-bit
/// one, so that it holds that value too (its size and the enumerators' values are C's).
#ifdef __cplusplus
typedef enum : int32_t {
#else
typedef enum {
#endif
    ZIP_RAIL_SUCCESS = 0,                        ///< the call succeeded
    ZIP_RAIL_ALREADY_OPEN,                       ///< the link or stream is open already
    ZIP_RAIL_COMMUNICATION_NOT_OPEN,             ///< the link is not open (closed, or never connected)
    ZIP_RAIL_COMMUNICATION_FAIL,                 ///< reading or writing the link failed; the link is down
    ZIP_RAIL_COMMUNICATION_UNKNOWN_ERROR,        ///< the transport failed in a way it could not name
    ZIP_RAIL_DEVICE_NOT_FOUND,                   ///< no device matched the search
    ZIP_RAIL_TIMEOUT,                            ///< the wait ended before the call completed
    ZIP_RAIL_ERROR,                              ///< any other failure
    ZIP_RAIL_OUT_OF_MEMORY,                      ///< a buffer or slot could not be allocated
    ZIP_RAIL_INSUFFICIENT_PERMISSIONS,           ///< the operating system refused access to the device
    ZIP_RAIL_DEVICE_ALREADY_IN_USE,              ///< another process or link holds the device
    ZIP_RAIL_NOT_IMPLEMENTED,                    ///< the transport or platform does not offer the call
    ZIP_RAIL_INIT_USB_ERROR,                     ///< the USB transport could not start
    ZIP_RAIL_INIT_TCP_IP_ERROR,                  ///< the TCP/IP transport could not start
    ZIP_RAIL_INIT_LOCAL_SHDMEM_ERROR,            ///< the local shared-memory transport could not start
    ZIP_RAIL_INIT_TCP_IP_OR_LOCAL_SHDMEM_ERROR,  ///< neither TCP/IP nor local shared memory could start
    ZIP_RAIL_INIT_PCIE_ERROR,                    ///< the PCIe transport could not start
} ZiprailError_t;

/// What state a device is in, as a search sees it.
typedef enum {
    ZIP_RAIL_ANY_STATE = 0,         ///< searches: a device in any state
    ZIP_RAIL_BOOTED,                ///< running firmware, ready to connect
    ZIP_RAIL_UNBOOTED,              ///< in ROM, waiting for a firmware image over the link
    ZIP_RAIL_BOOTLOADER,            ///< running its flashed bootloader
    ZIP_RAIL_BOOTED_NON_EXCLUSIVE,  ///< running firmware that another host is connected to as well
    ZIP_RAIL_GATE,                  ///< a QRNC3/QRNC4 device whose gate service answers, no firmware session yet
    ZIP_RAIL_GATE_BOOTED,           ///< a gate device whose firmware session runs
    ZIP_RAIL_GATE_SETUP,            ///< a gate device in its set-up mode
} ZiprailDeviceState_t;

/// The transport a link runs over.
typedef enum {
    ZIP_RAIL_USB_VSC = 0,             ///< USB, vendor-specific class
    ZIP_RAIL_USB_CDC,                 ///< USB, communications device class
    ZIP_RAIL_PCIE,                    ///< PCI Express
    ZIP_RAIL_IPC,                     ///< inter-processor channel on the device itself
    ZIP_RAIL_TCP_IP,                  ///< Ethernet, TCP/IP (port 11490; discovery on UDP 11491)
    ZIP_RAIL_LOCAL_SHDMEM,            ///< shared memory between processes of one machine
    ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM,  ///< local shared memory when available, else TCP/IP
    ZIP_RAIL_USB_EP,                  ///< USB, the endpoint transport of the newer devices
    ZIP_RAIL_NMB_OF_PROTOCOLS,        ///< the number of protocols above; not a protocol
    ZIP_RAIL_ANY_PROTOCOL,            ///< searches: any protocol
} ZiprailProtocol_t;

/// The device platform generation (the value is the chip's number).
typedef enum {
    ZIP_RAIL_ANY_PLATFORM = 0,  ///< searches: any platform
    ZIP_RAIL_MYRIAD_2 = 2450,   ///< the older Movidius generation (not a QRNC device)
    ZIP_RAIL_MYRIAD_X = 2480,   ///< QRNC2 devices (Myriad X)
    ZIP_RAIL_QRNC3 = 3000,      ///< QRNC3 devices
    ZIP_RAIL_QRNC4 = 4000,      ///< QRNC4 devices (NorvaneOS)
} ZiprailPlatform_t;

/// A point in time on the link's clock.
typedef struct {
    int64_t tv_sec;   ///< whole seconds
    int32_t tv_nsec;  ///< nanoseconds, 0 to 999999999
} ZiprailTimespec;

/// One device as a search finds it, or the template a search matches against.
typedef struct {
    ZiprailProtocol_t protocol;         ///< the transport it was found on
    ZiprailPlatform_t platform;         ///< its platform
    char name[ZIPRAIL_MAX_NAME_SIZE];   ///< USB port path or IP address, NUL-terminated
    ZiprailDeviceState_t state;         ///< its state when found
    char mxid[ZIPRAIL_MAX_MX_ID_SIZE];  ///< the device id, NUL-terminated
    ZiprailError_t status;              ///< whether the device can be used (else why not)
    bool nameHintOnly;                  ///< search: `name` is a hint, not a filter (the device may come back renamed)
} deviceDesc_t;

/// What ZiprailConnect opens a link to.
typedef struct {
    const char* devicePath;      ///< the device's name for writing (port path or address)
    const char* devicePath2;     ///< the device's name for reading; may equal devicePath
    int32_t linkId;              ///< set by ZiprailConnect: the new link's id
    ZiprailProtocol_t protocol;  ///< the transport to use
} ZiprailHandler_t;

/// Traffic counters of a link or of the whole library.
typedef struct {
    float readSeconds;    ///< time spent reading, seconds
    float writeSeconds;   ///< time spent writing, seconds
    uint64_t readBytes;   ///< bytes read
    uint64_t writeBytes;  ///< bytes written
    uint32_t spare0;      ///< unused, 0
    uint32_t spare1;      ///< unused, 0
} ZiprailProfiling_t;

/// The library's global settings, given to ZiprailInitialize.
typedef struct {
    int32_t profEnable;                ///< nonzero: count the traffic in profilingData
    ZiprailProfiling_t profilingData;  ///< the traffic of all links together
    void* options;                     ///< platform start-up data, may be null
    int32_t reserved0;                 ///< unused, 0
    int32_t reserved1;                 ///< unused, 0
} ZiprailGlobalHandler_t;

/// A received packet: data of `length` bytes, 64-byte aligned (buffer rounded up to 64) unless
/// it was received into a planned buffer right after the packet before it.
typedef struct {
    uint8_t* data;                 ///< the bytes; the link's buffer until the packet is released
    uint32_t length;               ///< number of bytes
    int32_t fd;                    ///< a file descriptor the packet carries, or -1
    ZiprailTimespec sentTime;      ///< when the sender wrote it
    ZiprailTimespec receivedTime;  ///< when it arrived
} streamPacketDesc_t;

// Recognises, in a packet just received on a stream, the announcement of a message that follows
// split over the stream's next packets: returns nonzero and sets their number and total size.
// Called on the link's reader thread; it must not block or call into the link.
typedef int (*ZiprailReceivePlanner)(const uint8_t* data, uint32_t length, uint32_t* packets, uint64_t* totalSize);

// A receiver's own memory for planned messages (ZiprailReceiveMemoryCreate).
typedef struct ZiprailReceiveMemory ZiprailReceiveMemory_t;
