// The bootloader configuration's typed and JSON forms and the two flash layouts.
#include <gtest/gtest.h>

#include "tavk/device/DeviceBootloader.hpp"

namespace {

using tavk::DeviceBootloader;
using tavk::bootloader::Section;
using Config = DeviceBootloader::Config;

TEST(BootloaderConfig, DefaultJsonText) {
    const auto json = Config().toJson();
    EXPECT_EQ(json.dump(),
              R"({"appMem":-1,"network":{"ipv4":0,"ipv4Dns":0,"ipv4DnsAlt":0,"ipv4Gateway":0,"ipv4Mask":0,)"
              R"("ipv6":[0,0,0,0],"ipv6Dns":[0,0,0,0],"ipv6DnsAlt":[0,0,0,0],"ipv6Gateway":[0,0,0,0],)"
              R"("ipv6Prefix":0,"mac":[0,0,0,0,0,0],"staticIpv4":false,"staticIpv6":false,"timeoutMs":30000},)"
              R"("usb":{"maxUsbSpeed":3,"pid":63036,"timeoutMs":3000,"vid":999},"userBlChecksum":0,"userBlSize":0})");
}

TEST(BootloaderConfig, IPv4TextsAndNumbers) {
    Config config;
    config.setStaticIPv4("192.168.1.50", "255.255.255.0", "192.168.1.1");
    EXPECT_EQ(config.network.ipv4, 838969536u);
    EXPECT_EQ(config.network.ipv4Mask, 16777215u);
    EXPECT_EQ(config.network.ipv4Gateway, 16885952u);
    EXPECT_TRUE(config.isStaticIPV4());
    EXPECT_EQ(config.getIPv4(), "192.168.1.50");
    EXPECT_EQ(config.getIPv4Mask(), "255.255.255.0");
    EXPECT_EQ(config.getIPv4Gateway(), "192.168.1.1");
    config.setDynamicIPv4("", "", "");
    EXPECT_FALSE(config.isStaticIPV4());
    EXPECT_EQ(config.getIPv4(), "0.0.0.0");

    // A typo must not silently become 0.0.0.0 (an unreachable device); the old values stay.
    config.setStaticIPv4("10.0.0.7", "255.0.0.0", "10.0.0.1");
    EXPECT_THROW(config.setStaticIPv4("192.168.1.500", "255.255.255.0", "192.168.1.1"), std::invalid_argument);
    EXPECT_THROW(config.setDnsIPv4("8.8.8", ""), std::invalid_argument);
    EXPECT_EQ(config.getIPv4(), "10.0.0.7");
    config.setDnsIPv4("8.8.8.8", "");
    EXPECT_EQ(config.getDnsIPv4(), "8.8.8.8");
    EXPECT_EQ(config.getDnsAltIPv4(), "0.0.0.0");
}

TEST(BootloaderConfig, MacAddressTexts) {
    Config config;
    config.setMacAddress("aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(config.network.mac, (std::array<std::uint8_t, 6>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(config.getMacAddress(), "AA:BB:CC:DD:EE:FF");
    for (const char* bad : {"aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:ff:00", "aa-bb-cc-dd-ee-ff", "zz:bb:cc:dd:ee:ff",
                            "1ff:02:03:04:05:06", "aa:bb:cc:dd:ee:-1", "aa:bb:cc::ee:ff", "aa:bb:cc:dd:ee:fff"}) {
        try {
            config.setMacAddress(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid MAC address format ") + bad);
        }
    }
    EXPECT_EQ(config.getMacAddress(), "AA:BB:CC:DD:EE:FF");
    config.setMacAddress("1:2:3:4:5:f");
    EXPECT_EQ(config.getMacAddress(), "01:02:03:04:05:0F");
    config.setMacAddress("");
    EXPECT_EQ(config.getMacAddress(), "00:00:00:00:00:00");
}

TEST(BootloaderConfig, ReadingKeepsUnknownKeysAndMissingFields) {
    const auto document = nlohmann::json::parse(R"({"usb": {"vid": 1234}, "vendorExtra": {"a": [1, 2]}, "appMem": 0.9})");
    auto config = Config::fromJson(document);
    EXPECT_EQ(config.usb.vid, 1234);
    EXPECT_EQ(config.usb.pid, 0xF63C);
    EXPECT_EQ(config.usb.timeoutMs, 3000);
    EXPECT_EQ(config.appMem, tavk::bootloader::Memory::FLASH);  // floating numbers are truncated
    config.setStaticIPv4("192.168.1.50", "255.255.255.0", "");
    const auto written = config.toJson();
    EXPECT_EQ(written.at("vendorExtra"), document.at("vendorExtra"));
    EXPECT_EQ(written.at("network").at("ipv4"), 838969536u);
    EXPECT_EQ(written.at("usb").at("vid"), 1234);

    // Wrong types are the JSON library's type errors.
    EXPECT_THROW(Config::fromJson(nlohmann::json::parse(R"({"appMem": "FLASH"})")), nlohmann::json::type_error);
    EXPECT_THROW(Config::fromJson(nlohmann::json::parse(R"({"network": {"mac": 5}})")), nlohmann::json::type_error);
    // A document that is not an object leaves the defaults.
    EXPECT_EQ(Config::fromJson(nlohmann::json::array()).usb.timeoutMs, 3000);
}

TEST(BootloaderLayout, OffsetsAndSizes) {
    using tavk::bootloader::getStructure;
    using tavk::bootloader::Type;
    const auto network = getStructure(Type::NETWORK);
    const auto usb = getStructure(Type::USB);
    EXPECT_EQ(network.offset.at(Section::BOOTLOADER_CONFIG), 8372224);
    EXPECT_EQ(usb.offset.at(Section::BOOTLOADER_CONFIG), 1032192);
    EXPECT_EQ(network.size.at(Section::BOOTLOADER_CONFIG), 16384);
    EXPECT_EQ(usb.size.at(Section::BOOTLOADER), 1031680);
    EXPECT_EQ(network.size.at(Section::BOOTLOADER), 4193792);
    EXPECT_EQ(network.offset.at(Section::APPLICATION), 8388608);
    EXPECT_EQ(usb.offset.at(Section::APPLICATION), 1048576);
    // Regions meet: the bootloader region ends where the next begins.
    EXPECT_EQ(usb.offset.at(Section::BOOTLOADER) + usb.size.at(Section::BOOTLOADER),
              usb.offset.at(Section::BOOTLOADER_CONFIG));
    EXPECT_EQ(network.offset.at(Section::BOOTLOADER) + network.size.at(Section::BOOTLOADER),
              network.offset.at(Section::USER_BOOTLOADER));
    EXPECT_EQ(getStructure(static_cast<Type>(5)).offset, usb.offset);
    try {
        tavk::bootloader::regionOffset(usb, Section::USER_BOOTLOADER);
        ADD_FAILURE() << "USB layout has a user bootloader";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    try {
        getStructure(Type::AUTO);
        ADD_FAILURE() << "AUTO has a layout";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid argument to getStructure function");
    }
}

}  // namespace
