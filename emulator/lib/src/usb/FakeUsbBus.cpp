// A USB bus in memory behind the link library's USB seam. ROM devices run the chip-id program
// and take boot images; booted and gate devices carry a link as a byte pipe (one socketpair per
// open handle) to an emulated device, and a gate device's interface 2 speaks the gate framing.
#include "tavk/emulator/FakeUsbBus.hpp"

#include "BootBlockCheck.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "tavk/serialization/Wire.hpp"

using namespace ziprail;

namespace tavk::emulator {
namespace {

constexpr int kMiB = 1024 * 1024;

// The byte order is fixed whatever the host's is: 0x70200000 is written as 00 00 20 70.
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Cut from a block that createBootBlock() builds, so the checks below follow its bytes without a
// second copy of them here.
std::vector<uint8_t> romPreamble() {
    auto block = createBootBlock({}, 0, 0);
    block.resize(40);
    return block;
}

// The kind decides what a bulk transfer does. A Foreign device can be listed and opened, but its
// transfers fail with USB_ERROR_PIPE.
enum class Kind { Rom, Pipe, Gate, Foreign };

}  // namespace

// Checks the boot block at the front of an image and decodes the board configuration in it.
std::string decodeBootBlock(std::span<const uint8_t> image, std::optional<BoardConfig>* board) {
    const auto preamble = romPreamble();
    // The fixed part takes 59 bytes: 40 of preamble, the command byte, then address (4), word
    // count (2), kind tag (4), checksum (4) and payload size (4). Checking the length first makes
    // the fixed-offset reads below valid.
    if (image.size() < 59 || !std::equal(preamble.begin(), preamble.end(), image.begin()))
        return "image does not start with the ROM preamble";
    if (image[40] != 0x8A) return "no load command after the preamble";
    const uint8_t* p = image.data() + 41;
    if (getLe32(p) != BOARD_CONFIG_LOAD_ADDRESS) return "load address is not the board configuration's";
    const uint32_t words = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8;
    if (getLe32(p + 6) != BOARD_CONFIG_KIND_TAG) return "kind tag is not the board configuration's";
    const uint32_t checksum = getLe32(p + 10);
    const uint32_t size = getLe32(p + 14);
    // The word count covers the tag, checksum and size fields as well as the payload, so 100
    // payload bytes need at least 28 words. The sums are done in 64 bits because a size near the
    // 32-bit limit would wrap and pass.
    if (static_cast<uint64_t>(words) * 4 < 12 + static_cast<uint64_t>(size) || 59 + static_cast<uint64_t>(size) > image.size())
        return "payload size beyond the block";
    const uint8_t* payload = image.data() + 59;
    // A running hash that wraps at 32 bits. A payload of the single byte 1 gives 5381 * 33 + 1 =
    // 177574.
    uint32_t sum = 5381;
    for (uint32_t i = 0; i < size; ++i) sum = sum * 33 + payload[i];
    if (sum != checksum) return "checksum mismatch";
    // Decoding goes into a local, so `board` keeps its old value when any check or the decoding
    // fails.
    BoardConfig decoded;
    try {
        utility::deserialize<SerializationType::LIBNOP_BYTES>(payload, size, decoded);
    } catch (const std::exception& e) {
        return std::string("board configuration does not decode: ") + e.what();
    }
    *board = decoded;
    return "";
}

struct FakeDevice;

// The mutex guards the list and the error code. A booting device calls replace() with its own
// mutex held, so the order is device first, then bus; taking a device's mutex under this one could
// deadlock.
struct FakeUsbBus::Impl {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<FakeDevice>> devices;
    int listError = 0;
    void replace(const std::string& path, std::shared_ptr<FakeDevice> next);
};

// One device on a port, shared by the bus list, list entries and open handles, so it lives on
// after it leaves the list. Identity, interfaces and faults are set before it joins the bus and
// read without a lock; the changing state below is guarded by its mutex.
struct FakeDevice {
    // Weak, since the bus owns its devices and a strong reference back would keep both alive.
    std::weak_ptr<FakeUsbBus::Impl> bus;
    Kind kind = Kind::Foreign;
    std::string path;
    uint8_t busNumber = 1;
    std::vector<uint8_t> ports;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string serial;
    std::vector<UsbInterfaceInfo> interfaces;
    UsbFaults faults;
    // Not owned: the emulated device has to outlive any claim of a link interface.
    EmulatedDevice* target = nullptr;

    std::mutex mutex;
    std::condition_variable gateReady;
    // Set once and never cleared. Opens and new transfers then fail, also on handles opened
    // earlier; whatever comes back on the port is a new object.
    bool gone = false;
    // Counted over all handles of this device, for the faults that depend on the amount or number
    // of writes.
    int64_t outBytes = 0;
    int outTransfers = 0;
    // Requested lengths by endpoint, failed transfers included.
    std::map<uint8_t, std::vector<int>> transfers;

    // ROM
    DeviceProfile profile;
    EmulatedDevice* bootedAs = nullptr;
    UsbRomRecord rom;
    bool inBoot = false;
    std::vector<uint8_t> image;
    // The chip id waiting for the next IN transfer.
    std::vector<uint8_t> pendingIn;

    // Gate interface 2
    UsbGateEndpoint gate;
    // Bytes from the host that do not yet make a whole frame, and below them the replies not yet
    // read.
    std::vector<uint8_t> gateOut;
    std::vector<uint8_t> gateIn;

    // Runs with the device mutex held. A bad image leaves only the error text, and the device goes
    // on as a ROM.
    void finishImage() {
        rom.bootError = decodeBootBlock(image, &rom.board);
        if (!rom.bootError.empty()) return;
        rom.booted = true;
        gone = true;
        // The state is set before the booted device appears on the bus, so a host that finds it
        // there meets a device already in its booted state.
        if (bootedAs != nullptr)
            bootedAs->setState(rom.board && rom.board->nonExclusiveMode ? ZIP_RAIL_BOOTED_NON_EXCLUSIVE : ZIP_RAIL_BOOTED);
        if (auto owner = bus.lock()) {
            // Booting puts a new object on the port rather than changing this one, so handles to
            // the ROM stay tied to a device that is gone. The faults are not copied: they act on
            // the ROM alone.
            auto next = std::make_shared<FakeDevice>();
            next->bus = bus;
            next->kind = Kind::Pipe;
            next->path = path;
            next->busNumber = busNumber;
            next->ports = ports;
            next->vendor = 0x03E7;
            next->product = 0xF63B;
            next->serial = profile.deviceId;
            next->interfaces = {UsbInterfaceInfo{0, {{0x01, 2, 512}, {0x81, 2, 512}}}};
            next->target = bootedAs;
            next->rom = rom;  // the booted device still tells what its ROM saw
            // With nothing to boot into, the ROM stays listed and its record can be read, but
            // opening it fails.
            if (bootedAs != nullptr) owner->replace(path, next);
        }
    }

    int romOut(const uint8_t* data, int length, int* transferred) {
        static const auto preamble = romPreamble();
        // Outside a boot, each transfer is accepted in full. Only two have an effect: the 347-byte
        // program, which prepares the chip id, and a bare 40-byte preamble, which starts a boot.
        if (!inBoot) {
            *transferred = length;
            if (length == 347 && std::equal(preamble.begin(), preamble.end(), data) && data[40] == 0x8A &&
                getLe32(data + 41) == 0x70200000) {
                rom.chipIdReads++;
                pendingIn.clear();
                // Two hex digits make a byte, up to nine bytes, so "14" becomes 0x14. An odd last
                // digit is dropped, and a short id is filled up with zeros.
                for (size_t i = 0; i + 1 < profile.deviceId.size() && pendingIn.size() < 9; i += 2)
                    pendingIn.push_back(static_cast<uint8_t>(std::stoi(profile.deviceId.substr(i, 2), nullptr, 16)));
                pendingIn.resize(9, 0);
            } else if (length == 40 && std::equal(preamble.begin(), preamble.end(), data)) {
                // This preamble is not stored. The image that follows has to begin with its own,
                // or decodeBootBlock() refuses it.
                inBoot = true;
                image.clear();
                rom.imageTransfers.clear();
                rom.zeroLengthPackets = 0;
            }
            return 0;
        }
        rom.imageTransfers.push_back(length);
        if (length == 0) rom.zeroLengthPackets++;
        int take = length;
        bool vanish = false;
        // The device takes bytes up to the limit and vanishes on reaching it.
        if (faults.noDeviceAfterBytes >= 0 &&
            static_cast<int64_t>(image.size()) + length >= faults.noDeviceAfterBytes) {
            // With a limit of 1000 and 900 bytes stored, a transfer of 200 is cut to 100.
            take = static_cast<int>(faults.noDeviceAfterBytes - static_cast<int64_t>(image.size()));
            vanish = true;
        }
        image.insert(image.end(), data, data + take);
        *transferred = take;
        // The bytes taken so far are still tried: the checks need only the front of the image, so
        // the booted device may appear on the port although the host is told that the device is
        // gone.
        if (vanish) {
            gone = true;
            finishImage();
            gone = true;
            return USB_ERROR_NO_DEVICE;
        }
        // A transfer below 1 MiB ends the image. An image of 2.5 MiB ends with its third transfer,
        // while one of exactly 2 MiB needs a zero-length transfer after the second.
        if (length < kMiB) {
            inBoot = false;
            finishImage();
        }
        return 0;
    }

    // Takes every whole frame out of gateOut, since a transfer may carry several frames or part of
    // one. It runs with the device mutex held, so the exchange callbacks must not call back into
    // this device through the bus.
    void gateFrames() {
        while (gateOut.size() >= 8) {
            const int32_t command = static_cast<int32_t>(getLe32(gateOut.data()));
            const uint32_t length = getLe32(gateOut.data() + 4);
            // The rest of the frame has not come yet; the bytes stay for the next OUT transfer.
            if (gateOut.size() < 8 + static_cast<size_t>(length)) return;
            std::vector<uint8_t> payload(gateOut.begin() + 8, gateOut.begin() + 8 + length);
            gateOut.erase(gateOut.begin(), gateOut.begin() + 8 + length);
            std::vector<uint8_t> reply;
            // Answered here even when a callback is set. The body is the id with its closing zero
            // and three 32-bit values, so an id of 10 characters gives 23 bytes, or 31 with status
            // and size.
            if (command == 12) {
                std::vector<uint8_t> body(gate.id.begin(), gate.id.end());
                body.push_back(0);
                putLe32(body, gate.state);
                putLe32(body, gate.protocol);
                putLe32(body, gate.platformCode);
                putLe32(reply, 0);
                putLe32(reply, static_cast<uint32_t>(body.size()));
                reply.insert(reply.end(), body.begin(), body.end());
            } else if (gate.rawExchange) {
                // These bytes go out as they are, with no status or size added, so the callback
                // has to supply the whole reply.
                reply = gate.rawExchange(command, payload);
            } else {
                // With no callback at all the reply is status 1 and an empty body.
                auto [status, body] = gate.exchange ? gate.exchange(command, payload)
                                                    : std::pair<int32_t, std::vector<uint8_t>>{1, {}};
                putLe32(reply, static_cast<uint32_t>(status));
                putLe32(reply, static_cast<uint32_t>(body.size()));
                reply.insert(reply.end(), body.begin(), body.end());
            }
            // Replies form one byte stream, so a read may return part of one or several together.
            gateIn.insert(gateIn.end(), reply.begin(), reply.end());
            gateReady.notify_all();
        }
    }
};

void FakeUsbBus::Impl::replace(const std::string& path, std::shared_ptr<FakeDevice> next) {
    // The entry keeps its place in the list. If the port was removed in the meantime, nothing is
    // put back.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& device : devices)
        if (device->path == path) device = next;
}

namespace {

// A timeout of 0 means no limit, as in libusb, whereas poll() takes 0 as "do not wait" and needs
// -1. An interrupted wait starts again with the full timeout. The result is 0 on timeout and
// negative on error.
int pollFor(int fd, short events, unsigned timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, timeoutMs == 0 ? -1 : static_cast<int>(timeoutMs));
        if (rc < 0 && errno == EINTR) continue;
        return rc;
    }
}

// Owns one end of the stream to the emulated device. Only destroying the handle closes it, which
// the other end sees as the end of the stream; releasing the interface leaves it open.
class FakeHandle final : public UsbDeviceHandle {
public:
    explicit FakeHandle(std::shared_ptr<FakeDevice> d) : device(std::move(d)) {}
    ~FakeHandle() override {
        if (pipe >= 0) ::close(pipe);
    }
    int getConfiguration(int* configuration) override {
        *configuration = config;
        return 0;
    }
    int setConfiguration(int configuration) override {
        config = configuration;
        return 0;
    }
    int setAutoDetachKernelDriver(bool) override { return 0; }
    // The first claim of a link interface creates the stream, and later claims on the same handle
    // reuse it. On a gate device only interface 3 does so; claiming interface 0 succeeds without a
    // stream.
    int claimInterface(int number) override {
        bool known = false;
        for (const auto& interface : device->interfaces) known = known || interface.number == number;
        if (!known) return USB_ERROR_NOT_FOUND;
        const bool linkInterface = (device->kind == Kind::Pipe && (number == 0 || number == 3)) ||
                                   (device->kind == Kind::Gate && number == 3);
        if (linkInterface && pipe < 0 && device->target != nullptr) {
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return USB_ERROR_OTHER;
            // On failure only this end is closed, as the other has been handed to attachStream().
            if (device->target->attachStream(ends[1]) < 0) {
                ::close(ends[0]);
                return USB_ERROR_IO;
            }
            pipe = ends[0];
        }
        return 0;
    }
    int releaseInterface(int) override { return 0; }

    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) override {
        *transferred = 0;
        {
            // The length is recorded before the check, so attempts on a vanished device show up in
            // transfers() too. The lock is dropped before the switch, so a pipe read that waits
            // does not hold up a write from another thread.
            std::lock_guard<std::mutex> lock(device->mutex);
            device->transfers[endpoint].push_back(length);
            if (device->gone) return USB_ERROR_NO_DEVICE;
        }
        // The top bit of an endpoint address marks the direction: 0x81 is IN, 0x01 is OUT.
        const bool out = (endpoint & 0x80) == 0;
        switch (device->kind) {
            case Kind::Rom: {
                std::lock_guard<std::mutex> lock(device->mutex);
                if (out) return device->romOut(data, length, transferred);
                // A ROM read does not wait: with no chip id ready it times out at once, whatever
                // timeoutMs says.
                if (device->pendingIn.empty()) return USB_ERROR_TIMEOUT;
                const int n = std::min<int>(length, static_cast<int>(device->pendingIn.size()));
                std::memcpy(data, device->pendingIn.data(), static_cast<size_t>(n));
                // The id is given out once; a read shorter than the id loses the rest.
                device->pendingIn.clear();
                *transferred = n;
                return 0;
            }
            case Kind::Gate:
                // Only the endpoints of interface 2 speak frames; the others carry the link like a
                // pipe device.
                if (endpoint == 0x03 || endpoint == 0x83) return gateTransfer(out, data, length, transferred, timeoutMs);
                [[fallthrough]];
            case Kind::Pipe:
                return out ? pipeOut(data, length, transferred, timeoutMs) : pipeIn(data, length, transferred, timeoutMs);
            default:
                return USB_ERROR_PIPE;
        }
    }
    int controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t, unsigned) override { return 0; }
    // The string index is ignored. A buffer of 5 takes four characters and the closing zero, and 4
    // is returned; `length` must be at least 1.
    int getStringDescriptorAscii(uint8_t, unsigned char* data, int length) override {
        if (device->serial.empty()) return USB_ERROR_PIPE;
        const int n = std::min<int>(length - 1, static_cast<int>(device->serial.size()));
        std::memcpy(data, device->serial.data(), static_cast<size_t>(n));
        data[n] = 0;
        return n;
    }

private:
    int gateTransfer(bool out, uint8_t* data, int length, int* transferred, unsigned timeoutMs) {
        std::unique_lock<std::mutex> lock(device->mutex);
        if (out) {
            device->gateOut.insert(device->gateOut.end(), data, data + length);
            *transferred = length;
            // Frames are answered within the OUT transfer, so the reply is ready to read when it
            // returns.
            device->gateFrames();
            return 0;
        }
        // Waiting releases the device mutex, which lets another thread's OUT transfer bring the
        // reply.
        const auto ready = [&] { return !device->gateIn.empty(); };
        if (timeoutMs == 0)
            device->gateReady.wait(lock, ready);
        else if (!device->gateReady.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return USB_ERROR_TIMEOUT;
        const int n = std::min<int>(length, static_cast<int>(device->gateIn.size()));
        std::memcpy(data, device->gateIn.data(), static_cast<size_t>(n));
        device->gateIn.erase(device->gateIn.begin(), device->gateIn.begin() + n);
        *transferred = n;
        return 0;
    }

    int pipeOut(const uint8_t* data, int length, int* transferred, unsigned timeoutMs) {
        if (pipe < 0) return USB_ERROR_IO;
        int want = length;
        bool vanish = false;
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            device->outTransfers++;
            // With shortWriteEvery = 3, every third write loses its last byte: 512 becomes 511 and
            // still returns 0, so the caller has to look at `transferred`. One-byte writes are
            // left whole so that a short write still makes progress.
            if (device->faults.shortWriteEvery > 0 && length > 1 &&
                device->outTransfers % device->faults.shortWriteEvery == 0)
                want = length - 1;
            // Unlike the ROM, a pipe device survives reaching the limit exactly and vanishes on
            // the write that would pass it. With a limit of 1000 and 900 bytes sent, a write of
            // 200 delivers 100.
            if (device->faults.noDeviceAfterBytes >= 0 && device->outBytes + want > device->faults.noDeviceAfterBytes) {
                want = static_cast<int>(device->faults.noDeviceAfterBytes - device->outBytes);
                vanish = true;
            }
        }
        int done = 0;
        while (done < want) {
            // The timeout applies to each wait for space, not to the whole transfer.
            if (pollFor(pipe, POLLOUT, timeoutMs) <= 0) break;
            // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end
            // the process. MSG_DONTWAIT keeps the send from blocking past the timeout.
            const ssize_t n = ::send(pipe, data + done, static_cast<size_t>(want - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                *transferred = done;
                return USB_ERROR_NO_DEVICE;
            }
            done += static_cast<int>(n);
        }
        *transferred = done;
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            device->outBytes += done;
            if (vanish) device->gone = true;
        }
        // Shutting down both directions also wakes a read waiting on this handle, which then
        // reports the device as gone.
        if (vanish) {
            ::shutdown(pipe, SHUT_RDWR);
            return USB_ERROR_NO_DEVICE;
        }
        return done < want ? USB_ERROR_TIMEOUT : 0;
    }

    int pipeIn(uint8_t* data, int length, int* transferred, unsigned timeoutMs) {
        if (pipe < 0) return USB_ERROR_IO;
        // Refused before any byte is taken, so a retry with a smaller buffer loses nothing.
        if (device->faults.readNoMemAbove >= 0 && length > device->faults.readNoMemAbove) return USB_ERROR_NO_MEM;
        const int ready = pollFor(pipe, POLLIN, timeoutMs);
        if (ready == 0) return USB_ERROR_TIMEOUT;
        // Returns whatever has arrived, up to `length`; the stream keeps no transfer boundaries.
        const ssize_t n = ::recv(pipe, data, static_cast<size_t>(length), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return USB_ERROR_TIMEOUT;
        // Zero bytes mean that the other end has closed.
        if (n <= 0) return USB_ERROR_NO_DEVICE;
        *transferred = static_cast<int>(n);
        return 0;
    }

    std::shared_ptr<FakeDevice> device;
    int config = 1;
    int pipe = -1;
};

// An entry refers to the device object and not to the port: after a boot or a restart, an old
// entry still points at the device that left, and opening it fails. The host has to list again.
class FakeDeviceEntry final : public UsbDevice {
public:
    explicit FakeDeviceEntry(std::shared_ptr<FakeDevice> d) : device(std::move(d)) {}
    int getDeviceDescriptor(UsbDeviceDescriptor* out) override {
        out->idVendor = device->vendor;
        out->idProduct = device->product;
        // Zero tells the host that there is no serial string; the value 3 only has to be non-zero
        // here.
        out->iSerialNumber = device->serial.empty() ? 0 : 3;
        return 0;
    }
    uint8_t busNumber() override { return device->busNumber; }
    int portNumbers(uint8_t* ports, int capacity) override {
        if (static_cast<int>(device->ports.size()) > capacity) return USB_ERROR_OVERFLOW;
        std::copy(device->ports.begin(), device->ports.end(), ports);
        return static_cast<int>(device->ports.size());
    }
    int configInterfaces(std::vector<UsbInterfaceInfo>* out) override {
        *out = device->interfaces;
        return 0;
    }
    int open(std::unique_ptr<UsbDeviceHandle>* out) override {
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            if (device->gone) return USB_ERROR_NO_DEVICE;
        }
        if (device->faults.openError != 0) return device->faults.openError;
        *out = std::make_unique<FakeHandle>(device);
        return 0;
    }

private:
    std::shared_ptr<FakeDevice> device;
};

// Reads the port path as bus number, then ports: "2.1.4" is bus 2 with ports 1 and 4. Empty parts
// are skipped, and a part that does not start with a number makes std::stoi throw. The text itself
// stays the key for lookups.
std::shared_ptr<FakeDevice> makeDevice(const std::weak_ptr<FakeUsbBus::Impl>& bus, const std::string& portPath,
                                       Kind kind, uint16_t vendor, uint16_t product) {
    auto device = std::make_shared<FakeDevice>();
    device->bus = bus;
    device->kind = kind;
    device->path = portPath;
    device->vendor = vendor;
    device->product = product;
    size_t start = 0;
    bool first = true;
    while (start <= portPath.size()) {
        const size_t dot = portPath.find('.', start);
        const std::string part = portPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!part.empty()) {
            const int value = std::stoi(part);
            if (first)
                device->busNumber = static_cast<uint8_t>(value);
            else
                device->ports.push_back(static_cast<uint8_t>(value));
        }
        first = false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return device;
}

}  // namespace

FakeUsbBus::FakeUsbBus() : impl(std::make_shared<Impl>()) {}
FakeUsbBus::~FakeUsbBus() = default;

int FakeUsbBus::init() {
    return 0;
}

int FakeUsbBus::deviceList(std::vector<std::shared_ptr<UsbDevice>>* out) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->listError != 0) return impl->listError;
    out->clear();
    // Devices that are gone but not removed or replaced are listed too. On a list error `out`
    // keeps its old content.
    for (auto& device : impl->devices) out->push_back(std::make_shared<FakeDeviceEntry>(device));
    return static_cast<int>(out->size());
}

namespace {
std::shared_ptr<FakeDevice> makeRom(const std::weak_ptr<FakeUsbBus::Impl>& bus, const std::string& portPath,
                                    const DeviceProfile& profile, EmulatedDevice* bootedAs, const UsbFaults& faults) {
    // No serial is set, so a host learns the id of a ROM only through the chip-id program.
    auto device = makeDevice(bus, portPath, Kind::Rom, 0x03E7, 0x2485);
    device->profile = profile;
    device->bootedAs = bootedAs;
    device->faults = faults;
    device->interfaces = {UsbInterfaceInfo{0, {{0x01, 2, 512}, {0x81, 2, 512}}}};
    return device;
}
}  // namespace

void FakeUsbBus::addRom(const std::string& portPath, const DeviceProfile& profile, EmulatedDevice* bootedAs,
                        UsbFaults faults) {
    auto device = makeRom(impl, portPath, profile, bootedAs, faults);
    if (bootedAs != nullptr) {
        // A firmware crash restarts the chip: the booted device leaves the port and the ROM is back.
        std::weak_ptr<Impl> bus = impl;
        // The listener captures copies and a weak reference, so it may outlive the bus. It acts
        // only while the port holds the device booted from this ROM.
        bootedAs->addRebootListener([bus, portPath, profile, bootedAs, faults] {
            auto owner = bus.lock();
            if (!owner) return;
            std::shared_ptr<FakeDevice> booted;
            {
                // The bus lock ends with this block, before the device is locked, to keep the lock
                // order.
                std::lock_guard<std::mutex> lock(owner->mutex);
                for (auto& d : owner->devices)
                    if (d->path == portPath && d->kind == Kind::Pipe && d->target == bootedAs) booted = d;
            }
            if (!booted) return;
            {
                std::lock_guard<std::mutex> lock(booted->mutex);
                booted->gone = true;
            }
            // The new ROM starts with an empty record and the same faults, so a byte limit applies
            // again to the next boot.
            owner->replace(portPath, makeRom(bus, portPath, profile, bootedAs, faults));
        });
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->devices.push_back(device);
}

namespace {
std::shared_ptr<FakeDevice> findDevice(FakeUsbBus::Impl& bus, const std::string& portPath) {
    // The bus lock ends on return; the shared pointer keeps the device alive for the caller even
    // if it is replaced right after.
    std::lock_guard<std::mutex> lock(bus.mutex);
    for (auto& device : bus.devices)
        if (device->path == portPath) return device;
    return nullptr;
}
}  // namespace

UsbRomRecord FakeUsbBus::romRecord(const std::string& portPath) const {
    // The bus lock is not held while a device is locked: a booting ROM replaces itself on the bus.
    auto device = findDevice(*impl, portPath);
    // An unknown port gives a default record. After a boot the record comes from the booted
    // device, which received a copy.
    if (!device) return {};
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    return device->rom;
}

void FakeUsbBus::addPipeDevice(const std::string& portPath, uint16_t vendor, uint16_t product, EmulatedDevice& target,
                               const std::string& serial, UsbFaults faults) {
    auto device = makeDevice(impl, portPath, Kind::Pipe, vendor, product);
    // Only the address is kept, so `target` has to outlive its use through the bus.
    device->target = &target;
    device->serial = serial;
    device->faults = faults;
    device->interfaces = {UsbInterfaceInfo{0, {{0x01, 2, 512}, {0x81, 2, 512}}},
                          UsbInterfaceInfo{3, {{0x04, 2, 512}, {0x84, 2, 512}}}};
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->devices.push_back(device);
}

void FakeUsbBus::addGateDevice(const std::string& portPath, EmulatedDevice& target, UsbGateEndpoint gate,
                               UsbFaults faults) {
    auto device = makeDevice(impl, portPath, Kind::Gate, 0x05C6, 0x901D);
    device->target = &target;
    device->gate = std::move(gate);
    // Read from the device's own copy, as `gate` has just been moved from.
    device->serial = device->gate.id;
    device->faults = faults;
    device->interfaces = {UsbInterfaceInfo{0, {{0x01, 2, 512}, {0x81, 2, 512}}},
                          UsbInterfaceInfo{2, {{0x03, 2, 512}, {0x83, 2, 512}}},
                          UsbInterfaceInfo{3, {{0x04, 2, 512}, {0x84, 2, 512}}}};
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->devices.push_back(device);
}

void FakeUsbBus::addForeignDevice(const std::string& portPath, uint16_t vendor, uint16_t product) {
    auto device = makeDevice(impl, portPath, Kind::Foreign, vendor, product);
    device->interfaces = {UsbInterfaceInfo{0, {}}};
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->devices.push_back(device);
}

// Takes the device off the list only. Handles already open keep working, and an unknown port is
// ignored.
void FakeUsbBus::remove(const std::string& portPath) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->devices.erase(std::remove_if(impl->devices.begin(), impl->devices.end(),
                                       [&](const auto& d) { return d->path == portPath; }),
                        impl->devices.end());
}

// The error stays for each later listing until it is set back to 0.
void FakeUsbBus::setListError(int code) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->listError = code;
}

std::vector<int> FakeUsbBus::transfers(const std::string& portPath, uint8_t endpoint) const {
    auto device = findDevice(*impl, portPath);
    if (!device) return {};
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    // An endpoint that was never used gives an empty list; the lookup adds an entry for it, which
    // the lock also covers. A booted device counts afresh, without the transfers of its ROM.
    return device->transfers[endpoint];
}

}  // namespace tavk::emulator
