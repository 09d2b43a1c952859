// A QRNC2 booted over USB crashes and comes back as an unbooted ROM on the (fake) bus: closing
// the session waits for it, boots it in a dump-only session and collects the dump from there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "link/UsbFixture.hpp"
#include "session/SessionFixture.hpp"
#include "support/TempFiles.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The condition is tested before the clock, so one that already holds returns at once, and one
// that turns true during the last sleep still counts. The predicate runs on the calling thread
// about every 5 ms, so it has to be cheap and must take care of its own locking.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 30000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Stands in for EXPECT_* inside the exit test: an expectation failing in the child would not reach
// the parent, which sees the exit code and stderr. Callers fold the result with `ok &=`, so a
// failed check is printed and the later ones still run.
bool check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s\n", what);
    return ok;
}

// The bus is process-wide and must be in place before the library starts: its own process.
TEST(CrashDumpUsb, CloseCollectsThroughADumpOnlySessionAfterTheReboot) {
    // The threadsafe style starts the test binary again for the child instead of only forking, so
    // the child begins without threads or library state left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sessiontest::quietServices();
    // The child runs the test body again from its start, so it constructs a TempDir of its own and
    // has to remove that folder itself before it leaves.
    tavk::test::TempDir folder;
    EXPECT_EXIT(
        {
            setenv("TARVIK_CRASH_DEVICE", "1", 1);
            setenv("TARVIK_CRASHDUMP", folder.path.c_str(), 1);
            auto& fake = usbtest::bus();
            tavk::emulator::DeviceOptions options;
            options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
            tavk::emulator::EmulatedDevice booted(options);
            tavk::emulator::DeviceProfile rom;
            rom.deviceId = options.profile.deviceId;
            rom.platformCode = 2;
            rom.state = ZIP_RAIL_UNBOOTED;
            fake.addRom("31.1", rom, &booted);

            std::mutex mutex;
            std::vector<std::shared_ptr<tavk::CrashDump>> seen;
            bool ok = true;
            {
                tavk::Device device(
                    tavk::DeviceInfo("31.1", "", ZIP_RAIL_UNBOOTED, ZIP_RAIL_USB_VSC, ZIP_RAIL_MYRIAD_X, ZIP_RAIL_SUCCESS));
                device.setMaxReconnectionAttempts(0);
                device.registerCrashdumpCallback([&](std::shared_ptr<tavk::CrashDump> dump) {
                    // The dump may be delivered on a thread other than the test's, so `seen` is
                    // guarded here and again where it is counted.
                    std::lock_guard<std::mutex> lock(mutex);
                    // The shared pointer keeps the dump alive after the device's scope has ended,
                    // which is when its contents are checked.
                    seen.push_back(dump);
                });
                device.crashDevice();
                ok &= check(eventually([&] { return !fake.romRecord("31.1").booted; }), "the ROM is back on the bus");
                ok &= check(eventually([&] { return device.getDeviceState() == tavk::DeviceState::CLOSED; }),
                            "the monitor let the device go");
                device.close();
                ok &= check(fake.romRecord("31.1").booted, "the dump-only session booted the device again");
            }
            std::lock_guard<std::mutex> lock(mutex);
            ok &= check(seen.size() == 1, "one dump delivered");
            if (seen.size() == 1) {
                // A dump of another type makes this reference cast throw std::bad_cast. The size
                // test above has to come first, because it makes index 0 valid.
                const auto& reports = dynamic_cast<tavk::CrashDumpQRNC2&>(*seen[0]).crashReportCollection.crashReports;
                ok &= check(reports.size() == 1 && reports[0].errorSource == "emulated crash", "the crash report");
            }
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(folder.path)) files += entry.is_regular_file() ? 1 : 0;
            ok &= check(files == 1, "one file saved");
            const auto reads = booted.firmware().calls("getCrashDump");
            ok &= check(reads.size() == 1 && reads[0].arguments.at(0) == false, "read without clearing");
            ok &= check(booted.firmware().calls("clearCrashDump").size() == 1, "cleared once saved");
            std::error_code ignored;
            fs::remove_all(folder.path, ignored);  // leave() skips destructors
            sessiontest::leave(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
