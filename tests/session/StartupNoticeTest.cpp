// A session prints the maker's startup notices that match its device, fetched in a thread of
// its own; here from a local stand-in. The variables are read once per process: child process.
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "session/SessionFixture.hpp"
#include "support/StandInService.hpp"

using namespace std::chrono_literals;
using nlohmann::json;

using sessiontest::SessionTest;

TEST_F(SessionTest, StartupNoticesMatchingTheDeviceArePrinted) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const auto child = [this] {
        tavk::test::StandInService service;
        const json any = json::array();
        const auto notice = [&](const std::string& text, json protocols) {
            return json{{"message", text},  {"tarvikVersions", any}, {"platforms", any},
                        {"protocols", protocols}, {"osVersions", any}, {"deviceSKUs", any}};
        };
        const json document = {{"messages", json::array({notice("notice for network devices", {"tcpip"}),
                                                         notice("notice for usb devices", {"usb"})})}};
        service.route("GET", "/notices.json", tavk::test::reply(200, document.dump()));
        setenv("TARVIK_STARTUP_NOTIFICATIONS_URL", service.url("/notices.json").c_str(), 1);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "0", 1);
        const auto printed = std::filesystem::temp_directory_path() / ("notices-" + std::to_string(getpid()));
        if (!std::freopen(printed.c_str(), "w", stderr)) sessiontest::leave(3);
        auto device = open();
        if (!service.waitForRequests("/notices.json", 1, 5000ms)) sessiontest::leave(2);
        std::this_thread::sleep_for(500ms);  // the thread prints once the reply is in
        device.reset();
        std::fflush(stderr);
        std::ifstream in(printed);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(printed);
        const bool network = text.find("notice for network devices") != std::string::npos;
        const bool usb = text.find("notice for usb devices") != std::string::npos;
        // Leaves without tearing the fixture down, as the other child-process tests do.
        sessiontest::leave(network && !usb ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}
