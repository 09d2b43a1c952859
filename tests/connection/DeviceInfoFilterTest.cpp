/*
 * Checks how a text typed by a user is sorted into an id, an address or a port path, how device
 * data reaches a search descriptor, and how environment variables filter devices and set the
 * search time. The first tests call the library directly in this process. The filter and timeout
 * tests go through probe::run instead, which starts a child process with its own environment for
 * each case, and judge it by its exit code and printed lines.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ProbeRunner.hpp"
#include "tavk/device/DeviceInfo.hpp"
#include "tavk/device/DevicePlatform.hpp"
#include "tavk/device/ZiprailConnection.hpp"

using tavk::DeviceInfo;

TEST(DeviceInfo, FromTextAsTyped) {
    const DeviceInfo ip("192.168.1.44");
    EXPECT_EQ(ip.name, "192.168.1.44");
    EXPECT_EQ(ip.protocol, ZIP_RAIL_TCP_IP);
    EXPECT_TRUE(ip.deviceId.empty());

    // Two numbers are too few for an IPv4 address, so the text counts as a port path. The protocol
    // stays open rather than being narrowed to USB.
    const DeviceInfo port("1.3");
    EXPECT_EQ(port.name, "1.3");
    EXPECT_EQ(port.protocol, ZIP_RAIL_ANY_PROTOCOL);

    // Without any dot the text goes to deviceId and name stays empty. State and platform remain
    // wildcards, since the text says nothing about them.
    const DeviceInfo id("18443010C1E5A70F00");
    EXPECT_EQ(id.deviceId, "18443010C1E5A70F00");
    EXPECT_TRUE(id.name.empty());
    EXPECT_EQ(DeviceInfo("").deviceId, "");
    EXPECT_EQ(id.state, ZIP_RAIL_ANY_STATE);
    EXPECT_EQ(id.platform, ZIP_RAIL_ANY_PLATFORM);
}

// Digits and dots alone were meant as an address or a port path; one that is neither would be
// searched for as a name no device has.
TEST(DeviceInfo, AMalformedAddressIsRefusedAndNamed) {
    for (const char* text : {"127.0.0", "127.0.0.256", "1..2", "0.1", "192.168.1.44.5.6.7.8.9"}) {
        try {
            // The braces matter: with parentheses this line would declare a function taking a
            // parameter called text, and no constructor would run.
            DeviceInfo info{std::string(text)};
            ADD_FAILURE() << text << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) +
                          "' is neither an IPv4 address (four numbers from 0 to 255, such as 127.0.0.2) nor a USB port "
                          "path (a bus and hub port numbers from 1, such as 1.3.2)");
        }
    }
    // Port paths, a bus alone and host names stay names.
    for (const char* text : {"1.3.2", "2.", "3.1.4.1.5.9.2.6", "camera.local", "127.0.0.2"})
        EXPECT_EQ(DeviceInfo(std::string(text)).name, text);
}

TEST(DeviceInfo, SearchTemplateCutsLongTextsAndPrints) {
    // Both texts are longer than the descriptor's fields: the 70 characters come back as 63 and
    // the 40 as 31, each still ending in a terminator.
    DeviceInfo info(std::string(70, 'n'), std::string(40, 'i'), ZIP_RAIL_BOOTED, ZIP_RAIL_TCP_IP, ZIP_RAIL_MYRIAD_X,
                    ZIP_RAIL_SUCCESS);
    const deviceDesc_t desc = info.getZiprailDeviceDesc();
    EXPECT_EQ(std::string(desc.name), std::string(63, 'n'));
    EXPECT_EQ(std::string(desc.mxid), std::string(31, 'i'));
    EXPECT_FALSE(desc.nameHintOnly);
    EXPECT_EQ(desc.platform, ZIP_RAIL_MYRIAD_X);
    // The way back cannot restore what was cut, so the name now has 63 characters.
    EXPECT_EQ(DeviceInfo(desc).name, std::string(63, 'n'));

    EXPECT_EQ(DeviceInfo("10.0.0.1").toString(),
              "DeviceInfo(name=10.0.0.1, deviceId=, ZIP_RAIL_ANY_STATE, ZIP_RAIL_TCP_IP, ZIP_RAIL_ANY_PLATFORM, "
              "ZIP_RAIL_SUCCESS)");
    // A value outside the named states must still print, with a placeholder, because toString also
    // serves log lines.
    info.state = static_cast<ZiprailDeviceState_t>(42);
    EXPECT_NE(info.toString().find("INVALID_ENUM_VALUE"), std::string::npos);
    const DeviceInfo local = DeviceInfo::local();
    EXPECT_EQ(local.state, ZIP_RAIL_BOOTED);
    EXPECT_EQ(local.protocol, ZIP_RAIL_LOCAL_SHDMEM);
}

TEST(DevicePlatform, Names) {
    EXPECT_EQ(tavk::platform2string(tavk::Platform::QRNC3), "QRNC3");
    EXPECT_EQ(tavk::string2platform("qRnC3"), tavk::Platform::QRNC3);
    try {
        tavk::string2platform("QRNC9x");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        // The message quotes the text as typed, although the lookup itself ignores case.
        EXPECT_STREQ(e.what(), "Unknown platform: QRNC9x");
    }
    EXPECT_THROW(tavk::platform2string(static_cast<tavk::Platform>(7)), std::invalid_argument);
    // Blanks around an entry are dropped before comparing; case still counts, unlike in the
    // platform lookup.
    EXPECT_TRUE(tavk::isInCommaSeparatedVar(" a , b ", "b"));
    EXPECT_FALSE(tavk::isInCommaSeparatedVar("a,b", "B"));
    EXPECT_FALSE(tavk::isInCommaSeparatedVar("", ""));
}

// The id and name lists, each case in its own process (the library reads them once).
TEST(DeviceFilterEnv, ListsAndStatusTable) {
    // Each entry is name:id:status. Status 0 is success, and 9 produces the permission warning
    // expected below. "AAA" and "aaa" differ only in case, which shows that ids are matched
    // exactly.
    const std::vector<std::string> devices = {"10.0.0.1:AAA:0", "10.0.0.2:BBB:0", "10.0.0.3:CCC:9", "10.0.0.4:aaa:0"};
    struct Case {
        std::map<std::string, std::string> env;
        bool skipInvalid;
        std::set<std::string> expected;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {{}, false, {"AAA", "BBB", "CCC", "aaa"}, "Adding device to the filtered list"},
        {{{"TARVIK_DEVICE_MXID_LIST", " AAA ,  CCC "}},
         false,
         {"AAA", "CCC"},
         "Skipping device: DeviceInfo(name=10.0.0.4"},
        {{{"TARVIK_DEVICE_MXID_LIST", "AAA,BBB"}, {"TARVIK_DEVICE_ID_LIST", "BBB,CCC"}}, false, {"BBB"}, ""},
        {{{"TARVIK_DEVICE_ID_LIST", "aaa"}}, false, {"aaa"}, ""},
        {{{"TARVIK_DEVICE_NAME_LIST", "10.0.0.2, 10.0.0.3"}}, false, {"BBB", "CCC"}, ""},
        {{{"TARVIK_DEVICE_NAME_LIST", "10.0.0.2,10.0.0.3"}},
         true,
         {"BBB"},
         "Insufficient permissions to communicate with ZIP_RAIL_BOOTED device having name \"10.0.0.3\". Make sure udev "
         "rules are set"},
        {{{"TARVIK_DEVICE_MXID_LIST", "ZZZ"}}, true, {}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"filter", c.skipInvalid ? "1" : "0"};
        args.insert(args.end(), devices.begin(), devices.end());
        const auto result = probe::run(c.env, args);
        // A child that failed says nothing about filtering, so the test stops here instead of
        // comparing its ids.
        ASSERT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.ids(), c.expected) << testing::PrintToString(c.env);
        if (!c.logged.empty()) {
            EXPECT_TRUE(result.logged(c.logged)) << c.logged;
        }
    }
    // Any other bad status is named in the warning.
    const auto busy = probe::run({}, {"filter", "1", "10.0.0.5:EEE:10"});
    EXPECT_TRUE(busy.ids().empty());
    EXPECT_TRUE(busy.logged(
        "skipping ZIP_RAIL_BOOTED device having name \"10.0.0.5\" (status: ZIP_RAIL_DEVICE_ALREADY_IN_USE)"));
}

TEST(DeviceFilterEnv, SearchTimeout) {
    // The leading number in milliseconds ("2500ms" is 2500); no number keeps the default with a
    // warning from the conversion.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "10000", ""},
        {"  750 ", "750", ""},
        {"0", "0", ""},
        {"2500ms", "2500", ""},
        {"5s", "5", ""},
        {"abc", "10000", "TARVIK_SEARCH_TIMEOUT value invalid: stoi"},
        {"99999999999", "10000", "TARVIK_SEARCH_TIMEOUT value out of range: stoi"}};
    for (const auto& [value, expected, warning] : cases) {
        std::map<std::string, std::string> env;
        // A row with an empty value leaves the variable out of the map, so probe::run removes it
        // from the child and the unset case is tested.
        if (!value.empty()) env["TARVIK_SEARCH_TIMEOUT"] = value;
        // The probe prints one MS line per argument, counting the mode word, so two words make it
        // read the time twice in one process.
        const auto result = probe::run(env, {"searchtime", "searchtime"});
        EXPECT_EQ(result.exitCode, 0) << value;
        EXPECT_EQ(result.with("MS "), (std::vector<std::string>{expected, expected})) << value;
        // Two warnings for two reads show that a bad value is converted and reported again each
        // time.
        EXPECT_EQ(result.count("TARVIK_SEARCH_TIMEOUT value"), warning.empty() ? 0 : 2) << value;
        if (!warning.empty()) {
            EXPECT_TRUE(result.logged(warning)) << value;
        }
    }
}
