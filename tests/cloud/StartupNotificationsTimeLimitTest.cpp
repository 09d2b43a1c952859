/*
 * Checks that a notice request to a service answering after 6 s gives up and hands back an empty
 * JSON object, not the late message.
 */
#include <gtest/gtest.h>

#include "cloud/notifications/StartupNotifications.hpp"
#include "support/LibraryLogCapture.hpp"
#include "support/StandInService.hpp"

using namespace tavk;
using namespace std::chrono_literals;

// The notice request's 5 s limit is fixed, so this test waits it out for real.
TEST(StartupNotificationsTimeLimit, ServiceSlowerThanFiveSecondsGivesNothing) {
    test::StandInService service;
    auto late = test::reply(200, R"({"messages":[{"message":"late","tarvikVersions":[],"platforms":[],"protocols":[],"osVersions":[],"deviceSKUs":[]}]})");
    late.delay = 6s;
    service.route("GET", "/late.json", late);
    LibraryLogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(utility::getStartupNotifications(service.url("/late.json"), nullptr), nlohmann::json::object());
    const auto took = std::chrono::steady_clock::now() - start;
    // The window sits between the 5 s limit and the 6 s reply: 100 ms of slack below the limit,
    // and an upper bound that a wait for the answer would break.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 5900ms);
    EXPECT_TRUE(log.contains("Startup notification request failed: HTTP 0, "));
}
