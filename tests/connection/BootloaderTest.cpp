// DeviceBootloader against emulated devices in their bootloader. Reconnecting to a device that
// rebooted searches with the name as a hint only (a broadcast), so this suite runs inside the
// private network namespace of scripts/netns-run.sh.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BuildPaths.hpp"
#include "TestImageHeader.hpp"
#include "device/bootloader/BootloaderRecords.hpp"
#include "support/LibraryLogCapture.hpp"
#include "support/PythonPeer.hpp"
#include "support/TempFiles.hpp"
#include "tavk/device/DeviceBootloader.hpp"
#include "tavk/device/ZiprailStream.hpp"
#include "tavk/device/sbr.h"
#include "tavk/emulator/Bootloader.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/utility/Resources.hpp"

namespace {

using namespace std::chrono_literals;
using tavk::DeviceBootloader;
using tavk::DeviceInfo;
using tavk::emulator::BootloaderFault;
using tavk::emulator::DeviceOptions;
using tavk::emulator::DeviceProfile;
using tavk::emulator::EmulatedDevice;
using Type = tavk::bootloader::Type;
using Memory = tavk::bootloader::Memory;
using Command = tavk::bootloader::request::Command;
using Bytes = std::vector<std::uint8_t>;

bool inNamespace() {
    const char* value = std::getenv("TARVIK_IN_NETNS");
    return value != nullptr && std::string(value) == "1";
}

template <typename E, typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception type: ") + e.what();
    }
    return "no exception";
}

class BootloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inNamespace()) GTEST_SKIP() << "runs only inside scripts/netns-run.sh";
        setenv("TARVIK_TELEMETRY", "0", 0);
    }

    // An emulated device in its bootloader; `bootloader` is the profile's "bootloader" object.
    EmulatedDevice& start(const std::string& bootloader, const std::string& flashFile = "") {
        static std::atomic<int> counter{0};
        DeviceOptions options;
        options.profile.name = "VYRE QRNC2 PoE in its bootloader";
        options.profile.deviceId = "BL" + std::to_string(getpid()) + "N" + std::to_string(counter++);
        options.profile.state = ZIP_RAIL_BOOTLOADER;
        options.profile.platformCode = 2;
        options.profile.bootloaderJson = bootloader;
        options.flashFile = flashFile;
        devices.push_back(std::make_unique<EmulatedDevice>(options));
        return *devices.back();
    }
    DeviceInfo infoOf(EmulatedDevice& device) { return DeviceInfo(device.address()); }

    std::vector<std::uint32_t> ids(EmulatedDevice& device) {
        std::vector<std::uint32_t> out;
        for (const auto& r : device.bootloader().requests()) out.push_back(r.id);
        return out;
    }
    static bool has(const std::vector<std::uint32_t>& list, Command id) {
        return std::find(list.begin(), list.end(), static_cast<std::uint32_t>(id)) != list.end();
    }
    tavk::emulator::BootloaderRequest lastOf(EmulatedDevice& device, Command id) {
        const auto all = device.bootloader().requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->id == static_cast<std::uint32_t>(id)) return *it;
        return {};
    }
    template <typename T>
    static T recordOf(const tavk::emulator::BootloaderRequest& r) {
        T record;
        EXPECT_EQ(r.bytes.size(), sizeof(T));
        std::memcpy(&record, r.bytes.data(), std::min(sizeof(T), r.bytes.size()));
        return record;
    }

    std::vector<std::unique_ptr<EmulatedDevice>> devices;
};

const char* kNetwork20 = R"({"version": "0.0.20", "type": "NETWORK", "commit": "5c9e1a2b"})";
const char* kNetwork25 = R"({"version": "0.0.25", "type": "NETWORK", "commit": "77aa01"})";

TEST_F(BootloaderTest, VersionCommitTypeAndTheUpdateWarning) {
    auto& device = start(kNetwork20);
    LibraryLogCapture log;
    {
        DeviceBootloader bl(infoOf(device));
        EXPECT_EQ(bl.getVersion().toString(), "0.0.20+5c9e1a2b");
        EXPECT_EQ(bl.getType(), Type::NETWORK);
        EXPECT_FALSE(bl.isEmbeddedVersion());
        EXPECT_FALSE(bl.isAllowedFlashingBootloader());
        EXPECT_FALSE(bl.isUserBootloaderSupported());
        EXPECT_FALSE(bl.isUserBootloader());  // below 0.0.21: nothing is asked
        EXPECT_EQ(bl.getDeviceInfo().state, ZIP_RAIL_BOOTLOADER);
        EXPECT_EQ(ids(device), (std::vector<std::uint32_t>{3, 12, 8}));
    }
    EXPECT_TRUE(log.contains("installed: 0.0.20+5c9e1a2b, available: 0.0.29")) << log.text();

    // The same version on a USB bootloader gives no warning.
    auto& usb = start(R"({"version": "0.0.20", "type": "USB"})");
    LibraryLogCapture quiet;
    DeviceBootloader bl(infoOf(usb));
    EXPECT_EQ(bl.getType(), Type::USB);
    EXPECT_FALSE(quiet.contains("bootloader update is available")) << quiet.text();
}

TEST_F(BootloaderTest, OldBootloaderIsUsedUnchangedWithoutATypeRequest) {
    auto& device = start(R"({"version": "0.0.11", "type": "NETWORK"})");
    DeviceBootloader bl(infoOf(device));
    EXPECT_EQ(bl.getVersion().toString(), "0.0.11");
    EXPECT_EQ(bl.getType(), Type::USB);
    EXPECT_FALSE(bl.isEmbeddedVersion());
    EXPECT_EQ(ids(device), (std::vector<std::uint32_t>{3}));
    // Below 0.0.12 neither memory boot nor custom flashing exist.
    EXPECT_NE(messageOf<std::runtime_error>([&] { bl.bootMemory(Bytes(10, 1)); }).find("0.0.12"), std::string::npos);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bl.flashCustom(Memory::FLASH, 0, Bytes(4, 1)); }),
              "Current bootloader version doesn't support custom flashing");
}

TEST_F(BootloaderTest, VersionGateRefusesBeforeWriting) {
    auto& device = start(R"({"version": "0.0.18", "type": "NETWORK", "commit": "c0ffee"})");
    DeviceBootloader bl(infoOf(device));
    const auto before = ids(device).size();
    const auto message = messageOf<std::runtime_error>([&] { bl.readCustom(Memory::FLASH, 0, 16); });
    EXPECT_EQ(message, "Bootloader version 0.0.19 required to send request 'ReadFlash'. Current version 0.0.18+c0ffee");
    EXPECT_EQ(ids(device).size(), before);
    EXPECT_THROW(bl.getMemoryInfo(Memory::FLASH), std::runtime_error);
}

TEST_F(BootloaderTest, AnyStateWithoutNameOrIdIsRefused) {
    const DeviceInfo vague("", "", ZIP_RAIL_ANY_STATE, ZIP_RAIL_TCP_IP, ZIP_RAIL_ANY_PLATFORM, ZIP_RAIL_SUCCESS);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { DeviceBootloader bl(vague); }),
              "Device not in UNBOOTED, BOOTLOADER or FLASH_BOOTED state");
    DeviceInfo missing("127.0.9.9");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { DeviceBootloader bl(missing); }), "Specified device not found");
}

TEST_F(BootloaderTest, TypeWishIsBootedFromMemoryAndReconnected) {
    auto& device = start(R"({"version": "0.0.25", "type": "USB"})");
    {
        DeviceBootloader bl(infoOf(device), Type::NETWORK);
        EXPECT_EQ(bl.getType(), Type::NETWORK);
        EXPECT_TRUE(bl.isEmbeddedVersion());
        EXPECT_EQ(bl.getVersion().toStringSemver(), "0.0.29");
        const auto boot = device.bootloader().lastMemoryBoot();
        EXPECT_TRUE(boot.booted) << boot.error;
        EXPECT_EQ(boot.imageKind, "bootloader-eth");
        EXPECT_EQ(boot.packets, 1u);
        EXPECT_EQ(boot.bytes, tavk::Resources::getInstance().getBootloaderFirmware(Type::NETWORK).size());
        EXPECT_EQ(device.bootloader().type(), 1);
    }
    // Closing resets the device: it is back in the bootloader of its flash.
    ASSERT_TRUE(device.waitUntilBooted(10000));
    EXPECT_EQ(device.bootloader().type(), 0);
}

TEST_F(BootloaderTest, AutoWishFailsWithEveryThreadJoined) {
    auto& device = start(kNetwork25);
    const auto message = messageOf<std::invalid_argument>([&] { DeviceBootloader bl(infoOf(device), Type::AUTO); });
    EXPECT_NE(message.find("AUTO not allowed"), std::string::npos) << message;
    // The keep-alive ended with its final packet before the constructor gave up.
    const auto keepAlives = device.bootloader().keepAlives();
    EXPECT_FALSE(keepAlives.empty());
}

TEST_F(BootloaderTest, KeepAliveLossClosesAndCloseIsQuietTheSecondTime) {
    auto& device = start(kNetwork25);
    LibraryLogCapture log;
    DeviceBootloader bl(infoOf(device));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (device.bootloader().keepAlives().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(device.bootloader().keepAlives().size(), 2u);
    EXPECT_FALSE(bl.isClosed());
    const auto dropped = std::chrono::steady_clock::now();
    device.dropLinks();
    while (!bl.isClosed() && std::chrono::steady_clock::now() - dropped < 30s) std::this_thread::sleep_for(20ms);
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(bl.isClosed());
    // From the last keep-alive that got through to the device.
    const auto took = closed - device.bootloader().keepAlives().back();
    // Closed at the first check (every 1.5 s) that finds more than 6 s without a keep-alive:
    // 6 to 7.5 s after it. The margins allow for the device seeing a keep-alive a little
    // before or after the host counted it, and for a monitor woken late on a loaded machine.
    EXPECT_GE(took, 5500ms);
    EXPECT_LE(took, 9s);
    const std::string warning = "Monitor thread (device: " + bl.getDeviceInfo().deviceId + " [" +
                                bl.getDeviceInfo().name + "]) - ping was missed, closing the device connection";
    EXPECT_TRUE(log.contains(warning)) << log.text();
    bl.close();
    const auto count = [&] {
        const auto text = log.text();
        std::size_t n = 0;
        for (auto at = text.find("DeviceBootloader about to be closed"); at != std::string::npos;
             at = text.find("DeviceBootloader about to be closed", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(), 1u);
    bl.close();
    EXPECT_EQ(count(), 1u);
}

// Responses are accepted by id and size: longer is fine, shorter or another id is not.
TEST_F(BootloaderTest, ResponseAcceptance) {
    auto& device = start(kNetwork25);
    DeviceBootloader bl(infoOf(device));
    const auto clear = static_cast<std::uint32_t>(Command::SET_BOOTLOADER_CONFIG);
    struct Case {
        BootloaderFault fault;
        bool accepted;
    } cases[] = {
        {{BootloaderFault::Kind::Resize, 100, 1}, true},
        {{BootloaderFault::Kind::Resize, 72, 1}, true},
        {{BootloaderFault::Kind::Resize, 71, 1}, false},
        {{BootloaderFault::Kind::Resize, 3, 1}, false},
        {{BootloaderFault::Kind::WrongId, 0, 1}, false},
    };
    for (const auto& c : cases) {
        device.bootloader().setFault(clear, c.fault);
        const auto [ok, message] = bl.flashConfigClear();
        EXPECT_EQ(ok, c.accepted) << c.fault.size;
        if (!c.accepted) {
            EXPECT_EQ(message, "Couldn't receive response to flash configuration clear");
        }
    }
    // A completion text without a zero byte is read whole.
    device.bootloader().setFault(clear, {BootloaderFault::Kind::FullText, 0, 1});
    const auto [ok, message] = bl.flashConfigClear();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, std::string(64, 'E'));
    // A query answered with another id is a parse error naming the response.
    device.bootloader().setFault(static_cast<std::uint32_t>(Command::GET_APPLICATION_DETAILS),
                                 {BootloaderFault::Kind::WrongId, 0, 1});
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bl.readApplicationInfo(Memory::FLASH); }),
              "Couldn't parse ApplicationVersion response");
    // The object stays usable.
    EXPECT_TRUE(bl.getMemoryInfo(Memory::FLASH).available);
}

// A silent bootloader with the link up must not hang the caller.
TEST_F(BootloaderTest, SilentBootloaderGivesAReadErrorAfterTheDeadline) {
    auto& device = start(kNetwork25);
    DeviceBootloader bl(infoOf(device));
    bl.setResponseTimeout(300ms);
    device.bootloader().setFault(static_cast<std::uint32_t>(Command::GET_MEMORY_DETAILS),
                                 {BootloaderFault::Kind::Silence, 0, 1});
    try {
        bl.getMemoryInfo(Memory::FLASH);
        ADD_FAILURE() << "answered";
    } catch (const tavk::ZiprailReadError& e) {
        EXPECT_EQ(e.status, ZIP_RAIL_TIMEOUT);
    }
    EXPECT_TRUE(bl.getMemoryInfo(Memory::FLASH).available);
}

TEST_F(BootloaderTest, BulkPacketsOfAtMostFiveMebibytes) {
    auto& device = start(kNetwork25);
    DeviceBootloader bl(infoOf(device));
    const auto app = 8388608u;
    for (const std::uint32_t size : {5242880u, 5242881u}) {
        const auto [ok, message] = bl.flashCustom(Memory::FLASH, app, Bytes(size, 0x5A));
        EXPECT_TRUE(ok) << message;
        const auto request = lastOf(device, Command::UPDATE_FLASH_EX_2);
        const auto record = recordOf<tavk::bootloader::request::UpdateFlashEx2>(request);
        EXPECT_EQ(record.totalSize, size);
        EXPECT_EQ(record.offset, app);
        if (size == 5242880u) {
            EXPECT_EQ(record.numPackets, 1u);
            EXPECT_EQ(request.dataPackets, (std::vector<std::uint32_t>{5242880}));
        } else {
            EXPECT_EQ(record.numPackets, 2u);
            EXPECT_EQ(request.dataPackets, (std::vector<std::uint32_t>{5242880, 1}));
        }
    }
    // Offsets and sizes beyond 32 bits are refused, never cut.
    EXPECT_THROW(bl.flashCustom(Memory::FLASH, 0x100000000ull, Bytes(4, 1)), std::invalid_argument);
    EXPECT_THROW(bl.readCustom(Memory::FLASH, 0, 0x100000001ull), std::invalid_argument);
    EXPECT_THROW(bl.flashCustom(Memory::FLASH, 0, Bytes{}), std::invalid_argument);
    EXPECT_THROW(bl.bootMemory(Bytes{}), std::invalid_argument);
}

// A boot image in several bulk packets reaches the device whole and in order: the device checks
// its body's checksum. The larger image is more than the device takes in up front.
TEST_F(BootloaderTest, MemoryBootImagesOfSeveralPacketsArriveWhole) {
    for (const std::uint32_t size : {5242880u + 1u, 33u * 1024 * 1024}) {
        auto& device = start(kNetwork25);
        tavk::testfw::ImageHeader header;
        header.kind = "bootloader-eth";
        header.variant = "0.0.31";
        header.commit = "9f00d1";
        header.bodySize = size - static_cast<std::uint32_t>(tavk::testfw::IMAGE_HEADER_SIZE);
        Bytes body(header.bodySize);
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 131 + (i >> 13));
        header.bodyChecksum = tavk::testfw::djb2(body.data(), body.size());
        Bytes image = tavk::testfw::encodeHeader(header);
        image.insert(image.end(), body.begin(), body.end());
        {
            DeviceBootloader bl(infoOf(device));
            bl.bootMemory(image);
        }
        const auto boot = device.bootloader().lastMemoryBoot();
        EXPECT_TRUE(boot.booted) << size << ": " << boot.error;
        EXPECT_EQ(boot.bytes, size);
        EXPECT_EQ(boot.packets, (size - 1) / 5242880u + 1);
        EXPECT_EQ(device.bootloader().version(), "0.0.31");
    }
}

// The device receives a boot image into memory it keeps, as a device's own memory stays mapped,
// though the link's buffers go back to the system when its last link ends: booting again faults
// no fresh pages in for the image (9 MB is 2,198 pages; the whole process is counted).
TEST_F(BootloaderTest, BootingAgainFaultsNoFreshPagesInForTheImage) {
    auto& device = start(kNetwork25);
    const Bytes image(9 * 1000 * 1000, 0x5A);  // no boot block: the device restarts into its bootloader
    const auto minorFaults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    };
    long faulted = 0;
    for (int round = 0; round < 2; ++round) {
        DeviceBootloader bl(infoOf(device));
        const long before = minorFaults();
        bl.bootMemory(image);
        faulted = minorFaults() - before;
        EXPECT_EQ(device.bootloader().lastMemoryBoot().bytes, image.size());
    }
    EXPECT_LT(faulted, static_cast<long>(image.size() / 4096 / 4)) << "page faults of the second boot";
}

// A memory boot ends with the device dropping the link as it restarts (here into its bootloader,
// refusing the image), also while the device's links are looked at meanwhile, as the device's
// own clean-up of ended links does every few tens of milliseconds. A link left open, with
// nobody reading it any more, is given up only by the host's keep-alive check, seconds later.
TEST_F(BootloaderTest, AMemoryBootDropsTheLinkWhileTheDevicesLinksAreLookedAt) {
    auto& device = start(kNetwork25);
    LibraryLogCapture log;
    std::atomic<bool> stop{false};
    std::thread looker([&] {
        while (!stop) {
            device.hasOpenLink();
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        DeviceBootloader bl(infoOf(device));
        bl.bootMemory(Bytes(1024, 0x5A));
        EXPECT_FALSE(log.contains("ping was missed")) << "round " << round << ": the link was not dropped";
        EXPECT_FALSE(device.bootloader().lastMemoryBoot().booted);
    }
    stop = true;
    looker.join();
}

// While a boot image comes in, the device's watchdog takes the image's packets and the
// keep-alives alike as the host's life: an image that stalls while the keep-alives still come
// keeps its link and is taken whole once the rest arrives; one that stalls in silence loses its
// link at the watchdog's expiry.
TEST_F(BootloaderTest, AStalledBootImageKeepsItsLinkOnlyWhileTheKeepAlivesCome) {
    auto& device = start(R"({"version": "0.0.25", "type": "NETWORK", "watchdogExpiryMs": 300})");
    const std::uint8_t running[4] = {0, 0, 0, 0};
    const Bytes half(1024, 0x5A);
    for (const bool keepAlives : {true, false}) {
        SCOPED_TRACE(keepAlives ? "keep-alives during the stall" : "silent stall");
        auto connection = std::make_shared<tavk::ZiprailConnection>(infoOf(device), ZIP_RAIL_BOOTLOADER);
        connection->setRebootOnDestruction(false);
        tavk::ZiprailStream requests(connection, "__bootloader", tavk::bootloader::kBulkPacketSize);
        tavk::ZiprailStream watchdog(connection, "__watchdog", 64);
        watchdog.write(running, sizeof running);
        tavk::bootloader::request::BootMemory boot;
        boot.totalSize = 2 * static_cast<std::uint32_t>(half.size());
        boot.numPackets = 2;
        requests.write(&boot, sizeof boot);
        requests.write(half.data(), half.size());
        // Three of the watchdog's times without the image's second packet; a keep-alive every
        // sixth of it, so a loaded machine's late wake-ups do not make one miss its time.
        const auto stalledUntil = std::chrono::steady_clock::now() + 900ms;
        while (std::chrono::steady_clock::now() < stalledUntil) {
            if (keepAlives) watchdog.write(running, sizeof running);
            std::this_thread::sleep_for(50ms);
        }
        if (keepAlives) {
            ASSERT_TRUE(device.hasOpenLink());
            requests.write(half.data(), half.size());
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (device.bootloader().lastMemoryBoot().packets != 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(device.bootloader().lastMemoryBoot().packets, 2u);
            EXPECT_EQ(device.bootloader().lastMemoryBoot().bytes, 2 * half.size());
        } else {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (device.hasOpenLink() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            EXPECT_FALSE(device.hasOpenLink());
        }
        connection->close();
    }
}

TEST_F(BootloaderTest, FlashThenReadBackWithProgress) {
    auto& device = start(kNetwork25);
    DeviceBootloader bl(infoOf(device));
    Bytes image(4 * 1024 * 1024);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    std::vector<float> written, read;
    const auto [ok, message] =
        bl.flashCustom(Memory::FLASH, 8388608, image, [&](float p) { written.push_back(p); });
    ASSERT_TRUE(ok) << message;
    EXPECT_EQ(written, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    auto [readOk, readMessage, bytes] = bl.readCustom(Memory::FLASH, 8388608, image.size(), [&](float p) { read.push_back(p); });
    ASSERT_TRUE(readOk) << readMessage;
    EXPECT_EQ(read, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_TRUE(bytes == image);

    // A larger vector keeps its length; bytes beyond the request stay untouched.
    Bytes larger(32, 0xEE);
    const auto [partOk, partMessage] = bl.readCustom(Memory::FLASH, 8388608, 16, larger);
    EXPECT_TRUE(partOk) << partMessage;
    EXPECT_EQ(larger.size(), 32u);
    EXPECT_TRUE(std::equal(larger.begin(), larger.begin() + 16, image.begin()));
    EXPECT_EQ(larger[16], 0xEE);

    // Into a file.
    tavk::test::ScratchFile file("bootloader-read");
    const auto [fileOk, fileMessage] = bl.readCustom(Memory::FLASH, 8388608, 4096, file.path());
    EXPECT_TRUE(fileOk) << fileMessage;
    EXPECT_TRUE(tavk::test::readFile(file.path()) == Bytes(image.begin(), image.begin() + 4096));
}

// An emulator that is killed never runs its destructors, so its own flash file must not
// keep a name in /tmp while it is open: thousands of killed emulators filled /tmp before.
TEST_F(BootloaderTest, TheEmulatorsOwnFlashHasNoNameWhileItIsUsed) {
    auto& device = start(kNetwork25);
    DeviceBootloader bl(infoOf(device));
    const Bytes image(4096, 0x5A);
    const auto [flashed, flashMessage] = bl.flashCustom(Memory::FLASH, 0, image);
    ASSERT_TRUE(flashed) << flashMessage;
    int flashFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("/tmp/tarvik_emulated_flash_", 0) != 0) continue;
        ++flashFiles;
        EXPECT_NE(target.find("(deleted)"), std::string::npos) << target;
    }
    EXPECT_GE(flashFiles, 1);
    Bytes bytes(image.size());
    const auto [ok, message] = bl.readCustom(Memory::FLASH, 0, image.size(), bytes);
    ASSERT_TRUE(ok) << message;
    EXPECT_TRUE(bytes == image);
}

TEST_F(BootloaderTest, FlashClearOnAUsbBootloader) {
    auto& device = start(R"({"version": "0.0.25", "type": "USB"})");
    ASSERT_TRUE(device.bootloader().writeFlash(1048576, Bytes(600, 0x11)));
    DeviceBootloader bl(infoOf(device));
    const auto [ok, message] = bl.flashClear();
    EXPECT_TRUE(ok) << message;
    const auto record = recordOf<tavk::bootloader::request::UpdateFlashEx2>(lastOf(device, Command::UPDATE_FLASH_EX_2));
    EXPECT_EQ(record.memory, Memory::FLASH);
    EXPECT_EQ(record.offset, 1048576u);
    EXPECT_EQ(record.totalSize, 512u);
    EXPECT_EQ(device.bootloader().readFlash(1048576, 512), Bytes(512, 0xFF));
    EXPECT_EQ(device.bootloader().readFlash(1048576 + 512, 1), Bytes(1, 0x11));
}

TEST_F(BootloaderTest, FlashBootloaderRoutes) {
    // Images written to flash for good are the built-in ones even when TARVIK_BOOTLOADER_BINARY_USB
    // is set. The variable is read once per process, so this part runs in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A lambda, because the statement's commas would split the macro's arguments.
    const auto flashInChild = [&] {
        int failed = 0;
        {
            tavk::test::ScratchFile custom("bootloader-env");
            custom.write(std::string(4096, 'e'));
            setenv("TARVIK_BOOTLOADER_BINARY_USB", custom.path().c_str(), 1);
            auto& device = start(kNetwork25);
            {
                DeviceBootloader bl(infoOf(device), true);
                const auto builtIn = tavk::Resources::getInstance().getBootloaderFirmware(Type::USB, false);
                auto [ok, message] = bl.flashBootloader(Memory::FLASH, Type::USB, nullptr);
                if (!ok || device.bootloader().readFlash(512, builtIn.size()) != builtIn) failed |= 1;
                // Asked for, the variable's image is the one written: the variable is live here.
                std::tie(ok, message) = bl.flashBootloader(Memory::FLASH, Type::USB, nullptr, {}, true);
                if (!ok || device.bootloader().readFlash(512, 4096) != Bytes(4096, 'e')) failed |= 2;
            }
            devices.clear();
        }
        std::fprintf(stderr, "failed %d\n", failed);
        std::exit(failed);
    };
    EXPECT_EXIT(flashInChild(), testing::ExitedWithCode(0), "failed 0");

    auto& device = start(kNetwork25);
    {
        DeviceBootloader bl(infoOf(device));
        EXPECT_THROW(bl.flashBootloader(nullptr), std::invalid_argument);  // not allowed by the constructor
    }
    ASSERT_TRUE(device.waitUntilBooted(10000));
    DeviceBootloader bl(infoOf(device), true);
    EXPECT_TRUE(bl.isAllowedFlashingBootloader());
    EXPECT_TRUE(bl.isEmbeddedVersion());  // allowed flashing reboots into the library's image first
    EXPECT_EQ(bl.getType(), Type::NETWORK);

    // AUTO: the running type, with UpdateFlash.
    const auto networkImage = tavk::Resources::getInstance().getBootloaderFirmware(Type::NETWORK, false);
    auto [ok, message] = bl.flashBootloader(Memory::FLASH, Type::AUTO, nullptr);
    EXPECT_TRUE(ok) << message;
    const auto update = recordOf<tavk::bootloader::request::UpdateFlash>(lastOf(device, Command::UPDATE_FLASH));
    EXPECT_EQ(update.storage, 1u);
    EXPECT_EQ(update.totalSize, networkImage.size());
    EXPECT_EQ(device.bootloader().readFlash(512, networkImage.size()), networkImage);

    // Another type: UpdateFlashEx2 at the bootloader offset.
    std::tie(ok, message) = bl.flashBootloader(Memory::FLASH, Type::USB, nullptr);
    EXPECT_TRUE(ok) << message;
    const auto ex2 = recordOf<tavk::bootloader::request::UpdateFlashEx2>(lastOf(device, Command::UPDATE_FLASH_EX_2));
    EXPECT_EQ(ex2.offset, 512u);
    EXPECT_EQ(ex2.totalSize, tavk::Resources::getInstance().getBootloaderFirmware(Type::USB, false).size());

    EXPECT_THROW(bl.flashBootloader(Memory::EMMC, Type::AUTO, nullptr), std::invalid_argument);

    // Images that would reach the configuration or that are empty are refused before sending.
    tavk::test::ScratchFile big("bootloader-big"), empty("bootloader-empty");
    big.write(std::string(4193793, 'x'));
    empty.write("");
    const auto before = ids(device).size();
    EXPECT_NE(messageOf<std::invalid_argument>([&] { bl.flashBootloader(nullptr, big.path()); }).find("4193792"),
              std::string::npos);
    EXPECT_THROW(bl.flashBootloader(nullptr, empty.path()), std::invalid_argument);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bl.flashBootloader(nullptr, "/nonexistent/bl.cmd"); }),
              "Cannot flash bootloader, binary at path: /nonexistent/bl.cmd doesn't exist");
    EXPECT_EQ(ids(device).size(), before);
}

TEST_F(BootloaderTest, UserBootloaderSizesAndConfigurationKeys) {
    auto& device = start(R"({"version": "0.0.25", "type": "NETWORK", "userBootloader": true})");
    DeviceBootloader bl(infoOf(device));
    EXPECT_TRUE(bl.isUserBootloaderSupported());
    EXPECT_TRUE(bl.isUserBootloader());

    tavk::test::ScratchFile fits("user-bl-fits"), tooLarge("user-bl-large");
    std::string image(4177920, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
    fits.write(image);
    tooLarge.write(image + "x");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bl.flashUserBootloader(nullptr, tooLarge.path()); }),
              "Selected User Bootloader is too large 4177921 / 4177920B");

    // The stored configuration cannot be read: nothing is flashed and nothing is lost.
    ASSERT_TRUE(std::get<0>(bl.flashConfigData(nlohmann::json{{"network", {{"ipv4", 838969536u}}}})));
    device.bootloader().setFault(static_cast<std::uint32_t>(Command::GET_BOOTLOADER_CONFIG),
                                 {BootloaderFault::Kind::WrongId, 0, 1});
    const auto idsBefore = ids(device);
    const auto flashesBefore = std::count(idsBefore.begin(), idsBefore.end(), 6u);
    auto [ok, message] = bl.flashUserBootloader(nullptr, fits.path());
    EXPECT_FALSE(ok);
    EXPECT_NE(message.find("Couldn't parse GetBootloaderConfig response"), std::string::npos) << message;
    const auto idsAfter = ids(device);
    EXPECT_EQ(std::count(idsAfter.begin(), idsAfter.end(), 6u), flashesBefore);

    std::vector<float> progress;
    std::tie(ok, message) = bl.flashUserBootloader([&](float p) { progress.push_back(p); }, fits.path());
    EXPECT_TRUE(ok) << message;
    EXPECT_EQ(progress.back(), 1.0f);
    const auto ex2 = recordOf<tavk::bootloader::request::UpdateFlashEx2>(lastOf(device, Command::UPDATE_FLASH_EX_2));
    EXPECT_EQ(ex2.offset, 4194304u);
    const auto config = bl.readConfigData();
    EXPECT_EQ(config.at("userBlSize"), 4177920u);
    // BSON has no unsigned numbers: the checksum comes back as a 64-bit integer of the same value.
    EXPECT_EQ(config.at("userBlChecksum").get<std::int64_t>(),
              sbr_compute_checksum(image.data(), static_cast<std::uint32_t>(image.size())));
    EXPECT_EQ(config.at("network").at("ipv4"), 838969536u);  // the rest of the configuration stayed
}

TEST_F(BootloaderTest, UserBootloaderOnAFreshDeviceStartsFromAnEmptyConfiguration) {
    auto& device = start(R"({"version": "0.0.25", "type": "NETWORK"})");
    DeviceBootloader bl(infoOf(device));
    EXPECT_THROW(bl.readConfigData(), std::runtime_error);  // nothing stored
    auto [ok, message] = bl.flashUserBootloader(nullptr, {});
    EXPECT_TRUE(ok) << message;
    const auto config = bl.readConfigData();
    EXPECT_EQ(config.at("userBlSize"),
              tavk::Resources::getInstance().getBootloaderFirmware(Type::NETWORK, false).size());
    EXPECT_FALSE(config.contains("network"));
}

// The configuration travels as BSON: a second implementation writes a document with a key this
// library does not know, and reads what the library wrote back.
TEST_F(BootloaderTest, ConfigurationKeepsUnknownKeysThroughReadChangeAndFlash) {
    auto& device = start(kNetwork25);
    tavk::test::ScratchFile written("bootloader-config-in"), stored("bootloader-config-out");
    tavk::test::runPythonPeer(TARVIK_BSON_PEER, {"write", written.path()});
    const auto bson = tavk::test::readFile(written.path());
    Bytes region(4);
    const auto size = static_cast<std::uint32_t>(bson.size());
    std::memcpy(region.data(), &size, 4);
    region.insert(region.end(), bson.begin(), bson.end());
    ASSERT_TRUE(device.bootloader().writeFlash(8372224, region));

    DeviceBootloader bl(infoOf(device));
    auto config = bl.readConfig();
    EXPECT_EQ(config.usb.vid, 999);
    EXPECT_EQ(config.usb.pid, 0xF63C);  // absent from the stored "usb": the default
    EXPECT_EQ(config.getMacAddress(), "02:00:00:00:00:01");
    config.setStaticIPv4("192.168.1.50", "255.255.255.0", "192.168.1.1");
    auto [ok, message] = bl.flashConfig(config);
    ASSERT_TRUE(ok) << message;

    const auto head = device.bootloader().readFlash(8372224, 4);
    std::uint32_t storedSize = 0;
    std::memcpy(&storedSize, head.data(), 4);
    const auto document = device.bootloader().readFlash(8372228, storedSize);
    {
        std::ofstream out(stored.path(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(document.data()), static_cast<std::streamsize>(document.size()));
    }
    const auto decoded = nlohmann::json::parse(tavk::test::runPythonPeer(TARVIK_BSON_PEER, {"decode", stored.path()}));
    EXPECT_EQ(decoded.at("vendorCalibration"), nlohmann::json::parse(R"({"revision": 7, "serial": "VX-1234"})"));
    EXPECT_EQ(decoded.at("network").at("ipv4"), 838969536);
    EXPECT_EQ(decoded.at("network").at("staticIpv4"), true);

    // Placement: AUTO leaves the place to the bootloader; a type sends its region.
    const auto get = recordOf<tavk::bootloader::request::GetBootloaderConfig>(lastOf(device, Command::GET_BOOTLOADER_CONFIG));
    EXPECT_EQ(get.offset, -1);
    EXPECT_EQ(get.maxSize, 0u);
    EXPECT_EQ(bl.readConfigData(Memory::FLASH, Type::NETWORK).at("vendorCalibration").at("revision"), 7);
    const auto typed = recordOf<tavk::bootloader::request::GetBootloaderConfig>(lastOf(device, Command::GET_BOOTLOADER_CONFIG));
    EXPECT_EQ(typed.offset, 8372224);
    EXPECT_EQ(typed.maxSize, 16384u);
}

TEST_F(BootloaderTest, ConfigurationClearAndRefusals) {
    auto& device = start(kNetwork25);
    DeviceBootloader bl(infoOf(device));
    ASSERT_TRUE(std::get<0>(bl.flashConfigData(nlohmann::json{{"appMem", 0}})));
    device.bootloader().clearRequests();
    auto [ok, message] = bl.flashConfigClear();
    EXPECT_TRUE(ok) << message;
    const auto requests = device.bootloader().requests();
    ASSERT_EQ(requests.size(), 1u);
    const Bytes expected = {9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(requests[0].bytes, expected);
    EXPECT_TRUE(requests[0].dataPackets.empty());
    EXPECT_THROW(bl.readConfigData(), std::runtime_error);

    // A JSON array is refused before anything is sent.
    device.bootloader().clearRequests();
    EXPECT_THROW(bl.flashConfigData(nlohmann::json::array({1, 2})), nlohmann::json::type_error);
    EXPECT_TRUE(device.bootloader().requests().empty());
    EXPECT_EQ(messageOf<std::runtime_error>([&] { bl.flashConfigFile("/nonexistent/config.json"); }),
              "Cannot flash configuration, JSON at path: /nonexistent/config.json doesn't exist");
}

TEST_F(BootloaderTest, ApplicationAndMemoryDetails) {
    auto& device = start(kNetwork25);
    DeviceBootloader bl(infoOf(device));
    EXPECT_FALSE(bl.readApplicationInfo(Memory::FLASH).hasApplication);
    const auto image = tavk::Resources::getInstance().getDeviceFirmware(false);
    // The application region holds the image without its boot block.
    const Bytes app(image.end() - static_cast<std::ptrdiff_t>(image.size() - 59 - (image[45] | image[46] << 8) * 4 + 12),
                    image.end());
    ASSERT_TRUE(std::get<0>(bl.flashCustom(Memory::FLASH, 8388608, app)));
    const auto info = bl.readApplicationInfo(Memory::FLASH);
    EXPECT_TRUE(info.hasApplication);
    EXPECT_FALSE(info.firmwareVersion.empty());
    const auto memory = bl.getMemoryInfo(Memory::FLASH);
    EXPECT_TRUE(memory.available);
    EXPECT_EQ(memory.size, 32 * 1024 * 1024);
    EXPECT_EQ(memory.info, "emulated SPI NOR flash");
    EXPECT_FALSE(bl.getMemoryInfo(Memory::EMMC).available);
}

TEST_F(BootloaderTest, LinkDropDuringFlashingIsALinkError) {
    auto& device = start(kNetwork25);
    DeviceBootloader bl(infoOf(device));
    device.bootloader().setFault(static_cast<std::uint32_t>(Command::UPDATE_FLASH_EX_2),
                                 {BootloaderFault::Kind::DropLink, 0, 1});
    EXPECT_THROW(bl.flashCustom(Memory::FLASH, 8388608, Bytes(6 * 1024 * 1024, 1)), tavk::ZiprailError);
}

TEST_F(BootloaderTest, FlashKeptAcrossAPowerCycle) {
    tavk::test::ScratchFile flash("bootloader-flash");
    {
        auto& device = start(kNetwork25, flash.path());
        DeviceBootloader bl(infoOf(device));
        ASSERT_TRUE(std::get<0>(bl.flashConfigData(nlohmann::json{{"appMem", 1}})));
    }
    devices.clear();
    auto& again = start(kNetwork25, flash.path());
    DeviceBootloader bl(infoOf(again));
    EXPECT_EQ(bl.readConfigData().at("appMem"), 1);
    // Sparse: only written blocks take space (the file's length is always the whole flash).
    struct stat info {};
    ASSERT_EQ(::stat(flash.path().c_str(), &info), 0);
    EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, 1024u * 1024);
}

TEST_F(BootloaderTest, FirstAvailableDevicePrefersUnbooted) {
    auto make = [&](ZiprailDeviceState_t state, const std::string& id) -> EmulatedDevice& {
        DeviceOptions options;
        options.profile.deviceId = id;
        options.profile.state = state;
        options.profile.platformCode = 2;
        options.broadcast = true;
        devices.push_back(std::make_unique<EmulatedDevice>(options));
        return *devices.back();
    };
    const std::string tag = std::to_string(getpid());
    make(ZIP_RAIL_BOOTED, "B" + tag);
    make(ZIP_RAIL_BOOTLOADER, "L" + tag);
    auto [none, nothing] = DeviceBootloader::getFirstAvailableDevice();
    EXPECT_TRUE(none);
    EXPECT_EQ(nothing.deviceId, "L" + tag);
    make(ZIP_RAIL_UNBOOTED, "U" + tag);
    auto [found, info] = DeviceBootloader::getFirstAvailableDevice();
    EXPECT_TRUE(found);
    EXPECT_EQ(info.deviceId, "U" + tag);
    const auto all = DeviceBootloader::getAllAvailableDevices();
    EXPECT_EQ(all.size(), 2u);
    for (const auto& d : all) EXPECT_NE(d.state, ZIP_RAIL_BOOTED);
}

template <typename T>
std::string recordImage(const T& record) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// Hex fields separated by spaces for reading; "z<N>" stands for N zero bytes.
std::string flatImage(const std::string& fields) {
    std::string hex;
    std::size_t at = 0;
    while (at < fields.size()) {
        const auto next = std::min(fields.find(' ', at), fields.size());
        const auto field = fields.substr(at, next - at);
        hex += field[0] == 'z' ? std::string(2 * std::stoul(field.substr(1)), '0') : field;
        at = next + 1;
    }
    return hex;
}

// The records that share leading fields go out as their flat memory image, defaults included
// (little-endian; memory AUTO is -1, a configuration offset -1 is the type's own).
TEST(BootloaderRecords, SharedLeadingFieldsKeepTheFlatImage) {
    namespace rq = tavk::bootloader::request;
    namespace rs = tavk::bootloader::response;
    const std::pair<std::string, std::string> cases[] = {
        {recordImage(rq::UpdateFlashEx2{}), "06000000 ffffffff 00000000 00000000 00000000"},
        {recordImage(rq::SetBootloaderConfig{}),
         "09000000 ffffffff ffffffffffffffff 00000000 00000000 01000000 00000000"},
        {recordImage(rq::GetBootloaderConfig{}), "0a000000 ffffffff ffffffffffffffff 00000000 00000000"},
        {recordImage(rq::ReadFlash{}), "0e000000 ffffffff 00000000 00000000"},
        {recordImage(rq::GetApplicationDetails{}), "0f000000 ffffffff"},
        {recordImage(rq::GetMemoryDetails{}), "10000000 ffffffff"},
        {recordImage(rs::FlashComplete{}), "00000000 00000000 z64"},
        {recordImage(rs::GetBootloaderConfig{}), "04000000 00000000 z64 00000000 00000000"},
        {recordImage(rs::ReadFlash{}), "08000000 00000000 z64 00000000 00000000"},
        {recordImage(rs::ApplicationDetails{}), "09000000 00000000 z64 00000000 00000000 00000000 z256 z4096"},
    };
    for (const auto& [image, fields] : cases) EXPECT_EQ(image, flatImage(fields)) << fields;

    // Shared fields set through the record land where the flat record had them.
    rq::UpdateFlashEx2 ex2;
    ex2.memory = Memory::EMMC;
    ex2.offset = 0x01020304;
    ex2.totalSize = 0x0a0b0c0d;
    ex2.numPackets = 2;
    EXPECT_EQ(recordImage(ex2), flatImage("06000000 01000000 04030201 0d0c0b0a 02000000"));
    rs::ReadFlash read;
    read.success = 1;
    read.errorMsg[0] = 'x';
    read.totalSize = 300;
    read.numPackets = 3;
    EXPECT_EQ(recordImage(read), flatImage("08000000 01000000 78 z63 2c010000 03000000"));
}

}  // namespace
