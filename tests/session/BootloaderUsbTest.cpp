// A device waiting in a bootloader too old for memory boot is sent to the chip's USB ROM boot
// and then booted like an unbooted device.
#include <gtest/gtest.h>

#include <cstdio>

#include "link/UsbFixture.hpp"
#include "session/SessionFixture.hpp"
#include "tavk/emulator/Bootloader.hpp"

namespace {

bool check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s\n", what);
    return ok;
}

// The bus is process-wide and must be in place before the library starts: its own process.
TEST(BootloaderUsb, OldBootloaderJumpsToTheUsbRomAndIsBootedThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sessiontest::quietServices();
    EXPECT_EXIT(
        {
            auto& fake = usbtest::bus();
            tavk::emulator::DeviceOptions options;
            options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe-bootloader");
            options.profile.bootloaderJson = R"({"version": "0.0.11", "type": "USB"})";
            tavk::emulator::EmulatedDevice emulated(options);
            tavk::emulator::DeviceProfile rom;
            rom.deviceId = options.profile.deviceId;
            rom.platformCode = 2;
            rom.state = ZIP_RAIL_UNBOOTED;
            // The ROM comes back at this port after the jump; until then the bootloader is there.
            fake.addRom("33.1", rom, &emulated);
            fake.remove("33.1");
            fake.addPipeDevice("33.1", 0x03E7, 0xF63C, emulated, options.profile.deviceId);
            bool ok = true;
            {
                tavk::Device device(tavk::DeviceInfo("33.1", options.profile.deviceId, ZIP_RAIL_BOOTLOADER,
                                                     ZIP_RAIL_USB_VSC, ZIP_RAIL_MYRIAD_X, ZIP_RAIL_SUCCESS));
                ok &= check(device.getBootloaderVersion() && device.getBootloaderVersion()->toString() == "0.0.11",
                            "bootloader version");
                const auto requests = emulated.bootloader().requests();
                ok &= check(!requests.empty() && requests.back().id == 0, "UsbRomBoot was the last request");
                const auto record = fake.romRecord("33.1");
                ok &= check(record.booted && record.board.has_value(), "the ROM booted the image");
                ok &= check(!emulated.firmware().calls("onInit").empty(), "the session runs");
                ok &= check(!emulated.bootloader().lastMemoryBoot().booted, "no memory boot");
            }
            sessiontest::leave(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
