#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/device/BoardConfig.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/ZiprailUsbBackend.hpp"

namespace tavk::emulator {

// Faults a fake USB device injects (libusb codes).
struct UsbFaults {
    int openError = 0;                  // every open fails with this code (BUSY, ACCESS, ...)
    int readNoMemAbove = -1;            // reads asking for more bytes than this fail with NO_MEM (-1: never)
    int64_t noDeviceAfterBytes = -1;    // OUT bytes taken before the device vanishes (-1: never)
    int shortWriteEvery = 0;            // every n-th bulk OUT transfer moves one byte less (0: never)
};

// What the ROM of an unbooted device saw.
struct UsbRomRecord {
    int chipIdReads = 0;
    std::vector<int> imageTransfers;  // sizes of the bulk transfers of the image, zero-length packets included
    int zeroLengthPackets = 0;
    bool booted = false;
    std::string bootError;              // why the image was refused; empty when it was not
    std::optional<BoardConfig> board;   // the board configuration decoded from the boot block
};

// The gate device's answer to the device-information request and its gate exchanges: given the
// command and payload of one request, the status and payload of the reply.
struct UsbGateEndpoint {
    std::string id;
    uint32_t state = ZIP_RAIL_GATE;
    uint32_t protocol = ZIP_RAIL_USB_EP;
    uint32_t platformCode = 4;
    std::function<std::pair<int32_t, std::vector<uint8_t>>(int32_t command, const std::vector<uint8_t>& payload)>
        exchange;
    // When set, gives the whole reply (header included) instead: for replies no gate should send.
    std::function<std::vector<uint8_t>(int32_t command, const std::vector<uint8_t>& payload)> rawExchange;
};

// A USB bus for tests behind the link library's USB seam: devices by port path ("1.3.2"), each
// with a vendor/product pair. Hand it to ziprail::ZiprailUseUsbBackend.
class FakeUsbBus : public ziprail::UsbBackend {
public:
    FakeUsbBus();
    ~FakeUsbBus() override;

    int init() override;
    int deviceList(std::vector<std::shared_ptr<ziprail::UsbDevice>>* out) override;

    // An unbooted chip (03E7:2485): answers the chip-id program with the profile's 9-byte id,
    // takes a boot image and, when its boot block checks out, comes back at the same port path
    // as a booted device (03E7:F63B) whose link `bootedAs` serves.
    void addRom(const std::string& portPath, const DeviceProfile& profile, EmulatedDevice* bootedAs,
                UsbFaults faults = {});
    UsbRomRecord romRecord(const std::string& portPath) const;

    // A device whose bulk endpoints (interface 0: 0x01/0x81, interface 3: 0x04/0x84) are the byte
    // pipe of a link to `device`; the serial number is its chip id.
    void addPipeDevice(const std::string& portPath, uint16_t vendor, uint16_t product, EmulatedDevice& device,
                       const std::string& serial, UsbFaults faults = {});
    // A gate device (05C6:901D) with interfaces 0, 2 and 3; interface 2 (0x03/0x83) speaks the
    // gate's framing, interface 3 is the link pipe to `device`.
    void addGateDevice(const std::string& portPath, EmulatedDevice& device, UsbGateEndpoint gate,
                       UsbFaults faults = {});
    // A device with any vendor/product pair and nothing behind it.
    void addForeignDevice(const std::string& portPath, uint16_t vendor, uint16_t product);
    void remove(const std::string& portPath);
    // Makes the bus list unreadable (the enumeration then fails).
    void setListError(int code);

    // Sizes of the bulk transfers asked of a device, per endpoint, in order.
    std::vector<int> transfers(const std::string& portPath, uint8_t endpoint) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl;
};

}  // namespace tavk::emulator
