// Device-level operations: initialisation, search, boot, connect, reset, profiling, and the
// device (server) role's accept.
#include "tavk/link/Ziprail.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/ZiprailErrorText.hpp"
#include "link/ZiprailEvents.hpp"
#include "link/ZiprailLog.hpp"
#include "link/ZiprailRegistry.hpp"
#include "link/ZiprailWire.hpp"
#include "link/dispatcher/Requests.hpp"
#include "link/dispatcher/SchedulerLoop.hpp"
#include "link/platform/ZiprailPlatform.hpp"

namespace {
// Held for the whole of ZiprailInitialize, so two threads starting at once cannot both run the
// set-up; the second one finds initialized already true.
std::mutex initMutex;
bool initialized = false;
// The dispatcher keeps a pointer to this table and calls through it from its threads, so it must
// not be a local of ZiprailInitialize.
ZiprailControlFunctions_t controlFunctionTbl;

// Turns platform codes into public errors. A transport that failed to initialise is reported as
// -128 plus its protocol number: ZIP_RAIL_TCP_IP, entry 4 in the table of ZiprailProtocolName,
// arrives as -124. Protocols without a case here end as the general ZIP_RAIL_ERROR.
ZiprailError_t mapPlatformError(int rc) {
    switch (rc) {
        case ZIP_RAIL_PLATFORM_SUCCESS:
            return ZIP_RAIL_SUCCESS;
        case ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND:
            return ZIP_RAIL_DEVICE_NOT_FOUND;
        case ZIP_RAIL_PLATFORM_TIMEOUT:
            return ZIP_RAIL_TIMEOUT;
        case ZIP_RAIL_PLATFORM_INSUFFICIENT_PERMISSIONS:
            return ZIP_RAIL_INSUFFICIENT_PERMISSIONS;
        case ZIP_RAIL_PLATFORM_DEVICE_BUSY:
            return ZIP_RAIL_DEVICE_ALREADY_IN_USE;
        case -128 + static_cast<int>(ZIP_RAIL_USB_VSC):
        case -128 + static_cast<int>(ZIP_RAIL_USB_EP):
            return ZIP_RAIL_INIT_USB_ERROR;
        case -128 + static_cast<int>(ZIP_RAIL_LOCAL_SHDMEM):
            return ZIP_RAIL_INIT_LOCAL_SHDMEM_ERROR;
        case -128 + static_cast<int>(ZIP_RAIL_TCP_IP):
            return ZIP_RAIL_INIT_TCP_IP_ERROR;
        case -128 + static_cast<int>(ZIP_RAIL_PCIE):
            return ZIP_RAIL_INIT_PCIE_ERROR;
        default:
            return ZIP_RAIL_ERROR;
    }
}

// Gives the platform close the signature the control table needs. The dispatcher calls it under
// its reset mutex and marks the transport down afterwards, so one run of a link closes it once.
int closeDeviceFd(ZiprailDeviceHandle_t* handle) {
    return ZiprailPlatformCloseRemote(handle);
}

// Waits until the link of this transport has been freed by its dispatcher.
bool waitLinkClosed(void* fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The table is looked at before the clock, so a link that is already gone counts as closed
    // even with a timeout of 0. Searching by transport key rather than by slot keeps a new link in
    // the same slot from being mistaken for the old one.
    while (getLink(fd) != nullptr) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}  // namespace

bool ZiprailIsProtocolInitialized(int32_t protocol) {
    return ziprailProtocolReady(protocol);
}

void ZiprailSetProtocolInitialized(int32_t protocol, int32_t value) {
    ziprailSetProtocolReady(protocol, value != 0);
}

void ZiprailSetGlobalLogLevel(int32_t level) {
    if (level < ziprail::kDebug || level > ziprail::kOff) level = ziprail::kFatal;
    ziprail::globalLogLevel.store(level);
}

int32_t ZiprailGetGlobalLogLevel(void) {
    return ziprail::globalLogLevel.load();
}

void ZiprailSetTcpSendBufferSize(int32_t bytes) {
    ziprailSetSocketSendBuffer(bytes);
}

void ZiprailSetMaxIncomingPacketSize(uint32_t bytes) {
    ziprailWireSetIncomingLimit(bytes);
}

uint32_t ZiprailGetMaxIncomingPacketSize(void) {
    return ziprailWireIncomingLimit();
}

void ZiprailSetResetNotifier(ZiprailResetNotifier_t notifier, void* context) {
    ziprailEventsSetResetNotifier(notifier, context);
}

const char* ZiprailStateName(ZiprailDeviceState_t value) {
    static const char* const names[] = {"ZIP_RAIL_ANY_STATE",
                                        "ZIP_RAIL_BOOTED",
                                        "ZIP_RAIL_UNBOOTED",
                                        "ZIP_RAIL_BOOTLOADER",
                                        "ZIP_RAIL_BOOTED_NON_EXCLUSIVE",
                                        "ZIP_RAIL_GATE",
                                        "ZIP_RAIL_GATE_BOOTED",
                                        "ZIP_RAIL_GATE_SETUP"};
    // The unsigned cast folds both bounds into one test: -1 becomes 4294967295 and fails the
    // comparison with 8 instead of indexing before the table.
    const auto v = static_cast<uint32_t>(value);
    return v < 8 ? names[v] : "INVALID_ENUM_VALUE";
}

const char* ZiprailErrorName(ZiprailError_t value) {
    return ziprailErrorText(value);
}

const char* ZiprailProtocolName(ZiprailProtocol_t value) {
    static const char* const names[] = {"ZIP_RAIL_USB_VSC",
                                        "ZIP_RAIL_USB_CDC",
                                        "ZIP_RAIL_PCIE",
                                        "ZIP_RAIL_IPC",
                                        "ZIP_RAIL_TCP_IP",
                                        "ZIP_RAIL_LOCAL_SHDMEM",
                                        "ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM",
                                        "ZIP_RAIL_USB_EP",
                                        "ZIP_RAIL_NMB_OF_PROTOCOLS",
                                        "ZIP_RAIL_ANY_PROTOCOL"};
    const auto v = static_cast<uint32_t>(value);
    return v < 10 ? names[v] : "INVALID_ENUM_VALUE";
}

const char* ZiprailPlatformName(ZiprailPlatform_t value) {
    switch (value) {
        case ZIP_RAIL_ANY_PLATFORM:
            return "ZIP_RAIL_ANY_PLATFORM";
        case ZIP_RAIL_MYRIAD_2:
            return "ZIP_RAIL_MYRIAD_2";
        case ZIP_RAIL_MYRIAD_X:
            return "ZIP_RAIL_MYRIAD_X";
        case ZIP_RAIL_QRNC3:
            return "ZIP_RAIL_QRNC3";
        case ZIP_RAIL_QRNC4:
            return "ZIP_RAIL_QRNC4";
        default:
            return "INVALID_ENUM_VALUE";
    }
}

// Sets the library up in a fixed order: platform, profiling counters, dispatcher, link table. The
// initialized flag is set last, so after a failure a later call runs the steps again.
ZiprailError_t ZiprailInitialize(ZiprailGlobalHandler_t* globalHandler) {
    if (globalHandler == nullptr) {
        zConditionFailed("(globalHandler == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> lock(initMutex);
    // A repeated call succeeds without looking at its handler; the one from the first successful
    // call stays in use.
    if (initialized) return ZIP_RAIL_SUCCESS;
    // Only the pointer is kept, and the profiling functions read and write through it later, so
    // the caller's handler must outlive the library's use.
    glHandler = globalHandler;
    if (Ziprail_sem_init(&pingSem, 0, 0) != 0) zError("Can't create semaphore\n");
    const int rc = ZiprailPlatformInit(globalHandler);
    if (rc != 0) return mapPlatformError(rc);
    std::lock_guard<std::mutex> profLock(ziprailProfilingMutex);
    globalHandler->profEnable = 0;
    globalHandler->profilingData = {};
    // The options are cleared once the platform set-up has had them, so they do not stay reachable
    // through the global handler. A caller that tries again after a failure past this point has to
    // fill them in anew.
    globalHandler->options = nullptr;
    controlFunctionTbl.eventReceive = dispatcherEventReceive;
    controlFunctionTbl.eventSend = dispatcherEventSend;
    controlFunctionTbl.localGetResponse = dispatcherLocalEventGetResponse;
    controlFunctionTbl.remoteGetResponse = dispatcherRemoteEventGetResponse;
    controlFunctionTbl.closeLink = dispatcherCloseLink;
    controlFunctionTbl.closeDeviceFd = closeDeviceFd;
    // The table has to be complete by now: the dispatcher refuses it when the send, receive or
    // either response function is null, and its threads use the entries without checking again.
    if (DispatcherInitialize(&controlFunctionTbl) != ZIP_RAIL_SUCCESS) {
        zError("Condition failed: DispatcherInitialize(&controlFunctionTbl)");
        return ZIP_RAIL_ERROR;
    }
    ziprailRegistryReset();
    initialized = true;
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t ZiprailFindAllSuitableDevices(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevicesPtr,
                                             unsigned devicesArraySize, unsigned* out_foundDevicesCount,
                                             int32_t timeoutMs) {
    if (out_foundDevicesPtr == nullptr) {
        zConditionFailed("(out_foundDevicesPtr == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    if (devicesArraySize == 0) {
        zConditionFailed("(devicesArraySize <= 0)");
        return ZIP_RAIL_ERROR;
    }
    if (out_foundDevicesCount == nullptr) {
        zConditionFailed("(out_foundDevicesCount == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    return mapPlatformError(ZiprailPlatformFindDevices(in_deviceRequirements, out_foundDevicesPtr, devicesArraySize,
                                                       out_foundDevicesCount, timeoutMs));
}

ZiprailError_t ZiprailFindFirstSuitableDevice(deviceDesc_t in_deviceRequirements, deviceDesc_t* out_foundDevice) {
    if (out_foundDevice == nullptr) {
        zConditionFailed("(out_foundDevice == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    unsigned count = 0;
    // The returned status is dropped and the count alone decides. It starts at 0, so a search that
    // fails without writing it reads as no device found, whatever the cause.
    ZiprailPlatformFindDevices(in_deviceRequirements, out_foundDevice, 1, &count, 500);
    return count == 1 ? ZIP_RAIL_SUCCESS : ZIP_RAIL_DEVICE_NOT_FOUND;
}

ZiprailError_t ZiprailBootBootloader(deviceDesc_t* deviceDesc) {
    if (deviceDesc == nullptr) return ZIP_RAIL_ERROR;
    return mapPlatformError(ZiprailPlatformBootBootloader(deviceDesc->name, deviceDesc->protocol));
}

ZiprailError_t ZiprailBootFirmware(deviceDesc_t* deviceDesc, const char* firmware, unsigned length) {
    // Unlike the bootloader call, this one does not map the platform's codes: each nonzero result
    // becomes ZIP_RAIL_COMMUNICATION_FAIL.
    return ZiprailPlatformBootFirmware(deviceDesc, firmware, length) == 0 ? ZIP_RAIL_SUCCESS
                                                                          : ZIP_RAIL_COMMUNICATION_FAIL;
}

// Opens a link as the host: reserves a table slot, connects the transport, starts the dispatcher
// threads and pings the peer. Only an acknowledged ping makes the link count as up. Who cleans up
// depends on the stage: before the threads run this function does, afterwards the scheduler thread
// does.
ZiprailError_t ZiprailConnect(ZiprailHandler_t* handler) {
    if (handler == nullptr) {
        zConditionFailed("(handler == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    // The length count stops at 255, so an unterminated path is not scanned without end. A path of
    // one character is refused, one of two passes.
    if (handler->devicePath == nullptr || strnlen(handler->devicePath, 255) < 2) {
        zError("Device path is incorrect");
        return ZIP_RAIL_ERROR;
    }
    ZiprailLink_t* link = getNextAvailableLink();
    if (link == nullptr) {
        zConditionFailed("(link == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    zDebug("%s() device name %s glHandler %p protocol %d\n", __func__, handler->devicePath,
           static_cast<void*>(glHandler), handler->protocol);
    const uint8_t linkId = link->id;  // read before the link's threads exist
    // The connect call gets the address of a copy, so it can settle on another protocol, and the
    // handler is changed only after the connection stands.
    ZiprailProtocol_t protocol = handler->protocol;
    void* fd = nullptr;
    const int rc = ZiprailPlatformConnect(handler->devicePath2, handler->devicePath, &protocol, &fd);
    if (rc < 0) {
        freeGivenLink(link);
        return mapPlatformError(rc);
    }
    {
        std::lock_guard<std::mutex> lock(availableZiprailsMutex);
        // Both fields must be in place before DispatcherStart, which refuses a null transport key
        // and copies the handle for its threads.
        link->deviceHandle.protocol = protocol;
        link->deviceHandle.zipRailFD = fd;
    }
    handler->protocol = protocol;
    // When the start fails no scheduler thread exists to tear the link down, so the transport is
    // closed and the slot returned here.
    if (DispatcherStart(link) != ZIP_RAIL_SUCCESS) {
        zConditionFailed("DispatcherStart(link) != ZIP_RAIL_SUCCESS");
        ZiprailDeviceHandle_t handle = link->deviceHandle;
        ZiprailPlatformCloseRemote(&handle);
        freeGivenLink(link);
        return ZIP_RAIL_TIMEOUT;
    }
    ZiprailEvent_t ping;
    std::memset(&ping, 0, sizeof ping);
    ping.header.type = ZIPRAIL_PING_REQ;
    ping.header.streamId = 0;
    ping.deviceHandle = link->deviceHandle;
    const ZiprailDeviceHandle_t handle = link->deviceHandle;
    bool answered = false;
    if (DispatcherAddEvent(EVENT_LOCAL, &ping, nullptr)) {
        ZiprailDeviceHandle_t h = handle;
        const int wait =
            DispatcherWaitEventCompleteTimeout(&h, ziprailDeadlineAfterMs(ZIPRAIL_CONNECT_PING_TIMEOUT_MS));
        // A wait that ran out may still have raced with the answer: the cancel returns 0 when the
        // ping had completed by then, which counts as answered. Otherwise it withdraws the
        // request, so the dispatcher no longer writes to this stack variable.
        answered = wait == 0 || DispatcherCancelEvent(&h, &ping) == 0;
        // Completion alone proves nothing, because a failing link also completes its requests,
        // with ack cleared. Only a set ack shows that the peer replied.
        answered = answered && ping.header.flags.bitField.ack;
    }
    if (!answered) {
        // A peer that accepted and stays silent: end the link and give its slot back.
        ZiprailDeviceHandle_t h = handle;
        // Shutting the transport makes the reader thread leave its receive; the scheduler then
        // fails what is waiting and frees the slot. Freeing it here as well would release it
        // twice.
        DispatcherDeviceFdDown(&h);
        waitLinkClosed(fd, ZIPRAIL_DISPATCHER_CLOSE_TIMEOUT_MS);
        return ZIP_RAIL_TIMEOUT;
    }
    {
        // The peer may already have gone and the slot been freed: only mark our own link up.
        std::lock_guard<std::mutex> lock(availableZiprailsMutex);
        // The slot may already belong to another connection, so both the transport key and the id
        // must still match.
        if (link->deviceHandle.zipRailFD == fd && link->id == linkId) link->peerState = ZIPRAIL_UP;
    }
    handler->linkId = linkId;
    return ZIP_RAIL_SUCCESS;
}

// Takes over an already connected socket as the device side. No ping is sent from here: the
// connecting host sends it, and the scheduler started below answers.
ZiprailError_t ZiprailAcceptTcpLink(int socketFd, int32_t* out_linkId) {
    if (socketFd < 0 || out_linkId == nullptr) return ZIP_RAIL_ERROR;
    if (!ZiprailIsProtocolInitialized(ZIP_RAIL_TCP_IP)) return ZIP_RAIL_INIT_TCP_IP_ERROR;
    ZiprailLink_t* link = getNextAvailableLink();
    if (link == nullptr) {
        zConditionFailed("(link == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    const uint8_t linkId = link->id;  // read before the link's threads exist
    void* fd = ZiprailPlatformAdoptSocket(ZIP_RAIL_TCP_IP, socketFd);
    if (fd == nullptr) {
        freeGivenLink(link);
        return ZIP_RAIL_ERROR;
    }
    {
        std::lock_guard<std::mutex> lock(availableZiprailsMutex);
        link->deviceHandle.protocol = ZIP_RAIL_TCP_IP;
        link->deviceHandle.zipRailFD = fd;
    }
    // Set before the threads start, because the host's first request may be read as soon as they
    // run.
    link->peerState = ZIPRAIL_UP;
    // True selects the device role: a reset request from the host is answered before the link
    // stops, and a wait that fails does not shut the transport by itself.
    if (DispatcherStartImpl(link, true) != ZIP_RAIL_SUCCESS) {
        zConditionFailed("DispatcherStartImpl(link, true) != ZIP_RAIL_SUCCESS");
        link->peerState = ZIPRAIL_NOT_CONNECTED;
        ZiprailDeviceHandle_t handle = link->deviceHandle;
        ZiprailPlatformCloseRemote(&handle);
        freeGivenLink(link);
        return ZIP_RAIL_ERROR;
    }
    *out_linkId = linkId;
    return ZIP_RAIL_SUCCESS;
}

// Asks the peer to reset and returns success only after the local link has been freed too. The
// link pointer serves only for the first checks; all later steps use a copy of the handle, since
// the slot can be freed and reused while this thread waits.
ZiprailError_t ZiprailResetRemoteTimeout(linkId_t id, int32_t timeoutMs) {
    ZiprailLink_t* link = getLinkById(id);
    if (link == nullptr) {
        zConditionFailed("(link == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    ZiprailDeviceHandle_t handle;
    {
        std::lock_guard<std::mutex> lock(availableZiprailsMutex);
        handle = link->deviceHandle;
    }
    if (getZiprailState(link) != ZIPRAIL_UP) {
        zWarn("Link is down, close connection to device without reset");
        ZiprailPlatformCloseRemote(&handle);
        return ZIP_RAIL_COMMUNICATION_NOT_OPEN;
    }
    zDebug("sending reset remote event\n");
    ZiprailEvent_t event;
    std::memset(&event, 0, sizeof event);
    event.header.type = ZIPRAIL_RESET_REQ;
    event.deviceHandle = handle;
    // Taken before the request is queued, so time spent queueing counts against the limit. A
    // negative timeout is treated as 0.
    const struct timespec deadline = ziprailDeadlineAfterMs(timeoutMs < 0 ? 0 : timeoutMs);
    if (!DispatcherAddEvent(EVENT_LOCAL, &event, nullptr)) {
        zError("Dispatcher failed on adding event. type: %s, id: %d, stream name: %s\n",
               ZiprailEventTypeName(event.header.type), event.header.id, event.header.streamName);
        return ZIP_RAIL_ERROR;
    }
    int rc = DispatcherWaitEventCompleteTimeout(&handle, deadline);
    if (rc == ZIP_RAIL_TIMEOUT) {
        // An answer that came in right at the deadline counts as success. In either case the
        // transport is then shut, as the scheduler could otherwise keep the link open and the wait
        // below would run out.
        if (DispatcherCancelEvent(&handle, &event) == 0) rc = 0;
        DispatcherDeviceFdDown(&handle);
    } else if (rc != 0) {
        // The link ended before this thread waited (its completion semaphore went with it): the
        // reset has happened all the same.
        rc = 0;
    }
    if (!waitLinkClosed(handle.zipRailFD, ZIPRAIL_DISPATCHER_CLOSE_TIMEOUT_MS)) {
        zError("can't wait dispatcherClosedSem\n");
        return ZIP_RAIL_ERROR;
    }
    // A request withdrawn unanswered leaves rc at ZIP_RAIL_TIMEOUT, so the result is -1 even
    // though the link itself has closed.
    return static_cast<ZiprailError_t>(rc == 0 ? 0 : -1);
}

// Ends the link without asking the peer to reset. Requests still waiting are completed as failed
// by the scheduler on its way out.
ZiprailError_t ZiprailCloseLink(linkId_t id, int32_t timeoutMs) {
    ZiprailLink_t* link = getLinkById(id);
    if (link == nullptr) return ZIP_RAIL_ERROR;
    ZiprailDeviceHandle_t handle;
    {
        std::lock_guard<std::mutex> lock(availableZiprailsMutex);
        handle = link->deviceHandle;
    }
    // The result is not needed: if another thread has shut the transport already, the wait below
    // still applies. A timeout there means only that the tear-down has not finished yet; it goes
    // on in the scheduler thread.
    DispatcherDeviceFdDown(&handle);
    if (!waitLinkClosed(handle.zipRailFD, timeoutMs < 0 ? 0 : timeoutMs)) return ZIP_RAIL_TIMEOUT;
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t ZiprailProfStart(void) {
    if (glHandler == nullptr) {
        zConditionFailed("(glHandler == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> lock(ziprailProfilingMutex);
    glHandler->profEnable = 1;
    // Each start clears the global totals, so calling it again discards what was counted so far.
    // The counters of single links are not touched.
    glHandler->profilingData = {};
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t ZiprailGetGlobalProfilingData(ZiprailProfiling_t* prof) {
    if (prof == nullptr) {
        zConditionFailed("(prof == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    if (glHandler == nullptr) {
        zConditionFailed("(glHandler == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    // Copying under the mutex keeps the byte counts and times of one snapshot consistent while
    // other threads add to them.
    std::lock_guard<std::mutex> lock(ziprailProfilingMutex);
    *prof = glHandler->profilingData;
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t ZiprailGetProfilingData(linkId_t id, ZiprailProfiling_t* prof) {
    if (prof == nullptr) {
        zConditionFailed("(prof == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    ZiprailLink_t* link = getLinkById(id);
    if (link == nullptr) {
        zConditionFailed("(link == ((void *)0))");
        return ZIP_RAIL_ERROR;
    }
    std::lock_guard<std::mutex> lock(ziprailProfilingMutex);
    *prof = link->profilingData;
    return ZIP_RAIL_SUCCESS;
}

ZiprailError_t ZiprailGateRead(const char* name, void* data, int32_t size, int32_t timeoutMs) {
    // Only a negative platform result is an error; the value of a successful one is not passed on,
    // so the caller cannot learn it from here.
    return ZiprailPlatformGateRead(name, data, size, timeoutMs) < 0 ? ZIP_RAIL_ERROR : ZIP_RAIL_SUCCESS;
}

ZiprailError_t ZiprailGateWrite(const char* name, const void* data, int32_t size, int32_t timeoutMs) {
    return ZiprailPlatformGateWrite(name, data, size, timeoutMs) < 0 ? ZIP_RAIL_ERROR : ZIP_RAIL_SUCCESS;
}
