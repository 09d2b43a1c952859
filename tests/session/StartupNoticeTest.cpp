// A session prints the maker's startup notices that match its device, fetched in a thread of
// its own; here from a local stand-in. The variables are read once per process: child process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
        auto device = open();
        if (!service.waitForRequests("/notices.json", 1, 5000ms)) std::exit(2);
        std::this_thread::sleep_for(500ms);  // the thread prints once the reply is in
        device.reset();
        std::exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "notice for network devices");
}
