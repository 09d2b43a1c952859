// A program may keep its emulated device in a static that exit destroys, with a link still up:
// the device's last link clean-up then runs among the destructors of exit.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "link/LinkFixture.hpp"
#include "support/ChildProcess.hpp"
#include "support/SanitizerSlowdown.hpp"

namespace {

// Made when the program loads, so exit destroys it after everything made later (the emulator's
// own statics included).
std::unique_ptr<tavk::emulator::EmulatedDevice> deviceKeptUntilExit;

TARVIK_TEST_SCENARIO(DeviceLinkedAtExit) {
    linktest::initializeLinkLibrary();
    deviceKeptUntilExit = std::make_unique<tavk::emulator::EmulatedDevice>();
    ZiprailHandler_t handler{};
    handler.devicePath = deviceKeptUntilExit->address().c_str();
    handler.protocol = ZIP_RAIL_TCP_IP;
    if (ZiprailConnect(&handler) != ZIP_RAIL_SUCCESS) throw std::runtime_error("no host link");
    if (deviceKeptUntilExit->waitForLink(5000) < 0) throw std::runtime_error("the device saw no link");
    return "linked";
}

TEST(EmulatorExit, DeviceKeptInAStaticEndsCleanlyWithTheProgram) {
    const auto answer = testsupport::runScenario("DeviceLinkedAtExit", {}, nullptr,
                                                 std::chrono::seconds(30 * testsupport::sanitizerSlowdown));
    EXPECT_EQ(answer, std::optional<std::string>("linked"));
}

}  // namespace
