// The USB calls the link library's USB transport makes, behind one seam: libusb-1.0 serves
// them in production; the emulator's fake bus serves them in tests. Results are libusb codes.
#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace ziprail {

/// The same values as libusb's error codes, so a code means the same on either side of the seam.
enum UsbResult : int {
    USB_SUCCESS = 0,                ///< success
    USB_ERROR_IO = -1,              ///< input/output error
    USB_ERROR_INVALID_PARAM = -2,   ///< invalid parameter
    USB_ERROR_ACCESS = -3,          ///< access denied (permissions)
    USB_ERROR_NO_DEVICE = -4,       ///< no such device (it may have been unplugged)
    USB_ERROR_NOT_FOUND = -5,       ///< entity not found
    USB_ERROR_BUSY = -6,            ///< resource busy
    USB_ERROR_TIMEOUT = -7,         ///< operation timed out
    USB_ERROR_OVERFLOW = -8,        ///< overflow: more data than the buffer holds
    USB_ERROR_PIPE = -9,            ///< pipe error (endpoint stalled)
    USB_ERROR_INTERRUPTED = -10,    ///< system call interrupted
    USB_ERROR_NO_MEM = -11,         ///< insufficient memory
    USB_ERROR_NOT_SUPPORTED = -12,  ///< operation not supported
    USB_ERROR_OTHER = -99,          ///< other error
};

/// libusb_strerror's text of a code.
TAVK_API const char* usbErrorText(int code);

/// One endpoint of an interface.
struct TAVK_API UsbEndpointInfo {
    uint8_t address = 0;           ///< bit 7 set: IN (device to host)
    uint8_t attributes = 2;        ///< transfer type in the low two bits, 2 = bulk
    uint16_t maxPacketSize = 512;  ///< bytes
};

/// One interface of configuration 0, as its first alternate setting describes it.
struct TAVK_API UsbInterfaceInfo {
    int number = 0;                          ///< the interface number
    std::vector<UsbEndpointInfo> endpoints;  ///< its endpoints
};

/// The parts of a USB device descriptor the transport reads.
struct TAVK_API UsbDeviceDescriptor {
    uint16_t idVendor = 0;      ///< vendor id
    uint16_t idProduct = 0;     ///< product id (tells the device's state)
    uint8_t iSerialNumber = 0;  ///< index of the serial-number string, 0 for none
};

/// An open device; closed when destroyed. A timeout of 0 waits without limit. Every call
/// returns a UsbResult code.
class TAVK_API UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;
    /// The active configuration's number.
    virtual int getConfiguration(int* configuration) = 0;
    /// Selects a configuration.
    virtual int setConfiguration(int configuration) = 0;
    /// Lets claimInterface detach a kernel driver bound to the interface.
    virtual int setAutoDetachKernelDriver(bool enable) = 0;
    /// Takes an interface for this process.
    virtual int claimInterface(int number) = 0;
    /// Gives a claimed interface back.
    virtual int releaseInterface(int number) = 0;
    /// Moves up to `length` bytes over a bulk endpoint; `transferred` gets the count moved.
    virtual int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) = 0;
    /// A control request on endpoint 0; returns the bytes moved or a negative code.
    virtual int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                uint16_t length, unsigned timeoutMs) = 0;
    /// The string descriptor `index` as ASCII: bytes written (without terminator) or a negative code.
    virtual int getStringDescriptorAscii(uint8_t index, unsigned char* data, int length) = 0;
};

/// A device on the bus list.
class TAVK_API UsbDevice {
public:
    virtual ~UsbDevice() = default;
    /// Reads the device descriptor.
    virtual int getDeviceDescriptor(UsbDeviceDescriptor* out) = 0;
    /// The bus the device is on.
    virtual uint8_t busNumber() = 0;
    /// Hub ports from the root outwards: the count, or USB_ERROR_OVERFLOW beyond the capacity.
    virtual int portNumbers(uint8_t* ports, int capacity) = 0;
    /// The interfaces of configuration 0.
    virtual int configInterfaces(std::vector<UsbInterfaceInfo>* out) = 0;
    /// Opens the device.
    virtual int open(std::unique_ptr<UsbDeviceHandle>* out) = 0;
};

/// Where the USB transport's devices come from.
class TAVK_API UsbBackend {
public:
    virtual ~UsbBackend() = default;
    /// Starts the back end; 0 on success.
    virtual int init() = 0;
    /// The devices on all buses, or a negative code when the list cannot be read.
    virtual int deviceList(std::vector<std::shared_ptr<UsbDevice>>* out) = 0;
};

/// The libusb-1.0 backend (the default).
TAVK_API std::shared_ptr<UsbBackend> makeLibusbBackend();

/// Makes `backend` the one the USB transport uses from now on and starts it; the USB protocols
/// are available afterwards exactly when its start returned 0. Returns that start's result.
/// Only code calls this (tests hand in the emulator's fake bus); nothing in the environment does.
TAVK_API int ZiprailUseUsbBackend(std::shared_ptr<UsbBackend> backend);

}  // namespace ziprail
