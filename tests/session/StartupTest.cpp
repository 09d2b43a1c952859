// Session start-up against the emulated booted firmware: the calls and argument bytes it sends.

#include <gtest/gtest.h>

#include <msgpack.hpp>

#include "session/SessionFixture.hpp"

namespace {

using namespace tavk;
using sessiontest::SessionTest;

// The arguments of a recorded request as an independent MessagePack reader sees them.
msgpack::object_handle unpack(const std::vector<std::uint8_t>& bytes) {
    return msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST_F(SessionTest, StartupSendsTheConfigurationCallsInOrder) {
    auto device = open();
    ASSERT_TRUE(firmware().waitForCall("onInit", 5000));
    std::vector<std::string> names;
    for (const auto& call : firmware().calls()) names.push_back(call.name);
    const std::vector<std::string> expected = {"setLogLevel", "setSystemInformationLoggingRate", "enableCrashDump",
                                               "setTimesync", "onInit"};
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
    device->close();
}

}  // namespace
