#include <gtest/gtest.h>

#include <thread>

#include "cloud/notifications/StartupNotifications.hpp"
#include "support/LibraryLogCapture.hpp"
#include "support/StandInService.hpp"

using namespace tavk;
using namespace tavk::utility;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

json entry(const std::string& message, json versions, json platforms, json protocols, json os, json skus) {
    return {{"message", message}, {"tarvikVersions", versions}, {"platforms", platforms}, {"protocols", protocols},
            {"osVersions", os}, {"deviceSKUs", skus}};
}

const json any = json::array();

}  // namespace

TEST(StartupNotifications, FilterTable) {
    const json document = {
        {"messages",
         json::array({
             entry("all", any, any, any, any, any),
             entry("usb only", any, any, {"usb"}, any, any),
             entry("tcpip only", any, any, {"tcpip"}, any, any),
             entry("star protocol", any, any, {"*"}, any, any),
             entry("major 3", {"3.*"}, any, any, any, any),
             entry("star in the middle", {"3.*.1"}, any, any, any, any),
             entry("qrnc4 product", any, {"QRNC4"}, any, any, {"VYRE QRNC4 *"}),
             entry("os exact", any, any, any, {"1.14.1"}, any),
             entry("bad element", {"3.*", 5}, any, any, any, any),
             entry("empty pattern", {"3.*", ""}, any, any, any, any),
             entry("", any, any, any, any, any),
             {{"message", 7}, {"tarvikVersions", any}, {"platforms", any}, {"protocols", any}, {"osVersions", any}, {"deviceSKUs", any}},
             {{"message", "missing key"}, {"tarvikVersions", any}, {"platforms", any}, {"protocols", any}, {"osVersions", any}},
             {{"message", "not an array"}, {"tarvikVersions", "3.*"}, {"platforms", any}, {"protocols", any}, {"osVersions", any}, {"deviceSKUs", any}},
             "not an object",
         })}};

    struct Device {
        const char* name;
        std::string version;
        Platform platform;
        ZiprailProtocol_t protocol;
        std::string os;
        std::string sku;
        std::vector<std::string> expected;
    } devices[] = {
        {"usb qrnc4", "3.12.1", Platform::QRNC4, ZIP_RAIL_USB_VSC, "1.14.1", "VYRE QRNC4 PoE",
         {"all", "usb only", "star protocol", "major 3", "qrnc4 product", "os exact"}},
        {"cdc", "3.12.1", Platform::QRNC2, ZIP_RAIL_USB_CDC, "", "X", {"all", "usb only", "star protocol", "major 3"}},
        {"endpoint", "2.0.0", Platform::QRNC3, ZIP_RAIL_USB_EP, "", "", {"all", "usb only", "star protocol"}},
        {"tcpip", "3.*.1", Platform::QRNC4, ZIP_RAIL_TCP_IP, "1.14", "VYRE QRNC4", {"all", "tcpip only", "star protocol", "major 3", "star in the middle"}},
        {"pcie", "4.0", Platform::QRNC2, ZIP_RAIL_PCIE, "", "", {"all", "star protocol"}},
    };
    for (const auto& d : devices) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(collectMessages(document, d.version, d.platform, d.protocol, d.os, d.sku), d.expected);
    }

    EXPECT_TRUE(collectMessages(json{{"messages", json::array()}}, "3", Platform::QRNC2, ZIP_RAIL_USB_VSC, "", "").empty());
    EXPECT_TRUE(collectMessages(json::array(), "3", Platform::QRNC2, ZIP_RAIL_USB_VSC, "", "").empty());
    EXPECT_THROW(collectMessages(document, "3", static_cast<Platform>(9), ZIP_RAIL_USB_VSC, "", ""), std::invalid_argument);
    // Without a "messages" array the platform is never looked at.
    EXPECT_NO_THROW(collectMessages(json::object(), "3", static_cast<Platform>(9), ZIP_RAIL_USB_VSC, "", ""));
}

TEST(StartupNotifications, NoticesReachTheTerminalWithoutControlCharacters) {
    EXPECT_EQ(printableNotice("line one\nline \x1b[31mtwo\x07\r\t"), "line one\nline [31mtwo");
    EXPECT_EQ(printableNotice("plain \xc3\xa9"), "plain \xc3\xa9");
}

TEST(StartupNotifications, FetchAnswersAndFailures) {
    test::StandInService service;
    service.route("GET", "/doc.json", test::reply(200, R"({"messages":[]})"));
    service.route("GET", "/missing.json", test::reply(404, "no"));
    service.route("GET", "/text.json", test::reply(200, "hello", "text/plain"));
    service.route("GET", "/array.json", test::reply(200, "[1]"));
    service.route("GET", "/comment.json", test::reply(200, "{/* c */}"));
    service.route("GET", "/huge.json", test::reply(200, "{\"messages\":[],\"pad\":\"" + std::string(400000, 'p') + "\"}"));

    struct Case {
        const char* path;
        json expected;
        bool logged;
    } cases[] = {
        {"/doc.json", json{{"messages", json::array()}}, false},
        {"/missing.json", json::object(), true},
        {"/text.json", json::object(), true},
        {"/array.json", json::object(), false},
        {"/comment.json", json::object(), true},
        {"/huge.json", json::object(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LibraryLogCapture log;
        EXPECT_EQ(getStartupNotifications(service.url(c.path), nullptr), c.expected);
        EXPECT_EQ(log.contains("Startup notification request failed"), c.logged) << log.text();
    }
    LibraryLogCapture log;
    EXPECT_EQ(getStartupNotifications("", nullptr), json::object());
    EXPECT_TRUE(log.text().empty());
}

TEST(StartupNotifications, CancelBeforeAndDuringTheTransfer) {
    test::StandInService service;
    auto slow = test::reply(200, R"({"messages":[]})");
    slow.trickleChunk = 1;
    slow.trickleInterval = 200ms;
    service.route("GET", "/slow.json", slow);

    std::atomic<bool> cancel{true};
    EXPECT_EQ(getStartupNotifications(service.url("/slow.json"), &cancel), json::object());
    EXPECT_EQ(service.requestCount("/slow.json"), 0u);

    cancel = false;
    LibraryLogCapture log;
    std::thread canceller([&] {
        service.waitForRequests("/slow.json", 1, 5s);
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(getStartupNotifications(service.url("/slow.json"), &cancel), json::object());
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // the body alone takes over 3 s
    EXPECT_FALSE(log.contains("Startup notification request failed"));
}
