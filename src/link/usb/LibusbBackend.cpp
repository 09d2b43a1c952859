// The USB seam served by libusb-1.0: one context for the process, never released.
// libusb's header uses zero-size arrays, which pedantic C++ warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libusb.h>
#pragma GCC diagnostic pop

#include "tavk/link/ZiprailUsbBackend.hpp"

namespace ziprail {
namespace {

class LibusbHandle final : public UsbDeviceHandle {
public:
    explicit LibusbHandle(libusb_device_handle* h) : handle(h) {}
    ~LibusbHandle() override { libusb_close(handle); }
    int getConfiguration(int* configuration) override { return libusb_get_configuration(handle, configuration); }
    int setConfiguration(int configuration) override { return libusb_set_configuration(handle, configuration); }
    int setAutoDetachKernelDriver(bool enable) override {
        return libusb_set_auto_detach_kernel_driver(handle, enable ? 1 : 0);
    }
    int claimInterface(int number) override { return libusb_claim_interface(handle, number); }
    int releaseInterface(int number) override { return libusb_release_interface(handle, number); }
    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeoutMs) override {
        return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeoutMs);
    }
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, unsigned timeoutMs) override {
        const int rc = libusb_control_transfer(handle, requestType, request, value, index, data, length, timeoutMs);
        return rc < 0 ? rc : 0;
    }
    int getStringDescriptorAscii(uint8_t index, unsigned char* data, int length) override {
        return libusb_get_string_descriptor_ascii(handle, index, data, length);
    }

private:
    libusb_device_handle* handle;
};

class LibusbDevice final : public UsbDevice {
public:
    explicit LibusbDevice(libusb_device* d) : device(libusb_ref_device(d)) {}
    ~LibusbDevice() override { libusb_unref_device(device); }
    int getDeviceDescriptor(UsbDeviceDescriptor* out) override {
        libusb_device_descriptor descriptor{};
        const int rc = libusb_get_device_descriptor(device, &descriptor);
        if (rc != 0) return rc;
        out->idVendor = descriptor.idVendor;
        out->idProduct = descriptor.idProduct;
        out->iSerialNumber = descriptor.iSerialNumber;
        return 0;
    }
    uint8_t busNumber() override { return libusb_get_bus_number(device); }
    int portNumbers(uint8_t* ports, int capacity) override { return libusb_get_port_numbers(device, ports, capacity); }
    int configInterfaces(std::vector<UsbInterfaceInfo>* out) override {
        libusb_config_descriptor* config = nullptr;
        const int rc = libusb_get_config_descriptor(device, 0, &config);
        if (rc != 0) return rc;
        out->clear();
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& interface = config->interface[i];
            if (interface.num_altsetting < 1) continue;
            const libusb_interface_descriptor& setting = interface.altsetting[0];
            UsbInterfaceInfo info;
            info.number = setting.bInterfaceNumber;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                info.endpoints.push_back({endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
            }
            out->push_back(std::move(info));
        }
        libusb_free_config_descriptor(config);
        return 0;
    }
    int open(std::unique_ptr<UsbDeviceHandle>* out) override {
        libusb_device_handle* handle = nullptr;
        const int rc = libusb_open(device, &handle);
        if (rc != 0) return rc;
        *out = std::make_unique<LibusbHandle>(handle);
        return 0;
    }

private:
    libusb_device* device;
};

class LibusbBackend final : public UsbBackend {
public:
    int init() override {
        if (context != nullptr) return 0;
        // No options: a JavaVM pointer from the environment is an Android matter and never
        // reaches libusb here.
        return libusb_init(&context);
    }
    int deviceList(std::vector<std::shared_ptr<UsbDevice>>* out) override {
        if (context == nullptr) return LIBUSB_ERROR_OTHER;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0) return static_cast<int>(count);
        out->clear();
        for (ssize_t i = 0; i < count; ++i) out->push_back(std::make_shared<LibusbDevice>(list[i]));
        libusb_free_device_list(list, 1);
        return static_cast<int>(count);
    }

private:
    libusb_context* context = nullptr;
};

}  // namespace

std::shared_ptr<UsbBackend> makeLibusbBackend() {
    return std::make_shared<LibusbBackend>();
}

const char* usbErrorText(int code) {
    return libusb_strerror(code);
}

}  // namespace ziprail
