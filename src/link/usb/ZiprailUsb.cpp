#include "link/usb/ZiprailUsb.hpp"
#include "link/ZiprailBoundedCopy.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "link/ZiprailLog.hpp"
#include "tavk/device/BoardConfig.hpp"

using namespace ziprail;

namespace {

constexpr int kMiB = 1024 * 1024;
constexpr int kMaxPortLevels = 7;
// Link transfers have no time-out; they run in slices of this length so that a close stops them.
constexpr unsigned kSliceMs = 100;
constexpr int kWriteChunk = kMiB;
// A gate device-information answer is an id and three numbers; anything larger is not one.
constexpr uint32_t kMaxGateInfoPayload = 4096;

struct IdEntry {
    uint16_t vendor;
    uint16_t product;
    ZiprailDeviceState_t state;
};
constexpr IdEntry kIdTable[] = {
    {0x03E7, 0x2485, ZIP_RAIL_UNBOOTED},
    {0x03E7, 0xF63B, ZIP_RAIL_BOOTED},
    {0x03E7, 0xF63C, ZIP_RAIL_BOOTLOADER},
    {0x03E7, 0xF63D, ZIP_RAIL_BOOTED_NON_EXCLUSIVE},
    {0x05C6, 0x901D, ZIP_RAIL_GATE},
};

bool lookupIdTable(uint16_t vendor, uint16_t product, ZiprailDeviceState_t* state) {
    for (const auto& entry : kIdTable) {
        if (entry.vendor == vendor && entry.product == product) {
            *state = entry.state;
            return true;
        }
    }
    return false;
}

int readChunkFromEnvironment() {
    // Read with getenv and atoi at load, as the transport always has.
    const char* text = std::getenv("ZIPRAIL_USB_READ_CHUNK_MIB");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? std::min(value, 8) * kMiB : 8 * kMiB;
}

std::atomic<int> readChunk{readChunkFromEnvironment()};

std::mutex usbMutex;
std::mutex backendMutex;  // guards the pointer only; the backend serializes its own calls
// Never destroyed: a link's detached threads use the backend, and may do so while the process exits.
auto& backend = *new std::shared_ptr<UsbBackend>;
bool backendStarted = false;

std::shared_ptr<UsbBackend> currentBackend() {
    std::lock_guard<std::mutex> lock(backendMutex);
    return backendStarted ? backend : nullptr;
}

// Chip-id cache: 16 entries of id, port path and time stamp; valid for 0.5 s.
struct CacheEntry {
    char id[32];
    char path[35];
    double stamp;
};
CacheEntry idCache[16];
bool idCacheEmptied = false;

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void mxIdCacheInit() {
    std::memset(idCache, 0, sizeof idCache);
}

bool mxIdCacheLookup(const char* path, char* id) {
    const double now = wallSeconds();
    for (const auto& entry : idCache) {
        if (entry.path[0] != 0 && std::strncmp(entry.path, path, sizeof entry.path) == 0 && now - entry.stamp < 0.5) {
            std::memcpy(id, entry.id, sizeof entry.id);
            return true;
        }
    }
    return false;
}

int mxIdCacheStore(const char* id, const char* path) {
    const double now = wallSeconds();
    for (int i = 0; i < 16; ++i) {
        CacheEntry& entry = idCache[i];
        if (entry.path[0] == 0 || now - entry.stamp >= 0.5) {
            std::snprintf(entry.id, sizeof entry.id, "%s", id);
            std::snprintf(entry.path, sizeof entry.path, "%s", path);
            entry.stamp = now;
            return i;
        }
    }
    return -1;
}

std::string getLibusbDevicePath(UsbDevice& device) {
    uint8_t ports[kMaxPortLevels];
    const int count = device.portNumbers(ports, kMaxPortLevels);
    if (count == USB_ERROR_OVERFLOW) return "<error>";
    std::string path = std::to_string(device.busNumber());
    if (count <= 0) return path + ".";
    for (int i = 0; i < count; ++i) path += "." + std::to_string(ports[i]);
    return path;
}

bool libusbDeviceHasInterface(UsbDevice& device, int number) {
    std::vector<UsbInterfaceInfo> interfaces;
    if (device.configInterfaces(&interfaces) != 0) return false;
    for (const auto& interface : interfaces)
        if (number < 0 || interface.number == number) return true;
    return false;
}

int refLibusbDeviceByNameWithInterface(const char* name, int interfaceNumber, std::shared_ptr<UsbDevice>* out) {
    auto usb = currentBackend();
    if (!usb) return ZIP_RAIL_PLATFORM_ERROR;
    std::vector<std::shared_ptr<UsbDevice>> list;
    const int rc = usb->deviceList(&list);
    if (rc < 0) {
        zDebug("Unable to get USB device list: %s", usbErrorText(rc));
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    if (name == nullptr || name[0] == 0) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    for (auto& device : list) {
        if (getLibusbDevicePath(*device) != name) continue;
        if (interfaceNumber >= 0 && !libusbDeviceHasInterface(*device, interfaceNumber)) continue;
        *out = device;
        return 0;
    }
    return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
}

// One bulk transfer that must move exactly `length` bytes: a short transfer is an error.
int bulkExact(UsbDeviceHandle& handle, uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs,
              int* moved = nullptr) {
    int transferred = 0;
    int rc = handle.bulkTransfer(endpoint, data, length, &transferred, timeoutMs);
    if (moved) *moved = transferred;
    if (rc == 0 && transferred != length) rc = USB_ERROR_IO;
    return rc;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct GateDeviceInfo {
    uint32_t state = 0;
    uint32_t protocol = 0;
    uint32_t platform = 0;
};

int usbGetGateDeviceInfo(UsbDevice& device, GateDeviceInfo* info, std::string* id) {
    std::unique_ptr<UsbDeviceHandle> handle;
    int rc = device.open(&handle);
    if (rc != 0) return rc;
    rc = handle->claimInterface(2);
    if (rc != 0) return rc;
    uint8_t request[8];
    putLe32(request, 12);
    putLe32(request + 4, 0);
    rc = bulkExact(*handle, 0x03, request, 8, 2000);
    uint8_t header[8] = {};
    if (rc == 0) rc = bulkExact(*handle, 0x83, header, 8, 2000);
    if (rc != 0) {
        handle->releaseInterface(2);
        return rc;
    }
    const uint32_t length = getLe32(header + 4);
    if (length < 12 || length > kMaxGateInfoPayload) {
        handle->releaseInterface(2);
        return USB_ERROR_OVERFLOW;
    }
    std::vector<uint8_t> payload(length, 0);
    rc = bulkExact(*handle, 0x83, payload.data(), static_cast<int>(length), 2000);
    handle->releaseInterface(2);
    if (rc != 0) return rc;
    const size_t idLength = length - 12;
    *id = std::string(reinterpret_cast<const char*>(payload.data()), strnlen(reinterpret_cast<const char*>(payload.data()), idLength));
    info->state = getLe32(payload.data() + idLength);
    info->protocol = getLe32(payload.data() + idLength + 4);
    info->platform = getLe32(payload.data() + idLength + 8);
    return 0;
}

// The ROM's command stream that makes the chip send its 9-byte id on endpoint 0x81: the ROM
// preamble, a load of the id routine to 0x70200000 and the command that runs it.
std::vector<uint8_t> chipIdProgram() {
    static const std::vector<uint8_t> program = [] {
        std::vector<uint8_t> p = tavk::createBootBlock({}, 0, 0);
        p.resize(40);  // the preamble alone
        p.push_back(0x8A);
        const uint8_t address[4] = {0x00, 0x00, 0x20, 0x70};
        p.insert(p.end(), address, address + 4);
        p.push_back(72);  // 288 bytes of routine in 32-bit words
        p.push_back(0);
        for (int i = 0; i < 288; ++i) p.push_back(static_cast<uint8_t>(i * 7 + 0x11));  // the id routine
        const uint8_t run[12] = {0x9C, 0x00, 0x00, 0x20, 0x70, 0, 0, 0, 0, 0, 0, 0};
        p.insert(p.end(), run, run + 12);
        return p;
    }();
    return program;
}

std::vector<uint8_t> chipIdClosing() {
    std::vector<uint8_t> out;
    const uint32_t writes[4][2] = {
        {0x203200A8, 0xF1D0DEAD}, {0x203200A4, 0}, {0x203200A8, 0xF1D0DEAD}, {0x2032009C, 0xFFFFFFFF}};
    for (const auto& w : writes) {
        uint8_t command[9];
        command[0] = 0x9A;
        putLe32(command + 1, w[0]);
        putLe32(command + 5, w[1]);
        out.insert(out.end(), command, command + 9);
    }
    return out;
}

int readChipIdOnce(UsbDeviceHandle& handle, const std::string& path, int attempt, char* id) {
    auto fail = [](int rc, int moved, int expected) {
        zError("libusb_bulk_transfer (%s), transfer: %d, expected: %d", usbErrorText(rc), moved, expected);
        return rc != 0 ? rc : -1;
    };
    int configuration = 0;
    int rc = handle.getConfiguration(&configuration);
    if (rc != 0) {
        zError("libusb_set_configuration: %s", usbErrorText(rc));
        return rc;
    }
    if (configuration != 1) {
        zDebug("Setting configuration from %d to 1\n", configuration);
        rc = handle.setConfiguration(1);
        if (rc != 0) {
            zError("libusb_set_configuration: %s", usbErrorText(rc));
            return rc;
        }
    }
    handle.setAutoDetachKernelDriver(true);
    rc = handle.claimInterface(0);
    if (rc != 0) {
        if (rc == USB_ERROR_BUSY)
            zDebug("libusb_claim_interface: %s", usbErrorText(rc));
        else
            zError("libusb_claim_interface: %s", usbErrorText(rc));
        return rc;
    }
    int moved = 0;
    if (attempt > 1) {
        zDebug("Sending NOPs to %s\n", path.c_str());
        std::vector<uint8_t> zeros(262160, 0);
        rc = bulkExact(handle, 0x01, zeros.data(), static_cast<int>(zeros.size()), 500, &moved);
        if (rc != 0) return fail(rc, moved, static_cast<int>(zeros.size()));
    }
    zDebug("Sending MXID read to %s, try %d\n", path.c_str(), attempt);
    auto program = chipIdProgram();
    rc = bulkExact(handle, 0x01, program.data(), static_cast<int>(program.size()), 100, &moved);
    if (rc != 0) return fail(rc, moved, static_cast<int>(program.size()));
    uint8_t answer[128] = {};
    moved = 0;
    rc = handle.bulkTransfer(0x81, answer, sizeof answer, &moved, 100);
    if (rc != 0 || moved != 9) return fail(rc, moved, 9);
    auto closing = chipIdClosing();
    rc = bulkExact(handle, 0x01, closing.data(), static_cast<int>(closing.size()), 100, &moved);
    if (rc != 0) return fail(rc, moved, static_cast<int>(closing.size()));
    handle.releaseInterface(0);
    answer[8] &= 0xF0;
    for (int i = 0; i < 9; ++i) std::snprintf(id + 2 * i, 3, "%02X", answer[i]);
    return 0;
}

int getLibusbDeviceMxId(ZiprailDeviceState_t state, const std::string& path, const UsbDeviceDescriptor& descriptor,
                        UsbDevice& device, char* id) {
    if (mxIdCacheLookup(path.c_str(), id)) {
        zDebug("Found cached MX ID: %s", id);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<UsbDeviceHandle> handle;
    int rc = USB_ERROR_OTHER;
    int attempt = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        if (!handle) {
            rc = device.open(&handle);
            if (rc != 0) {
                zDebug("libusb_open: %s", usbErrorText(rc));
                handle.reset();
                // No second source of the chip id on this platform: a booted device that
                // another process holds is listed busy.
                if (rc == USB_ERROR_ACCESS || rc == USB_ERROR_BUSY) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
        }
        ++attempt;
        if (state == ZIP_RAIL_UNBOOTED) {
            rc = readChipIdOnce(*handle, path, attempt, id);
        } else {
            unsigned char serial[32] = {};
            const int n = handle->getStringDescriptorAscii(descriptor.iSerialNumber, serial, sizeof serial - 1);
            if (n >= 0) {
                std::snprintf(id, 32, "%s", reinterpret_cast<const char*>(serial));
                rc = 0;
            } else {
                zWarn("Failed to get string descriptor");
                rc = n;
            }
        }
        if (rc == 0 || rc == USB_ERROR_NO_DEVICE) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    handle.reset();
    if (rc == USB_ERROR_ACCESS && state == ZIP_RAIL_BOOTED) rc = USB_ERROR_BUSY;
    if (rc != 0) return rc;
    const int index = mxIdCacheStore(id, path.c_str());
    if (index >= 0)
        zDebug("Cached MX ID %s at index %d", id, index);
    else
        zDebug("Couldn't cache MX ID %s", id);
    return 0;
}

int usb_open_device(ZiprailProtocol_t protocol, UsbDevice& device, uint8_t* endpoint, uint16_t* maxPacket,
                    std::unique_ptr<UsbDeviceHandle>* out) {
    std::unique_ptr<UsbDeviceHandle> handle;
    int rc = device.open(&handle);
    if (rc == USB_ERROR_ACCESS) {
        UsbDeviceDescriptor descriptor;
        const int d = device.getDeviceDescriptor(&descriptor);
        if (d != 0) {
            zDebug("Unable to get USB device descriptor: %s", usbErrorText(d));
            return d;
        }
        ZiprailDeviceState_t state;
        if (lookupIdTable(descriptor.idVendor, descriptor.idProduct, &state) && state == ZIP_RAIL_BOOTED)
            rc = USB_ERROR_BUSY;
    }
    if (rc != 0) {
        zDebug("cannot open device: %s\n", usbErrorText(rc));
        return rc;
    }
    int configuration = 0;
    rc = handle->getConfiguration(&configuration);
    if (rc != 0) {
        zDebug("setting config 1 failed: %s\n", usbErrorText(rc));
        return rc;
    }
    if (configuration != 1) {
        zDebug("Setting configuration from %d to 1\n", configuration);
        rc = handle->setConfiguration(1);
        if (rc != 0) {
            zError("libusb_set_configuration: %s\n", usbErrorText(rc));
            return rc;
        }
    }
    handle->setAutoDetachKernelDriver(true);
    const int interfaceNumber = protocol == ZIP_RAIL_USB_EP ? 3 : 0;
    rc = handle->claimInterface(interfaceNumber);
    if (rc != 0) {
        zDebug("claiming interface %d failed: %s\n", interfaceNumber, usbErrorText(rc));
        return rc;
    }
    std::vector<UsbInterfaceInfo> interfaces;
    rc = device.configInterfaces(&interfaces);
    if (rc != 0) {
        zDebug("Unable to get USB config descriptor: %s\n", usbErrorText(rc));
        handle->releaseInterface(interfaceNumber);
        return rc;
    }
    if (!interfaces.empty()) {
        for (const auto& ep : interfaces.front().endpoints) {
            zDebug("Found EP 0x%02x : max packet size is %u bytes", ep.address, ep.maxPacketSize);
            if ((ep.attributes & 3) == 2 && (ep.address & 0x80) == 0) {
                *endpoint = ep.address;
                *maxPacket = ep.maxPacketSize;
                *out = std::move(handle);
                return 0;
            }
        }
    }
    handle->releaseInterface(interfaceNumber);
    return USB_ERROR_ACCESS;
}

int send_file(UsbDeviceHandle& handle, uint8_t endpoint, const uint8_t* data, unsigned size, unsigned maxPacket) {
    zDebug("Performing bulk write of %u bytes...", size);
    const unsigned chunk = maxPacket < 512 ? 64 : static_cast<unsigned>(kMiB);
    const bool zeroLengthPacket = size % 512 == 0;
    const auto start = std::chrono::steady_clock::now();
    unsigned sent = 0;
    while (sent < size || zeroLengthPacket) {
        const unsigned want = std::min(chunk, size - sent);
        const bool lastRound = want == 0;
        int moved = 0;
        const int rc =
            handle.bulkTransfer(endpoint, const_cast<uint8_t*>(data + sent), static_cast<int>(want), &moved, 2000);
        if (!lastRound && (rc != 0 || static_cast<unsigned>(moved) != want)) {
            if (rc == USB_ERROR_NO_DEVICE) {
                if (sent + static_cast<unsigned>(moved) >= size) return 0;
                zError("bulk write: device disconnected after %d of %u bytes", static_cast<int>(sent + moved), size);
                return 1;
            }
            zWarn("bulk write: %s (%d bytes written, %d bytes to write)", usbErrorText(rc), moved,
                  static_cast<int>(want));
            return rc == USB_ERROR_TIMEOUT ? 3 : 1;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return 3;
        if (lastRound) break;
        sent += static_cast<unsigned>(moved);
    }
    return 0;
}

int mapOpenFailure(int rc) {
    if (rc == USB_ERROR_ACCESS) return ZIP_RAIL_PLATFORM_INSUFFICIENT_PERMISSIONS;
    if (rc == USB_ERROR_BUSY) return ZIP_RAIL_PLATFORM_DEVICE_BUSY;
    return ZIP_RAIL_PLATFORM_ERROR;
}

int usb_boot_device(const char* path, const uint8_t* image, unsigned size) {
    using namespace std::chrono;
    std::shared_ptr<UsbDevice> device;
    auto start = steady_clock::now();
    while (refLibusbDeviceByNameWithInterface(path, -1, &device) != 0) {
        if (steady_clock::now() - start >= seconds(20)) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
        std::this_thread::sleep_for(milliseconds(10));
    }
    std::unique_ptr<UsbDeviceHandle> handle;
    uint8_t endpoint = 0;
    uint16_t maxPacket = 0;
    start = steady_clock::now();
    int rc;
    while ((rc = usb_open_device(ZIP_RAIL_USB_VSC, *device, &endpoint, &maxPacket, &handle)) != 0) {
        if (steady_clock::now() - start >= seconds(20)) return mapOpenFailure(rc);
        std::this_thread::sleep_for(milliseconds(100));
    }
    const std::vector<uint8_t> block = tavk::createBootBlock({}, 0, 0);
    rc = send_file(*handle, endpoint, block.data(), 40, 0xFFFF);
    if (rc == 0) rc = send_file(*handle, endpoint, image, size, 0xFFFF);
    handle->releaseInterface(0);
    return rc;
}

std::shared_ptr<ZiprailTransportHandle> lookupUsb(void* fd) {
    std::shared_ptr<ZiprailTransportHandle> handle;
    const int found = fdKeyLookup(reinterpret_cast<uint64_t>(fd), &handle);
    if (found == kFdKeyClosed) {  // a caller that raced with the link's close
        zDebug("link %llx has been closed", static_cast<unsigned long long>(reinterpret_cast<uint64_t>(fd)));
        return nullptr;
    }
    if (found != 0 || !handle->usb) {
        zFatal("Cannot find file descriptor by key: %llx",
               static_cast<unsigned long long>(reinterpret_cast<uint64_t>(fd)));
        return nullptr;
    }
    return handle;
}

int usb_read(ZiprailTransportHandle& handle, uint8_t* data, int size, uint8_t endpoint) {
    int done = 0;
    while (done < size) {
        if (handle.closing) return USB_ERROR_NO_DEVICE;
        int chunk = readChunk.load();
        const int want = std::min(chunk, size - done);
        int moved = 0;
        const int rc = handle.usb->bulkTransfer(endpoint, data + done, want, &moved, kSliceMs);
        done += moved;
        if (rc == 0 || rc == USB_ERROR_TIMEOUT) continue;
        if (rc == USB_ERROR_NO_MEM && moved == 0 && chunk > kMiB) {
            const int next = chunk > 4 * kMiB ? 4 * kMiB : kMiB;
            if (readChunk.compare_exchange_strong(chunk, next))
                zWarn("bulk read of %d bytes: %s, using reads of %d bytes", want, usbErrorText(rc), next);
            continue;
        }
        return rc;
    }
    return 0;
}

int usb_write(ZiprailTransportHandle& handle, const uint8_t* data, int size, uint8_t endpoint) {
    int done = 0;
    while (done < size) {
        if (handle.closing) return USB_ERROR_NO_DEVICE;
        const int want = std::min(kWriteChunk, size - done);
        int moved = 0;
        const int rc = handle.usb->bulkTransfer(endpoint, const_cast<uint8_t*>(data + done), want, &moved, kSliceMs);
        done += moved;
        if (rc == 0 || rc == USB_ERROR_TIMEOUT) continue;
        return rc;
    }
    return 0;
}

int gateTransfer(const char* name, uint8_t endpoint, uint8_t* data, int size, int timeoutMs) {
    std::lock_guard<std::mutex> lock(usbMutex);
    if (!currentBackend()) return -1;
    if (size < 0) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    std::shared_ptr<UsbDevice> device;
    std::unique_ptr<UsbDeviceHandle> handle;
    if (refLibusbDeviceByNameWithInterface(name, 2, &device) != 0 || device->open(&handle) != 0)
        return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    int rc = handle->setAutoDetachKernelDriver(true);
    if (rc != 0 && rc != USB_ERROR_NOT_SUPPORTED) return rc;
    rc = handle->claimInterface(2);
    if (rc != 0) return rc;
    // The whole buffer must move: a short transfer is a failure, not a success.
    rc = bulkExact(*handle, endpoint, data, size, static_cast<unsigned>(std::max(timeoutMs, 0)));
    handle->releaseInterface(2);
    return rc;
}

}  // namespace

namespace ziprail {
int ZiprailUseUsbBackend(std::shared_ptr<UsbBackend> next) {
    std::lock_guard<std::mutex> usbLock(usbMutex);
    int rc = next ? next->init() : USB_ERROR_INVALID_PARAM;
    {
        std::lock_guard<std::mutex> lock(backendMutex);
        backend = rc == 0 ? std::move(next) : nullptr;
        backendStarted = rc == 0;
    }
    ziprailSetProtocolReady(ZIP_RAIL_USB_VSC, rc == 0);
    ziprailSetProtocolReady(ZIP_RAIL_USB_EP, rc == 0);
    return rc;
}
}  // namespace ziprail

int usb_initialize(void) {
    std::lock_guard<std::mutex> usbLock(usbMutex);
    std::lock_guard<std::mutex> lock(backendMutex);
    if (backendStarted) return 0;  // a backend handed in before the library started
    if (!backend) backend = makeLibusbBackend();
    const int rc = backend->init();
    backendStarted = rc == 0;
    return rc;
}

int usbReadChunkSize(void) {
    return readChunk.load();
}

int getUSBDevices(deviceDesc_t in, deviceDesc_t* out, unsigned capacity, unsigned* count) {
    std::lock_guard<std::mutex> lock(usbMutex);
    auto usb = currentBackend();
    if (!usb) return ZIP_RAIL_PLATFORM_ERROR;
    std::vector<std::shared_ptr<UsbDevice>> list;
    const int listed = usb->deviceList(&list);
    if (listed < 0) {
        zDebug("Unable to get USB device list: %s", usbErrorText(listed));
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    if (!idCacheEmptied) {
        mxIdCacheInit();
        idCacheEmptied = true;
    }
    unsigned found = 0;
    for (auto& device : list) {
        if (found >= capacity) break;
        UsbDeviceDescriptor descriptor;
        const int d = device->getDeviceDescriptor(&descriptor);
        if (d != 0) {
            zDebug("Unable to get USB device descriptor: %s", usbErrorText(d));
            continue;
        }
        ZiprailDeviceState_t state;
        if (!lookupIdTable(descriptor.idVendor, descriptor.idProduct, &state)) continue;
        if (in.state != ZIP_RAIL_ANY_STATE && in.state != state) continue;
        const std::string path = getLibusbDevicePath(*device);
        if (!in.nameHintOnly && in.name[0] != 0 && path != in.name) continue;
        deviceDesc_t entry;
        std::memset(&entry, 0, sizeof entry);
        char id[32] = {};
        if (state == ZIP_RAIL_GATE || in.platform == ZIP_RAIL_QRNC3 || in.platform == ZIP_RAIL_QRNC4) {
            if (!libusbDeviceHasInterface(*device, 2)) continue;
            GateDeviceInfo info;
            std::string gateId;
            if (usbGetGateDeviceInfo(*device, &info, &gateId) != 0) continue;
            state = static_cast<ZiprailDeviceState_t>(info.state);
            entry.protocol = static_cast<ZiprailProtocol_t>(info.protocol);
            entry.platform = info.platform == 4 ? ZIP_RAIL_QRNC4 : ZIP_RAIL_QRNC3;
            entry.status = ZIP_RAIL_SUCCESS;
            std::snprintf(id, sizeof id, "%s", gateId.c_str());
        } else {
            const int rc = getLibusbDeviceMxId(state, path, descriptor, *device, id);
            zDebug("getLibusbDeviceMxId returned: %s", usbErrorText(rc));
            if (state == ZIP_RAIL_BOOTED && rc == USB_ERROR_NO_DEVICE) {
                zWarn("Skipping temporarily booted device %s during USB search because it disappeared while reading "
                      "MXID (libusb rc: %d, msg: %s)",
                      path.c_str(), rc, usbErrorText(rc));
                continue;
            }
            entry.status = rc == 0                     ? ZIP_RAIL_SUCCESS
                           : rc == USB_ERROR_BUSY      ? ZIP_RAIL_DEVICE_ALREADY_IN_USE
                           : rc == USB_ERROR_ACCESS    ? ZIP_RAIL_INSUFFICIENT_PERMISSIONS
                                                       : ZIP_RAIL_ERROR;
            if (rc != 0) id[0] = 0;
            entry.protocol = ZIP_RAIL_USB_VSC;
            entry.platform = ZIP_RAIL_MYRIAD_X;
        }
        if (in.mxid[0] != 0 && std::strncmp(in.mxid, id, sizeof in.mxid) != 0) continue;
        if (in.platform != ZIP_RAIL_ANY_PLATFORM && in.platform != entry.platform) continue;
        entry.state = state;
        boundedStrncpy(entry.name, sizeof entry.name, path.c_str(), sizeof entry.name - 1);
        std::memcpy(entry.mxid, id, std::min(sizeof entry.mxid, sizeof id));
        out[found++] = entry;
    }
    *count = found;
    return 0;
}

int usbPlatformBootFirmware(const deviceDesc_t* deviceDesc, const char* firmware, size_t length) {
    if (deviceDesc == nullptr || firmware == nullptr || length > 0xFFFFFFFFu)
        return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    const int rc = usb_boot_device(deviceDesc->name, reinterpret_cast<const uint8_t*>(firmware),
                                   static_cast<unsigned>(length));
    if (rc == 0) zDebug("Boot successful, device address %s", deviceDesc->name);
    return rc;
}

int usbPlatformConnect(ZiprailProtocol_t protocol, const char*, const char* devPath, void** fd) {
    if (devPath == nullptr || fd == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    std::lock_guard<std::mutex> lock(usbMutex);
    using namespace std::chrono;
    const int interfaceNumber = protocol == ZIP_RAIL_USB_EP ? 3 : -1;
    std::shared_ptr<UsbDevice> device;
    const auto start = steady_clock::now();
    while (refLibusbDeviceByNameWithInterface(devPath, interfaceNumber, &device) != 0) {
        if (steady_clock::now() - start >= seconds(5)) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
        // Paced: the bus list is read by the operating system each time.
        std::this_thread::sleep_for(milliseconds(10));
    }
    std::unique_ptr<UsbDeviceHandle> handle;
    uint8_t endpoint = 0;
    uint16_t maxPacket = 0;
    const int rc = usb_open_device(protocol, *device, &endpoint, &maxPacket, &handle);
    if (rc != 0) return mapOpenFailure(rc);
    *fd = reinterpret_cast<void*>(fdKeyCreate(
        std::make_shared<ZiprailTransportHandle>(std::move(handle), protocol == ZIP_RAIL_USB_EP ? 3 : 0)));
    return 0;
}

int usbPlatformRead(ZiprailProtocol_t protocol, void* fd, void* data, int size) {
    auto handle = lookupUsb(fd);
    if (!handle) return -1;
    return usb_read(*handle, static_cast<uint8_t*>(data), size, protocol == ZIP_RAIL_USB_EP ? 0x84 : 0x81);
}

int usbPlatformWrite(ZiprailProtocol_t protocol, void* fd, const void* data, int size) {
    auto handle = lookupUsb(fd);
    if (!handle) return -1;
    return usb_write(*handle, static_cast<const uint8_t*>(data), size, protocol == ZIP_RAIL_USB_EP ? 0x04 : 0x01);
}

int usbPlatformClose(ZiprailProtocol_t, void* fd) {
    std::lock_guard<std::mutex> lock(usbMutex);
    const auto key = reinterpret_cast<uint64_t>(fd);
    std::shared_ptr<ZiprailTransportHandle> handle;
    const int found = fdKeyLookup(key, &handle);
    if (found == kFdKeyClosed) {
        zDebug("link %llx has been closed", static_cast<unsigned long long>(key));
        return -1;
    }
    if (found != 0 || !handle->usb) {
        zFatal("Cannot find USB Handle by key: %llx", static_cast<unsigned long long>(key));
        return -1;
    }
    // Transfers in progress stop at their next slice; the interface is released and the
    // device closed when the last of them lets go of the handle.
    handle->closing = true;
    if (fdKeyDestroy(key) != 0) {
        zFatal("Cannot destroy USB Handle key: %llx", static_cast<unsigned long long>(key));
        return -1;
    }
    return 0;
}

int usbPlatformBootBootloader(const char* name) {
    std::shared_ptr<UsbDevice> device;
    const int found = refLibusbDeviceByNameWithInterface(name, -1, &device);
    if (found != 0) return found;
    std::unique_ptr<UsbDeviceHandle> handle;
    const int rc = device->open(&handle);
    if (rc != 0) return rc == USB_ERROR_ACCESS ? ZIP_RAIL_PLATFORM_INSUFFICIENT_PERMISSIONS : ZIP_RAIL_PLATFORM_ERROR;
    return handle->controlTransfer(0x00, 0xF5, 0x0DA1, 0, nullptr, 0, 1000) != 0 ? ZIP_RAIL_PLATFORM_ERROR : 0;
}

int usbPlatformGateRead(const char* name, void* data, int size, int timeoutMs) {
    return gateTransfer(name, 0x83, static_cast<uint8_t*>(data), size, timeoutMs);
}

int usbPlatformGateWrite(const char* name, const void* data, int size, int timeoutMs) {
    return gateTransfer(name, 0x03, static_cast<uint8_t*>(const_cast<void*>(data)), size, timeoutMs);
}

namespace {
void usbTransportStart() {
    if (usb_initialize() != 0) {
        ziprailSetProtocolReady(ZIP_RAIL_USB_VSC, false);
        ziprailSetProtocolReady(ZIP_RAIL_USB_EP, false);
    }
}

int usbTransportFind(ZiprailProtocol_t protocol, const deviceDesc_t& requirements, deviceDesc_t* out, unsigned size,
                     unsigned* count, int) {
    if (!ziprailProtocolReady(protocol)) return ziprailNotReady(protocol);
    if (out == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    return getUSBDevices(requirements, out, size, count);
}

int usbTransportConnect(ZiprailProtocol_t* protocol, const char* devPathRead, const char* devPathWrite, void** fd) {
    return usbPlatformConnect(*protocol, devPathRead, devPathWrite, fd);
}

int usbTransportRead(ZiprailProtocol_t protocol, void* fd, void* data, uint64_t size) {
    return usbPlatformRead(protocol, fd, data, static_cast<int>(size));
}

int usbTransportWrite(ZiprailProtocol_t protocol, void* fd, const void* data, uint64_t size) {
    return usbPlatformWrite(protocol, fd, data, static_cast<int>(size));
}
}  // namespace

const ZiprailTransportOps ziprailUsbTransport = {
    .start = usbTransportStart,
    .findDevices = usbTransportFind,
    .bootBootloader = usbPlatformBootBootloader,
    .bootFirmware = usbPlatformBootFirmware,
    .connect = usbTransportConnect,
    .close = usbPlatformClose,
    .read = usbTransportRead,
    .write = usbTransportWrite,
};

// The endpoint protocol: the link pipes and the gate's pipes of one interface; never booted
// through the link.
const ZiprailTransportOps ziprailUsbEndpointTransport = {
    .findDevices = usbTransportFind,
    .connect = usbTransportConnect,
    .close = usbPlatformClose,
    .read = usbTransportRead,
    .write = usbTransportWrite,
    .gateRead = usbPlatformGateRead,
    .gateWrite = usbPlatformGateWrite,
};
