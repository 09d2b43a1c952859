#include "tavk/utility/Resources.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "BuildPaths.hpp"
#include "TestFiles.hpp"
#include "TestImageHeader.hpp"
#include "tavk/build/resources.hpp"
#include "tavk/device/BoardConfig.hpp"
#include "tavk/serialization/Wire.hpp"
#include "utility/archive/PackageUnpacker.hpp"
#include "utility/embedded/EmbeddedFilesystem.hpp"

using namespace tavk;
using namespace tavk::test;
namespace fs = std::filesystem;

namespace {

const std::string COMMIT = build::DEVICE_FW_COMMIT;

Bytes defaultBlock(UsbSpeed speed = UsbSpeed::SUPER) {
    BoardConfig board;
    board.usb.maxSpeed = speed;
    return createBootBlock(utility::serializeToWire(board), BOARD_CONFIG_LOAD_ADDRESS, BOARD_CONFIG_KIND_TAG);
}

}  // namespace

TEST(BootBlock, LayoutChecksumAndPadding) {
    const Bytes abc = createBootBlock(toBytes("abc"), 0x78010000, 0x21EA17E6);
    ASSERT_EQ(abc.size(), 63u);
    EXPECT_EQ(Bytes(abc.begin(), abc.begin() + 4), toBytes("MA2x"));
    EXPECT_EQ(Bytes(abc.begin() + 40, abc.begin() + 59),
              (Bytes{0x8A, 0x00, 0x00, 0x01, 0x78, 0x04, 0x00, 0xE6, 0x17, 0xEA, 0x21, 0x8B, 0x5C, 0x88, 0x0B, 0x03,
                     0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(abc.begin() + 59, abc.end()), (Bytes{'a', 'b', 'c', 0}));

    const Bytes empty = createBootBlock({}, 0x78010000, 0x21EA17E6);
    ASSERT_EQ(empty.size(), 59u);
    EXPECT_EQ(Bytes(empty.begin() + 51, empty.begin() + 55), (Bytes{0x05, 0x15, 0x00, 0x00}));

    const int paddings[] = {0, 3, 2, 1, 0};
    const int words[] = {3, 4, 4, 4, 4};
    for (int n = 0; n <= 4; ++n) {
        const Bytes block = createBootBlock(Bytes(static_cast<size_t>(n), 1), 1, 2);
        EXPECT_EQ(block.size(), static_cast<size_t>(59 + n + paddings[n])) << n;
        EXPECT_EQ(block[45] | block[46] << 8, words[n]) << n;
    }
    EXPECT_EQ(createBootBlock(Bytes(262128), 1, 2).size(), 59u + 262128u);
    EXPECT_THROW(createBootBlock(Bytes(262129), 1, 2), std::length_error);
}

TEST(BootBlock, DefaultBoardConfigEncoding) {
    const Bytes expected = {0xB9, 0x14,  // BoardConfig
                            0xB9, 0x07, 0x81, 0xE7, 0x03, 0x81, 0x3B, 0xF6,
                            0x81, 0xE7, 0x03, 0x81, 0x3D, 0xF6,              // usb ids
                            0x04, 0xBD, 0x00, 0xBD, 0x00,                    // speed, names
                            0xB9, 0x03, 0x00, 0x01, 0x00,                    // network
                            0xBA, 0x00, 0xBE, 0xBE, 0xBB, 0x00, 0xBB, 0x00,  // sysctl .. uart
                            0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0x00,  // .. nonExclusive
                            0xBB, 0x00, 0xBE, 0xBE, 0xBB, 0x00, 0xBE};       // camera .. eeprom
    EXPECT_EQ(utility::serializeToWire(BoardConfig{}), expected);

    // Only the speed byte and the checksum change with the USB speed.
    const Bytes super = defaultBlock(UsbSpeed::SUPER), high = defaultBlock(UsbSpeed::HIGH);
    ASSERT_EQ(super.size(), high.size());
    std::vector<size_t> differing;
    for (size_t i = 0; i < super.size(); ++i)
        if (super[i] != high[i]) differing.push_back(i);
    for (auto i : differing) EXPECT_TRUE((i >= 51 && i < 55) || i == 59 + 16) << i;
    EXPECT_EQ(high[59 + 16], 0x03);
}

TEST(Resources, DeviceFirmwareForEveryOpenVinoVersion) {
    const fs::path images = TARVIK_TEST_FIRMWARE_IMAGES;
    if (images.empty()) GTEST_SKIP() << "real firmware packages are embedded";
    auto& resources = Resources::getInstance();
    const Bytes universal = readFile(images / ("tarvik-device-openvino-universal-" + COMMIT + ".cmd"));
    const Bytes block = defaultBlock();
    for (auto v :
         {OpenVINO::VERSION_2020_4, OpenVINO::VERSION_2021_1, OpenVINO::VERSION_2021_2, OpenVINO::VERSION_2021_3,
          OpenVINO::VERSION_2021_4, OpenVINO::VERSION_2022_1, OpenVINO::VERSION_UNIVERSAL}) {
        const std::string name = OpenVINO::getVersionName(v);
        SCOPED_TRACE(name);
        const bool patched = v < OpenVINO::VERSION_2021_4;
        const Bytes image =
            patched ? readFile(images / ("tarvik-device-openvino-" + name + "-" + COMMIT + ".cmd")) : universal;
        const Bytes firmware = resources.getDeviceFirmware(false, v);
        ASSERT_EQ(firmware.size(), block.size() + image.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), firmware.begin()));
        EXPECT_TRUE(
            std::equal(image.begin(), image.end(), firmware.begin() + static_cast<std::ptrdiff_t>(block.size())));
        const auto header = testfw::parseHeader(firmware.data() + block.size(), image.size());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->variant, patched ? name : "universal");
        EXPECT_EQ(header->commit, COMMIT);
        EXPECT_TRUE(testfw::verifyImage(firmware.data() + block.size(), image.size()));
    }
    try {
        resources.getDeviceFirmware(false, OpenVINO::VERSION_2020_3);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "OpenVINO 2020.3 is not available anymore");
    }
}

TEST(Resources, FirmwareFromAFileStillGetsTheBootBlock) {
    TempDir dir;
    writeFile(dir.path / "fw.cmd", toBytes("custom"));
    DeviceBase::Config config;
    Bytes expected = defaultBlock();
    const Bytes custom = toBytes("custom");
    expected.insert(expected.end(), custom.begin(), custom.end());
    EXPECT_EQ(Resources::getInstance().getDeviceFirmware(config, dir.path / "fw.cmd"), expected);
    // A file is read again by every boot: it may have been replaced meanwhile.
    writeFile(dir.path / "fw.cmd", toBytes("other"));
    const auto replaced = Resources::getInstance().getSharedDeviceFirmware(config, dir.path / "fw.cmd");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(Bytes(replaced->end() - 5, replaced->end()), toBytes("other"));
    try {
        Resources::getInstance().getDeviceFirmware(config, dir.path / "missing.cmd");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "File at path " + (dir.path / "missing.cmd").string() + " doesn't exist.");
    }
}

TEST(Resources, BootloaderAndPackages) {
    auto& resources = Resources::getInstance();
    const fs::path images = TARVIK_TEST_FIRMWARE_IMAGES;
    if (!images.empty()) {
        EXPECT_EQ(resources.getBootloaderFirmware(bootloader::Type::USB),
                  readFile(images / "tarvik-bootloader-usb.cmd"));
        EXPECT_EQ(resources.getBootloaderFirmware(bootloader::Type::NETWORK),
                  readFile(images / "tarvik-bootloader-eth.cmd"));
        const TarXzAccessor qrnc4(resources.getDeviceQRNC4Fwp());
        EXPECT_EQ(qrnc4.getFile("tarvik-device-qrnc4-fw.img"), readFile(images / "tarvik-device-qrnc4-fw.img"));
        EXPECT_FALSE(qrnc4.getFile("./tarvik-device-qrnc4-fw.img"));
    }
    EXPECT_THROW(resources.getBootloaderFirmware(bootloader::Type::AUTO), std::invalid_argument);
    EXPECT_THROW(resources.getBootloaderFirmware(static_cast<bootloader::Type>(7)), std::invalid_argument);
    EXPECT_THROW(resources.getDeviceQRNC3Fwp(), std::invalid_argument);
}

TEST(Resources, EmbeddedFilesystemNormalisesNames) {
    const auto& fs = getEmbeddedFilesystem();
    const std::string name = build::BOOTLOADER_FWP_NAME;
    const auto file = fs.open(name);
    EXPECT_GT(file.size(), 0u);
    for (const auto& variant : {"/" + name, name + "/", "//" + name + "//"})
        EXPECT_EQ(fs.open(variant).begin(), file.begin()) << variant;
    EXPECT_TRUE(fs.exists(std::string(build::DEVICE_FWP_NAME).substr(0, 58) + "-LICENSE"));
    EXPECT_THROW(fs.open("missing.tar.xz"), std::system_error);
    // The build packs its own viewer page when no bundle is given.
    ASSERT_TRUE(fs.exists(build::VISUALIZER_NAME));
    const auto viewer = Resources::getInstance().getEmbeddedVisualizer();
    EXPECT_TRUE(viewer.getFile("index/index.html"));
    EXPECT_FALSE(viewer.getFile("index.html"));
}

TEST(Resources, AFailedPackageThreadReachesTheWaitingGetter) {
    PackageGroup group;
    std::array<const char*, 1> wanted = {"x"};
    group.thread = std::thread(getLazyTarXzFunction<1>(group.mutex, group.cv, group.ready, group.error,
                                                       "no-such-package.tar.xz", wanted, group.entries));
    EXPECT_THROW(group.wait(), std::system_error);
    group.thread.join();
}

TEST(ResourcesDeathTest, OverrideVariables) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TARVIK_DEVICE_BINARY", "/nonexistent/fw.cmd", 1);
            try {
                Resources::getInstance().getDeviceFirmware(false, OpenVINO::VERSION_UNIVERSAL);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(3),
        "File at path /nonexistent/fw.cmd pointed to by TARVIK_DEVICE_BINARY doesn't exist.");
    EXPECT_EXIT(
        {
            setenv("TARVIK_BOOTLOADER_BINARY_USB", "/nonexistent/bl.cmd", 1);
            Resources::getInstance().getBootloaderFirmware(bootloader::Type::NETWORK);  // variable of the other type
            try {
                Resources::getInstance().getBootloaderFirmware(bootloader::Type::USB);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(3),
        "File at path /nonexistent/bl.cmd pointed to by TARVIK_BOOTLOADER_BINARY_USB doesn't exist.");
}

// Every boot of a configuration shares one image: a copy built per boot was megabytes the
// booting thread's allocator kept.
TEST(Resources, SharedDeviceFirmwareIsBuiltOncePerBoardConfiguration) {
    auto& resources = Resources::getInstance();
    DeviceBase::Config super;
    DeviceBase::Config high;
    high.board.usb.maxSpeed = UsbSpeed::HIGH;
    const auto first = resources.getSharedDeviceFirmware(super);
    const auto highImage = resources.getSharedDeviceFirmware(high);
    ASSERT_TRUE(first && highImage);
    EXPECT_EQ(resources.getSharedDeviceFirmware(super).get(), first.get());
    EXPECT_EQ(resources.getSharedDeviceFirmware(high).get(), highImage.get());
    EXPECT_NE(first.get(), highImage.get());
    EXPECT_EQ(*first, resources.getDeviceFirmware(super));
    const Bytes highBlock = defaultBlock(UsbSpeed::HIGH);
    ASSERT_GT(highImage->size(), highBlock.size());
    EXPECT_TRUE(std::equal(highBlock.begin(), highBlock.end(), highImage->begin()));
    EXPECT_EQ(highImage->size() - highBlock.size(), first->size() - defaultBlock().size()) << "the same device image";
}

// Four built images are kept, the least recently used one goes: a fifth configuration evicts the
// oldest, and a configuration used again meanwhile stays.
TEST(Resources, SharedDeviceFirmwareKeepsTheFourMostRecentlyUsedImages) {
    auto& resources = Resources::getInstance();
    std::vector<DeviceBase::Config> configs(6);
    for (std::size_t i = 0; i < configs.size(); ++i) configs[i].board.watchdogTimeoutMs = 7100 + i;
    std::vector<std::shared_ptr<const Bytes>> built;
    for (std::size_t i = 0; i < 4; ++i) built.push_back(resources.getSharedDeviceFirmware(configs[i]));
    // 0 used again, then 4 is built: 1, the least recently used, goes.
    EXPECT_EQ(resources.getSharedDeviceFirmware(configs[0]).get(), built[0].get());
    built.push_back(resources.getSharedDeviceFirmware(configs[4]));
    for (const std::size_t kept : {0, 2, 3, 4})
        EXPECT_EQ(resources.getSharedDeviceFirmware(configs[kept]).get(), built[kept].get()) << kept;
    // Built again, equal to the evicted one (the old one is still held here).
    const auto again = resources.getSharedDeviceFirmware(configs[1]);
    EXPECT_NE(again.get(), built[1].get()) << "a fifth image was kept";
    EXPECT_EQ(*again, *built[1]);
    // That took 1 in and let the least recently used (0, the first of the last round) go.
    EXPECT_NE(resources.getSharedDeviceFirmware(configs[0]).get(), built[0].get());
}
