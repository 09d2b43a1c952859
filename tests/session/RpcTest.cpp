// Device calls: wire bytes and ids, the answer checks and their errors, time-outs, closing,
// concurrency, and the broken channel after a time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/rpc/RpcFunctionId.hpp"
#include "session/SessionFixture.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using sessiontest::hex;
using sessiontest::SessionTest;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// The request as an independent MessagePack reader sees it.
struct Unpacked {
    msgpack::object_handle handle;
    const msgpack::object& at(std::size_t i) const { return handle.get().via.array.ptr[i]; }
    const msgpack::object& argument(std::size_t i) const { return at(3).via.array.ptr[i]; }
    std::size_t arguments() const { return at(3).via.array.size; }
};

Unpacked unpack(const Bytes& bytes) {
    Unpacked u{msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    EXPECT_EQ(u.handle.get().type, msgpack::type::ARRAY);
    EXPECT_EQ(u.handle.get().via.array.size, 4u);
    EXPECT_EQ(u.at(0).as<int>(), 1);
    EXPECT_EQ(u.at(1).as<int>(), 1);
    EXPECT_EQ(u.at(3).type, msgpack::type::ARRAY);
    return u;
}

template <class E, class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(RpcWire, RequestBytesAndIdsOfTheExamples) {
    EXPECT_EQ(rpc::functionId("setLogLevel"), 0x8D4F73891DCAA01DULL);
    EXPECT_EQ(rpc::functionId("getMxId"), 0xB37BFF6906C30517ULL);
    EXPECT_NE(rpc::functionId("getmxid"), rpc::functionId("getMxId"));
    EXPECT_EQ(rpc::encodeRequest(rpc::functionId("setLogLevel"), rpc::arguments(LogLevel::WARN)),
              hex("94 01 01 CF 8D 4F 73 89 1D CA A0 1D 91 03"));
    EXPECT_EQ(rpc::encodeRequest(rpc::functionId("getMxId"), rpc::arguments()),
              hex("94 01 01 CF B3 7B FF 69 06 C3 05 17 90"));
    // Single precision stays float32; a non-ASCII byte enters the hash sign-extended.
    EXPECT_EQ(rpc::arguments(1.0f).dump(), "[1.0]");
    EXPECT_EQ(json::to_msgpack(rpc::arguments(0.1f)), hex("91 CA 3D CC CC CD"));
    EXPECT_EQ(rpc::functionId("\xC3"), 1125899906842597ULL * 31 + static_cast<std::uint64_t>(-61));
}

// The answer checks, with crafted answers in place of a device.
TEST(RpcAnswer, HeaderChecksAndTheirErrors) {
    auto answering = [](json answer) {
        return rpc::Client([answer](const Bytes&) { return json::to_msgpack(answer); });
    };
    EXPECT_EQ(answering(json::array({1, 2, 1, json::array({true, ""})})).call("x", json::array()).as<json>(),
              json::array({true, ""}));
    // Header numbers in any MessagePack number form.
    EXPECT_NO_THROW(answering(json::array({1.0, 2u, 1, 0})).call("x", json::array()));
    EXPECT_EQ(messageOf<rpc::ClientError>([&] { answering(json::array({2, 2, 1, 0})).call("getMxId", json::array()); }),
              "[nanorpc::core::client::call] [getMxId] Unsupported protocol version \"2\". (getMxId)");
    EXPECT_EQ(messageOf<rpc::ClientError>([&] { answering(json::array({1, 1, 1, 0})).call("getMxId", json::array()); }),
              "[nanorpc::core::client::call] Bad response type. (getMxId)");
    EXPECT_EQ(messageOf<rpc::LogicError>(
                  [&] { answering(json::array({1, 2, 0, "no such call"})).call("getMxId", json::array()); }),
              "no such call (getMxId)");
    EXPECT_EQ(messageOf<rpc::PackerError>([&] { answering(json::array({1, 2})).call("x", json::array()); }),
              "[nanorpc::packer::nlohmann_msgpack::deserializer] Empty stream.");
    EXPECT_EQ(messageOf<rpc::PackerError>([&] { answering(json::array({1, 2, 1})).call("x", json::array()).as<int>(); }),
              "[nanorpc::packer::nlohmann_msgpack::deserializer] Empty stream.");
    EXPECT_EQ(messageOf<json::type_error>([&] { answering(json::object()).call("x", json::array()); }),
              "[json.exception.type_error.302] type must be array, but is object");
}

// A device's number where the host reads an integer must be that integer: whole and in range.
TEST(RpcAnswer, IntegersMustBeWholeAndFit) {
    auto valueAs = [](json value, auto type) {
        using T = decltype(type);
        const rpc::Client client([value](const Bytes&) { return json::to_msgpack(json::array({1, 2, 1, value})); });
        try {
            return json(client.call("getEthernetLinkDuplex", json::array()).as<T>()).dump();
        } catch (const json::out_of_range& e) {
            return std::string(e.what());
        }
    };
    const std::string refused = "[json.exception.out_of_range.406] number ";
    EXPECT_EQ(valueAs(1e20, int{}), refused + "1e+20 does not fit the 32-bit signed integer in the answer to getEthernetLinkDuplex");
    EXPECT_EQ(valueAs(2.5, int{}), refused + "2.5 is not a whole number for the 32-bit signed integer in the answer to "
                                             "getEthernetLinkDuplex");
    EXPECT_EQ(valueAs(4294967296LL, int{}), refused + "4294967296 does not fit the 32-bit signed integer in the answer to "
                                                      "getEthernetLinkDuplex");
    EXPECT_EQ(valueAs(2.0, int{}), "2");
    EXPECT_EQ(valueAs(json::array({true, "", 1e20}), std::tuple<bool, std::string, std::int64_t>{}),
              refused + "1e+20 does not fit the 64-bit signed integer in the answer to getEthernetLinkDuplex");
    EXPECT_EQ(valueAs(json::array({true, "", json::array({1, -1})}), std::tuple<bool, std::string, std::vector<std::uint32_t>>{}),
              refused + "-1 does not fit the 32-bit unsigned integer in the answer to getEthernetLinkDuplex");
    EXPECT_EQ(valueAs(json::array({true, "", 1.5}), std::tuple<bool, std::string, float>{}), R"([true,"",1.5])");
}

TEST(RpcAnswer, ReadTimeoutOverrideIsPerCallAndRestored) {
    const auto normal = getRPCReadTimeout();
    {
        rpc::ScopedReadTimeout endless(0ms);
        EXPECT_EQ(getRPCReadTimeout(), 0u);
        std::uint32_t otherThread = 1;
        std::thread([&] { otherThread = getRPCReadTimeout(); }).join();
        EXPECT_EQ(otherThread, normal);
    }
    EXPECT_EQ(getRPCReadTimeout(), normal);
    try {
        rpc::ScopedReadTimeout brief(5ms);
        throw std::runtime_error("call failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(getRPCReadTimeout(), normal);
}

TEST_F(SessionTest, HostSendsTheExactRequestBytes) {
    auto device = open();
    firmware().clearCalls();
    device->setLogLevel(LogLevel::WARN);
    device->getMxId();
    device->setSystemInformationLoggingRate(0.5f);
    device->setNodeLogLevel(-5, LogLevel::ERR);
    const auto calls = firmware().calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].request, hex("94 01 01 CF 8D 4F 73 89 1D CA A0 1D 91 03"));
    EXPECT_EQ(calls[1].request, hex("94 01 01 CF B3 7B FF 69 06 C3 05 17 90"));
    const auto rate = unpack(calls[2].request);
    EXPECT_EQ(rate.at(2).as<std::uint64_t>(), rpc::functionId("setSystemInformationLoggingRate"));
    EXPECT_EQ(rate.argument(0).type, msgpack::type::FLOAT32);
    EXPECT_EQ(rate.argument(0).as<float>(), 0.5f);
    const auto node = unpack(calls[3].request);
    ASSERT_EQ(node.arguments(), 2u);
    EXPECT_EQ(node.argument(0).type, msgpack::type::NEGATIVE_INTEGER);
    EXPECT_EQ(node.argument(0).as<std::int64_t>(), -5);
    EXPECT_EQ(node.argument(1).as<int>(), 4);
}

TEST_F(SessionTest, DeviceSideFailuresReachTheCaller) {
    auto device = open();
    using Garbage = emulator::CallFault::Garbage;
    emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "sensor asleep";
    firmware().setFault("getChipTemperature", refuse);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { device->getChipTemperature(); }),
              "RPC 'getChipTemperature' failed: sensor asleep");
    // A bare-value call refused: failure status with the device's text.
    firmware().setFault("getEthernetLinkDuplex", refuse);
    EXPECT_EQ(messageOf<rpc::LogicError>([&] { device->getEthernetLinkDuplex(); }),
              "sensor asleep (getEthernetLinkDuplex)");
    // A call no handler knows is answered, never left unanswered.
    EXPECT_EQ(messageOf<rpc::LogicError>([&] { device->getImpl().rpcCallCheckedVoid("noSuchCall"); }),
              "Unknown function id " + std::to_string(rpc::functionId("noSuchCall")) + " (noSuchCall)");

    emulator::CallFault notArray;
    notArray.garbage = Garbage::NotArray;
    firmware().setFault("getMxId", notArray);
    EXPECT_EQ(messageOf<json::type_error>([&] { device->getMxId(); }),
              "[json.exception.type_error.302] type must be array, but is object");
    emulator::CallFault truncated;
    truncated.garbage = Garbage::Truncated;
    firmware().setFault("getOSVersion", truncated);
    EXPECT_THROW(device->getOSVersion(), json::parse_error);
    emulator::CallFault bin;
    bin.garbage = Garbage::Bin;
    firmware().setFault("getConnectedIMU", bin);
    EXPECT_THROW(device->getConnectedIMU(), json::type_error);
    // Each exchange was complete, so the session goes on.
    EXPECT_EQ(device->getUsbSpeed(), UsbSpeed::UNKNOWN);
}

TEST_F(SessionTest, CallAfterCloseWritesNothing) {
    auto device = open();
    device->close();
    const auto before = firmware().calls().size();
    try {
        device->getMxId();
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::not_connected);
        EXPECT_NE(std::string(e.what()).find("Device already closed or disconnected"), std::string::npos);
    }
    EXPECT_EQ(firmware().calls().size(), before);
}

// Answers carry no request id: after a time-out the late answer would be taken as the answer
// to the next request. The channel refuses every call after a time-out instead.
TEST_F(SessionTest, LateAnswerNeverReachesTheNextCall) {
    auto device = open();
    emulator::CallFault late;
    late.delayMs = 600;
    late.times = 1;
    firmware().setFault("getOSVersion", late);
    try {
        device->getImpl().rpcCallChecked<std::string>(200ms, "getOSVersion");
        FAIL() << "no time-out";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::io_error);
        EXPECT_NE(std::string(e.what()).find("Device already closed or disconnected"), std::string::npos);
    }
    std::this_thread::sleep_for(700ms);  // the late answer has arrived by now
    const auto before = firmware().calls().size();
    try {
        const auto id = device->getMxId();
        FAIL() << "answered " << id;
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::io_error);
    }
    EXPECT_EQ(firmware().calls().size(), before);
}

TEST_F(SessionTest, ConcurrentCallsGetTheirOwnAnswers) {
    auto device = open();
    firmware().setHandler("echo", [](const json& args, emulator::CallContext&) { return emulator::ok(args.at(0)); });
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                const std::int64_t mine = t * 100000 + i;
                if (device->getImpl().rpcCallChecked<std::int64_t>("echo", mine) != mine) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(firmware().calls("echo").size(), 8000u);
}

// Time-out variables are read once per process: each case runs in a child of its own.
class RpcEnvironment : public SessionTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SessionTest::SetUp();
    }
};

TEST_F(RpcEnvironment, ReadTimeoutVariables) {
    EXPECT_EXIT(
        {
            setenv("TARVIK_RPC_READ_TIMEOUT", "300", 1);
            auto device = open();
            emulator::CallFault slow;
            slow.delayMs = 2000;
            firmware().setFault("getMxId", slow);
            const auto start = std::chrono::steady_clock::now();
            try {
                device->getMxId();
            } catch (const std::system_error& e) {
                const auto waited = std::chrono::steady_clock::now() - start;
                sessiontest::leave(e.code() == std::errc::io_error && waited < 1500ms ? 0 : 1);
            }
            sessiontest::leave(2);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            unsetenv("TARVIK_RPC_READ_TIMEOUT");
            setenv("TARVIK_DEBUGGER", "1", 1);
            sessiontest::leave(getRPCReadTimeout() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("TARVIK_RPC_READ_TIMEOUT", "1234", 1);
            setenv("TARVIK_DEBUGGER", "1", 1);
            setenv("TARVIK_RPC_WRITE_TIMEOUT", "77", 1);
            sessiontest::leave(getRPCReadTimeout() == 1234 && getRPCWriteTimeout() == 77 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // 0 waits without end: an answer after 1.5 s still arrives.
            setenv("TARVIK_RPC_READ_TIMEOUT", "0", 1);
            auto device = open();
            emulator::CallFault slow;
            slow.delayMs = 1500;
            firmware().setFault("getOSVersion", slow);
            sessiontest::leave(device->getOSVersion() == "2.1.0" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
