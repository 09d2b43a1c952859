// The USB calls the link library's USB transport makes, behind one seam: libusb-1.0 serves
// them in production; the emulator's fake bus serves them in tests. Results are libusb codes.
#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace ziprail {

// The same values as libusb's error codes, so a code means the same on either side of the seam.
enum UsbResult : int {
    USB_SUCCESS = 0,
    USB_ERROR_IO = -1,
    USB_ERROR_INVALID_PARAM = -2,
    USB_ERROR_ACCESS = -3,
    USB_ERROR_NO_DEVICE = -4,
    USB_ERROR_NOT_FOUND = -5,
    USB_ERROR_BUSY = -6,
    USB_ERROR_TIMEOUT = -7,
    USB_ERROR_OVERFLOW = -8,
    USB_ERROR_PIPE = -9,
    USB_ERROR_INTERRUPTED = -10,
    USB_ERROR_NO_MEM = -11,
    USB_ERROR_NOT_SUPPORTED = -12,
    USB_ERROR_OTHER = -99,
};

// libusb_strerror's texts.
TAVK_API const char* usbErrorText(int code);

struct TAVK_API UsbEndpointInfo {
    uint8_t address = 0;     // bit 7 set: IN
    uint8_t attributes = 2;  // transfer type in the low two bits, 2 = bulk
    uint16_t maxPacketSize = 512;
};

// One interface of configuration 0, as its first alternate setting describes it.
struct TAVK_API UsbInterfaceInfo {
    int number = 0;
    std::vector<UsbEndpointInfo> endpoints;
};

struct TAVK_API UsbDeviceDescriptor {
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint8_t iSerialNumber = 0;
};

// An open device; closed when destroyed. A timeout of 0 waits without limit.
class TAVK_API UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;
    virtual int getConfiguration(int* configuration) = 0;
    virtual int setConfiguration(int configuration) = 0;
    virtual int setAutoDetachKernelDriver(bool enable) = 0;
    virtual int claimInterface(int number) = 0;
    virtual int releaseInterface(int number) = 0;
    virtual int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) = 0;
    virtual int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                uint16_t length, unsigned timeoutMs) = 0;
    // Bytes written (without terminator) or a negative code.
    virtual int getStringDescriptorAscii(uint8_t index, unsigned char* data, int length) = 0;
};

// A device on the bus list.
class TAVK_API UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual int getDeviceDescriptor(UsbDeviceDescriptor* out) = 0;
    virtual uint8_t busNumber() = 0;
    // Hub ports from the root outwards: the count, or USB_ERROR_OVERFLOW beyond the capacity.
    virtual int portNumbers(uint8_t* ports, int capacity) = 0;
    virtual int configInterfaces(std::vector<UsbInterfaceInfo>* out) = 0;
    virtual int open(std::unique_ptr<UsbDeviceHandle>* out) = 0;
};

class TAVK_API UsbBackend {
public:
    virtual ~UsbBackend() = default;
    virtual int init() = 0;
    // The devices on all buses, or a negative code when the list cannot be read.
    virtual int deviceList(std::vector<std::shared_ptr<UsbDevice>>* out) = 0;
};

// The libusb-1.0 backend (the default).
TAVK_API std::shared_ptr<UsbBackend> makeLibusbBackend();

// Makes `backend` the one the USB transport uses from now on and starts it; the USB protocols
// are available afterwards exactly when its start returned 0. Returns that start's result.
// Only code calls this (tests hand in the emulator's fake bus); nothing in the environment does.
TAVK_API int ZiprailUseUsbBackend(std::shared_ptr<UsbBackend> backend);

}  // namespace ziprail
