#pragma once
// One fake USB bus per test process, handed to the link library in place of libusb. Each test
// uses port paths of its own, so tests do not see each other's devices.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tavk/emulator/FakeUsbBus.hpp"
#include "tavk/link/Ziprail.h"

namespace usbtest {

inline tavk::emulator::FakeUsbBus& bus() {
    static std::shared_ptr<tavk::emulator::FakeUsbBus> fake = [] {
        static ZiprailGlobalHandler_t handler{};
        auto made = std::make_shared<tavk::emulator::FakeUsbBus>();
        ziprail::ZiprailUseUsbBackend(made);
        ZiprailInitialize(&handler);
        ZiprailSetGlobalLogLevel(4);
        return made;
    }();
    return *fake;
}

inline deviceDesc_t usbTemplate(ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE, const std::string& name = "",
                                bool hintOnly = false, ZiprailPlatform_t platform = ZIP_RAIL_ANY_PLATFORM) {
    deviceDesc_t wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.protocol = ZIP_RAIL_USB_VSC;
    wanted.state = state;
    wanted.platform = platform;
    wanted.nameHintOnly = hintOnly;
    std::snprintf(wanted.name, sizeof wanted.name, "%s", name.c_str());
    return wanted;
}

inline std::vector<deviceDesc_t> search(const deviceDesc_t& wanted, unsigned capacity = 32, int* rc = nullptr) {
    std::vector<deviceDesc_t> found(capacity == 0 ? 1 : capacity);
    unsigned count = 0;
    const int result = ZiprailFindAllSuitableDevices(wanted, found.data(), capacity, &count, 0);
    if (rc) *rc = result;
    found.resize(count);
    return found;
}

}  // namespace usbtest
