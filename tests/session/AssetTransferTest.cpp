// The asset storage sent while the device reads it: pieces, and every failure path ends
// with the writer joined.

#include <gtest/gtest.h>

#include <future>

#include "device/session/DeviceBaseImpl.hpp"
#include "session/SessionFixture.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using nlohmann::json;
using sessiontest::SessionTest;

TEST_F(SessionTest, AssetStorageTravelsInPiecesOfFiveMebibytes) {
    auto device = open();
    device->getImpl().transferAssetStorage("__stream_asset_storage", std::vector<std::uint8_t>(0x500000 + 1, 7));
    EXPECT_EQ(firmware().settings().at("assetPackets"), json::parse("[5242880, 1]"));
    const auto call = firmware().calls("readAssetStorageFromZiprail").back();
    EXPECT_EQ(call.arguments, json::parse(R"(["__stream_asset_storage", 5242881])"));
}

TEST_F(SessionTest, RefusedAssetTransferJoinsTheBlockedWriter) {
    auto device = open();
    firmware().setHandler("readAssetStorageFromZiprail",
                          [](const json&, emulator::CallContext&) { return json::array({false, "no space"}); });
    auto transfer = std::async(std::launch::async, [&] {
        try {
            device->getImpl().transferAssetStorage("__stream_asset_storage", std::vector<std::uint8_t>(64 << 20, 1));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    });
    ASSERT_EQ(transfer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(transfer.get(), "RPC 'readAssetStorageFromZiprail' failed: no space");
}

TEST_F(SessionTest, FailedWriterEndsTheWaitingCall) {
    auto device = open();
    emulator::CallFault silent;
    silent.silence = true;
    firmware().setFault("readAssetStorageFromZiprail", silent);
    const std::string tooLong(100, 'x');  // no stream takes such a name
    auto transfer = std::async(std::launch::async, [&] {
        try {
            device->getImpl().transferAssetStorage(tooLong, std::vector<std::uint8_t>(16, 1));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    });
    ASSERT_EQ(transfer.wait_for(15s), std::future_status::ready);
    const auto error = transfer.get();
    EXPECT_NE(error, "accepted");
    EXPECT_EQ(error.find("Device already closed or disconnected"), std::string::npos) << "the writer's error comes first";
}

}  // namespace
