// The default reconnection time-out waited out for real: a device away for longer than 10 s.
#include <gtest/gtest.h>

#include "session/ReconnectFixture.hpp"

namespace {

using namespace reconnecttest;
using Sequence = std::vector<std::string>;

bool logged(const nlohmann::json& result, const std::string& line) {
    return result.at("log").get<std::string>().find(line) != std::string::npos;
}

TARVIK_JSON_SCENARIO(ReconnectSlowDefaultSettingsDeviceAwayLongerThanTenSeconds) {
    Watched watched(1);
    watched.emulated->goAway(14000);
    const bool closed = watched.waitFor("state:CLOSED");
    auto answer = watched.result();
    answer["closed"] = closed;
    return answer;
}

// Default settings (one attempt, 10 s): a device away for longer is given up.
TEST(ReconnectSlow, DefaultSettingsDeviceAwayLongerThanTenSeconds) {
    const auto result = inChild("ReconnectSlowDefaultSettingsDeviceAwayLongerThanTenSeconds", {});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["closed"].get<bool>());
    EXPECT_EQ(result.at("sequence").get<Sequence>(), (Sequence{"state:DISCONNECTED", "step:RECONNECTING", "state:RECONNECTING",
                                            "step:RECONNECT_FAILED", "state:CLOSED"}));
    EXPECT_TRUE(logged(result, "Attempting to reconnect. Timeout is 10000")) << result["log"];
    EXPECT_TRUE(logged(result, "Reconnection unsuccessful, trying again. Attempts left: 0")) << result["log"];
}


}  // namespace
