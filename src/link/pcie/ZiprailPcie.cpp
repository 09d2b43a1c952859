/*
 * Carries link traffic to a card through a replaceable driver object, by default one that makes
 * POSIX calls on a device path. Control runs down in layers: the transport table's adapters call
 * the platform functions, which loop over or combine the pcie_ calls, which in turn fetch the
 * current driver and turn its negative errno results into link error codes. The link's opaque fd
 * pointer is the driver's integer handle itself, so nothing is allocated per connection. The
 * driver pointer is the state shared between threads, and its mutex is held only while the pointer
 * is fetched or replaced, not during device I/O.
 */
#include "link/pcie/ZiprailPcie.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "link/ZiprailLog.hpp"
#include "tavk/link/ZiprailPcieDriver.hpp"

using namespace ziprail;

namespace {

// The most bytes handed to the driver in one write, 5 MiB; pciePlatformWrite cuts longer data, so
// 12 MiB goes out as 5, 5 and 2 MiB if each write is taken whole.
constexpr size_t kMaxWrite = 5242880;

// Reports failure as a negative errno in the return value, so callers need not read errno
// themselves: a path that does not exist makes open return -ENOENT, which is -2 on Linux.
class PosixPcieDriver final : public PcieDriver {
public:
    int open(const char* path, bool access) override {
        const int fd = ::open(path, (access ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        return fd < 0 ? -errno : fd;
    }
    int control(int handle, uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) override {
        // The request's one argument is this record of both buffers; it lives on the stack, so it
        // is valid only until ioctl returns.
        PcieControl record{in, inSize, out, outSize};
        // Any non-negative ioctl result becomes 0, so callers can test for success with a plain
        // comparison to zero.
        return ::ioctl(handle, code, &record) < 0 ? -errno : 0;
    }
    long read(int handle, void* data, size_t size) override {
        for (;;) {
            const ssize_t n = ::read(handle, data, size);
            // A signal that arrives before any byte has moved is no failure of the device, so the
            // call is simply made again.
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? -errno : n;
        }
    }
    long write(int handle, const void* data, size_t size) override {
        for (;;) {
            const ssize_t n = ::write(handle, data, size);
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? -errno : n;
        }
    }
    // Not repeated on EINTR, unlike read and write: Linux has already released the descriptor by
    // then, and a second close could hit one that another thread has just opened.
    int close(int handle) override { return ::close(handle) < 0 ? -errno : 0; }
};

std::mutex driverMutex;
// Never destroyed: a link's detached threads use the driver, and may do so while the process exits.
auto& driverInUse = *new std::shared_ptr<PcieDriver>;

// Creates the POSIX driver on first use if none was set. The caller gets its own shared reference,
// so a driver replaced meanwhile stays alive until the calls already using it have returned.
std::shared_ptr<PcieDriver> driver() {
    std::lock_guard<std::mutex> lock(driverMutex);
    if (!driverInUse) driverInUse = makePosixPcieDriver();
    return driverInUse;
}

// Undoes the cast made in pcie_init: the pointer's value is the handle, so handle 7 travels as
// address 7 and must never be dereferenced.
int handleOf(void* fd) {
    return static_cast<int>(reinterpret_cast<intptr_t>(fd));
}

const char* stateName(pciePlatformState_t state) {
    switch (state) {
        case PCIE_PLATFORM_BOOTED:
            return "PCIE_PLATFORM_BOOTED";
        case PCIE_PLATFORM_UNBOOTED:
            return "PCIE_PLATFORM_UNBOOTED";
        default:
            return "PCIE_PLATFORM_ANY_STATE";
    }
}

}  // namespace

namespace ziprail {
std::shared_ptr<PcieDriver> makePosixPcieDriver() {
    return std::make_shared<PosixPcieDriver>();
}
// Passing null brings the POSIX driver back at the next use. Handles do not remember which driver
// opened them, so one opened before the change is passed to the new driver afterwards.
void ZiprailUsePcieDriver(std::shared_ptr<PcieDriver> next) {
    std::lock_guard<std::mutex> lock(driverMutex);
    driverInUse = std::move(next);
}
}  // namespace ziprail

// On success the handle is stored in fd and belongs to the caller, who releases it with
// pcie_close; on failure fd is left as it was.
int pcie_init(const char* slot, void** fd) {
    if (slot == nullptr) {
        zAssertFailed("slot");
        return -5;
    }
    if (fd == nullptr) {
        zAssertFailed("fd");
        return -5;
    }
    const int handle = driver()->open(slot, true);
    if (handle < 0) {
        zError("Failed to open device. Error %d", -handle);
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    zDebug("PCIe init completed, new fd %d", handle);
    *fd = reinterpret_cast<void*>(static_cast<intptr_t>(handle));
    return 0;
}

int pcie_close(void* fd) {
    const int handle = handleOf(fd);
    if (handle < 0) {
        zError("Invalid device handle");
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    return driver()->close(handle) == 0 ? 0 : ZIP_RAIL_PLATFORM_ERROR;
}

int pcie_reset_device(void* fd) {
    const int handle = handleOf(fd);
    zDebug("calling Windows RESET DeviceIoControl fd %d", handle);
    uint32_t out = 0;
    const int rc = driver()->control(handle, PCIE_CONTROL_RESET, nullptr, 0, &out, sizeof out);
    if (rc != 0) {
        zError("RESET failed(status = %d).", -rc);
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    return 0;
}

// Opens the device read-only just for this query and closes it again on both paths after a
// successful open. A failed open and a failed status request both give ANY_STATE with
// DEVICE_NOT_FOUND; otherwise status 1 means booted and any other value unbooted.
int pcie_get_device_state(const char* port_name, pciePlatformState_t* platformState) {
    if (port_name == nullptr) {
        zAssertFailed("port_name");
        return -5;
    }
    if (platformState == nullptr) {
        zAssertFailed("platformState");
        return -5;
    }
    // One reference serves the open, the status request and the close, so the handle goes back to
    // the driver that issued it even if another is installed in between.
    auto d = driver();
    const int handle = d->open(port_name, false);
    if (handle < 0) {
        zDebug("No PCIE device found: %s. Error %d", port_name, -handle);
        *platformState = PCIE_PLATFORM_ANY_STATE;
        return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    }
    uint32_t status = 0;
    const int rc = d->control(handle, PCIE_CONTROL_STATUS, nullptr, 0, &status, sizeof status);
    if (rc != 0) {
        zError("Get PCIe device status ioctl failed with error: 0x%x", -rc);
        *platformState = PCIE_PLATFORM_ANY_STATE;
        zDebug("PCIE_PLATFORM_ANY_STATE");
        d->close(handle);
        return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    }
    *platformState = status == 1 ? PCIE_PLATFORM_BOOTED : PCIE_PLATFORM_UNBOOTED;
    zDebug("%s", stateName(*platformState));
    d->close(handle);
    return 0;
}

// Asks for the status first, and sends the image only once that request, and the reset where one
// is needed, have succeeded.
int pcie_boot_device(void* fd, const void* buffer, size_t length) {
    if (buffer == nullptr) {
        zAssertFailed("buffer");
        return -5;
    }
    const int handle = handleOf(fd);
    auto d = driver();
    uint32_t status = 0;
    int rc = d->control(handle, PCIE_CONTROL_STATUS, nullptr, 0, &status, sizeof status);
    if (rc != 0) {
        zError("Get PCIe device status ioctl failed with error: 0x%x", -rc);
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    // Only status 2 takes this path: the calling thread sleeps for three seconds, then resets the
    // device, and a failed reset ends the boot before the image is sent. Other values go straight
    // to the boot request.
    if (status == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        if (pcie_reset_device(fd) != 0) {
            zError("Device resetting failed with error: %d\n", ZIP_RAIL_PLATFORM_ERROR);
            return ZIP_RAIL_PLATFORM_ERROR;
        }
    }
    zDebug("calling Windows BOOT DeviceIoControl %d, buffer = %p, size = %d", handle, buffer, static_cast<int>(length));
    uint32_t out = 0;
    rc = d->control(handle, PCIE_CONTROL_BOOT, buffer, length, &out, sizeof out);
    if (rc != 0) {
        zError("BOOT failed(status = %d)", -rc);
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    return 0;
}

// Makes one transfer and returns its byte count, which may be less than bufSize; pciePlatformRead
// is the one that insists on the full size.
int pcie_read(void* fd, void* buf, size_t bufSize) {
    if (buf == nullptr) {
        zAssertFailed("buf");
        return -5;
    }
    const long n = driver()->read(handleOf(fd), buf, bufSize);
    if (n < 0) {
        zDebug("ReadFile failed with error code = 0x%x \n", static_cast<unsigned>(-n));
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    return static_cast<int>(n);
}

int pcie_write(void* fd, void* buf, size_t bufSize) {
    if (buf == nullptr) {
        zAssertFailed("buf");
        return -5;
    }
    const long n = driver()->write(handleOf(fd), buf, bufSize);
    if (n < 0) {
        zDebug("WriteFile failed with error code = 0x%x \n", static_cast<unsigned>(-n));
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    return static_cast<int>(n);
}

int pcieBootFirmware(const char* name, const char* firmware, size_t length) {
    void* fd = nullptr;
    const int rc = pcie_init(name, &fd);
    if (rc != 0) return rc;
    const int booted = pcie_boot_device(fd, firmware, length);
    // Closed whether or not the boot worked; the caller gets the boot's result, and a failure to
    // close is not passed on.
    pcie_close(fd);
    return booted;
}

int pciePlatformConnect(const char* devPath, void** fd) {
    return pcie_init(devPath, fd);
}

// The reset comes first because it needs the open handle. If it fails, the state is queried for
// the log alone and the handle is still closed; the return value reflects only the close.
int pciePlatformClose(void* fd) {
    if (pcie_reset_device(fd) != 0) {
        zError("Device resetting failed with error %d", ZIP_RAIL_PLATFORM_ERROR);
        uint32_t status = 0;
        pciePlatformState_t state = PCIE_PLATFORM_ANY_STATE;
        if (driver()->control(handleOf(fd), PCIE_CONTROL_STATUS, nullptr, 0, &status, sizeof status) == 0)
            state = status == 1 ? PCIE_PLATFORM_BOOTED : PCIE_PLATFORM_UNBOOTED;
        zInfo("Device state is %s", stateName(state));
    }
    const int rc = pcie_close(fd);
    if (rc != 0) zError("Device closing failed with error %d", rc);
    return rc;
}

// Returns 0 only once size bytes have arrived: for 100 bytes, a read of 60 is followed by a
// request for the other 40 at offset 60. After an error the buffer may hold the part already read.
int pciePlatformRead(void* fd, void* data, int size) {
    auto* p = static_cast<uint8_t*>(data);
    int done = 0;
    while (done < size) {
        const int n = pcie_read(fd, p + done, static_cast<size_t>(size - done));
        if (n < 0) return n;
        // A read that moves nothing means the device has gone; looping would never end.
        if (n == 0) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
        done += n;
    }
    return 0;
}

int pciePlatformWrite(void* fd, const void* data, int size) {
    // The const is cast away only to fit pcie_write's parameter, which hands the buffer on to the
    // driver as const again.
    auto* p = static_cast<uint8_t*>(const_cast<void*>(data));
    int done = 0;
    while (done < size) {
        const size_t piece = std::min(kMaxWrite, static_cast<size_t>(size - done));
        const int n = pcie_write(fd, p + done, piece);
        if (n < 0) return n;
        // The piece is at least one byte here, so zero means the device took nothing, and trying
        // again might never end.
        if (n == 0) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
        done += n;
    }
    return 0;
}

namespace {
// Reports that no device was found whatever it is given, as this transport has no separate
// bootloader step.
int pcieTransportNoBootloader(const char*) {
    return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
}

int pcieTransportBootFirmware(const deviceDesc_t* device, const char* firmware, size_t length) {
    return pcieBootFirmware(device->name, firmware, length);
}

// Only the write path is used: one handle, opened for both directions, serves reads and writes.
int pcieTransportConnect(ZiprailProtocol_t*, const char*, const char* devPathWrite, void** fd) {
    return pciePlatformConnect(devPathWrite, fd);
}

int pcieTransportClose(ZiprailProtocol_t, void* fd) {
    return pciePlatformClose(fd);
}

int pcieTransportRead(ZiprailProtocol_t, void* fd, void* data, uint64_t size) {
    return pciePlatformRead(fd, data, static_cast<int>(size));
}

int pcieTransportWrite(ZiprailProtocol_t, void* fd, const void* data, uint64_t size) {
    return pciePlatformWrite(fd, data, static_cast<int>(size));
}
}  // namespace

// Not searched: the caller names the card's path.
const ZiprailTransportOps ziprailPcieTransport = {
    .bootBootloader = pcieTransportNoBootloader,
    .bootFirmware = pcieTransportBootFirmware,
    .connect = pcieTransportConnect,
    .close = pcieTransportClose,
    .read = pcieTransportRead,
    .write = pcieTransportWrite,
};
