/*
 * Gives link tests a host link connected over TCP/IP to an emulated device, with the link ids of
 * both ends. SetUp initializes the library, creates the device, then connects; TearDown resets the
 * host link while the device still exists, then destroys it.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"

namespace linktest {

inline void initializeLinkLibrary() {
    static ZiprailGlobalHandler_t handler{};
    ASSERT_EQ(ZiprailInitialize(&handler), ZIP_RAIL_SUCCESS);
    ZiprailSetGlobalLogLevel(4);  // what library start-up sets without ZIPRAIL_LEVEL
}

inline bool linkPresent(int linkId) {
    ZiprailProfiling_t prof;
    return ZiprailGetProfilingData(static_cast<linkId_t>(linkId), &prof) == ZIP_RAIL_SUCCESS;
}

// Checks the condition before the clock, so even a zero timeout tests it once; a condition that
// blocks can overrun the deadline.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One emulated device and one host link to it.
class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        initializeLinkLibrary();
        device = std::make_unique<tavk::emulator::EmulatedDevice>();
        ZiprailHandler_t handler{};
        handler.devicePath = device->address().c_str();
        handler.protocol = ZIP_RAIL_TCP_IP;
        ASSERT_EQ(ZiprailConnect(&handler), ZIP_RAIL_SUCCESS);
        hostLink = handler.linkId;
        deviceLink = device->waitForLink(5000);
        // Zero counts as a valid link id; only a negative one fails the set-up.
        ASSERT_GE(deviceLink, 0);
    }

    void TearDown() override {
        // The test may have ended the link itself, for instance through the device's dropLinks, so
        // the reset is sent only while profiling still finds it.
        if (linkPresent(hostLink)) ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 1000);
        device.reset();
    }

    std::unique_ptr<tavk::emulator::EmulatedDevice> device;
    int hostLink = -1;
    int deviceLink = -1;
};

}  // namespace linktest
