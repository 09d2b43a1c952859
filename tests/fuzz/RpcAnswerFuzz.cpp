// Device call answers on "__rpc_main": the answer's header checks and the decoding of its value
// as each type the session reads from a device.
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzHarness.hpp"
#include "device/session/rpc/RpcClient.hpp"
#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraFeatures.hpp"
#include "tavk/common/ConnectionInterface.hpp"
#include "tavk/common/DeviceModelZoo.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/common/ExternalFrameSyncRole.hpp"
#include "tavk/common/UsbSpeed.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"
#include "tavk/pipeline/datatype/SystemInformation.hpp"
#include "tavk/properties/DeviceProperties.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace {

using fuzz::Bytes;
using nlohmann::json;

// A checked call's value: [ok, error, value].
template <class T>
using RpcChecked = std::tuple<bool, std::string, T>;

// The value itself is dropped; what counts is whether the conversion ends normally or throws. An
// exception passes through decodeRpcValue to the catch in runRpcAnswer.
template <class T>
void decodeRpcAs(tavk::rpc::Result& result) {
    (void)result.as<T>();
}

// The value types of the session's calls, in the order of the input's first byte.
constexpr int RPC_VALUE_TYPES = 24;

// Expects a type from 0 to 23, as the modulo in runRpcAnswer gives. Each case number is also the
// first byte of the matching seed in rpcAnswerSeeds, so moving a case without its seed makes that
// seed decode as the wrong type.
void decodeRpcValue(int type, tavk::rpc::Result& result) {
    using namespace tavk;
    switch (type) {
        // A call without a value answers with the pair [ok, error] alone, so this case does not
        // use RpcChecked.
        case 0: decodeRpcAs<std::tuple<bool, std::string>>(result); break;
        case 1: decodeRpcAs<RpcChecked<bool>>(result); break;
        case 2: decodeRpcAs<RpcChecked<std::string>>(result); break;
        case 3: decodeRpcAs<RpcChecked<int>>(result); break;
        case 4: decodeRpcAs<RpcChecked<std::int64_t>>(result); break;
        case 5: decodeRpcAs<RpcChecked<float>>(result); break;
        case 6: decodeRpcAs<RpcChecked<MemoryInfo>>(result); break;
        case 7: decodeRpcAs<RpcChecked<CpuUsage>>(result); break;
        case 8: decodeRpcAs<RpcChecked<ChipTemperature>>(result); break;
        case 9: decodeRpcAs<RpcChecked<std::vector<CameraFeatures>>>(result); break;
        case 10: decodeRpcAs<RpcChecked<std::vector<CameraBoardSocket>>>(result); break;
        case 11: decodeRpcAs<RpcChecked<std::unordered_map<CameraBoardSocket, std::string>>>(result); break;
        case 12: decodeRpcAs<RpcChecked<std::tuple<bool, float>>>(result); break;
        case 13: decodeRpcAs<RpcChecked<std::vector<std::tuple<std::string, int, int>>>>(result); break;
        case 14: decodeRpcAs<RpcChecked<std::vector<ConnectionInterface>>>(result); break;
        case 15: decodeRpcAs<RpcChecked<ExternalFrameSyncRole>>(result); break;
        case 16: decodeRpcAs<RpcChecked<std::vector<DeviceModelZoo>>>(result); break;
        case 17: decodeRpcAs<RpcChecked<UsbSpeed>>(result); break;
        case 18: decodeRpcAs<RpcChecked<LogLevel>>(result); break;
        // Two ok flags are nested here: the outer one of the checked call and the one inside its
        // value. The handler is built only when both are true, and an exception from it counts as
        // a refused answer like a failed decode.
        case 19: {
            // The calibration a device keeps, then the handler made of it.
            auto [ok, error, answer] = result.as<RpcChecked<std::tuple<bool, std::string, EepromData>>>();
            if (ok && std::get<0>(answer)) {
                CalibrationHandler handler(std::get<2>(answer), false);
                (void)handler.eepromToJson();
            }
            break;
        }
        case 20: decodeRpcAs<RpcChecked<std::tuple<bool, std::string, std::vector<std::uint8_t>>>>(result); break;
        // The same triple as in case 20, but as the whole answer, without the checked wrapper
        // round it.
        case 21: decodeRpcAs<std::tuple<bool, std::string, std::vector<std::uint8_t>>>(result); break;
        case 22: decodeRpcAs<DeviceProperties>(result); break;
        // Reached by type 23 only, as long as RPC_VALUE_TYPES stays one above the last case
        // number.
        default: decodeRpcAs<CrashDumpQRNC2::CrashReportCollection>(result); break;
    }
}

// First byte: the value type; then the answer's MessagePack bytes.
void runRpcAnswer(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no type to read, and data + 1 would lie past the end. A single
    // byte is accepted and gives an empty answer.
    if (size < 1) return;
    // The modulo keeps every byte value usable: 25, for instance, selects type 1, the checked
    // bool.
    const int type = data[0] % RPC_VALUE_TYPES;
    const Bytes answer(data + 1, data + size);
    // The client's transport ignores the request and returns the fuzzed bytes. It holds answer by
    // reference, so answer has to be declared before the client and outlive it.
    const tavk::rpc::Client client([&](const Bytes&) { return answer; });
    try {
        // The method name and the empty arguments have no effect on the answer. An answer refused
        // by call never reaches decodeRpcValue, which is why the seeds need a valid header to
        // exercise the value types.
        auto result = client.call("fuzzCall", json::array());
        decodeRpcValue(type, result);
        // A second read past what the value held ends in the documented error.
        (void)result.next();
    } catch (const std::exception& e) {
        fuzz::refused("rpc answer", e);
    }
}

// Wraps the value in a header that passes the checks: version 1, kind 2 for an answer, status 1
// for success, then the value. rpcSeedOf(3, checkedValue(1000)) is the byte 3 followed by the
// MessagePack form of [1, 2, 1, [true, "", 1000]].
Bytes rpcSeedOf(int type, const json& value) {
    return fuzz::withPrefix({static_cast<std::uint8_t>(type)}, json::to_msgpack(json::array({1, 2, 1, value})));
}

// Builds the form RpcChecked decodes, with ok true and no error text. Types 0, 21, 22 and 23 are
// not wrapped this way, so their seeds pass the value directly.
json checkedValue(json value) {
    return json::array({true, "", std::move(value)});
}

std::vector<Bytes> rpcAnswerSeeds() {
    using namespace tavk;
    std::vector<Bytes> out;
    out.push_back(rpcSeedOf(0, json::array({false, "device refused"})));
    out.push_back(rpcSeedOf(1, checkedValue(true)));
    out.push_back(rpcSeedOf(2, checkedValue("14442C10D13EABCE00")));
    out.push_back(rpcSeedOf(3, checkedValue(1000)));
    // 2 to the power 40 does not fit in 32 bits, so a decoder that narrowed it would lose the
    // value. The shift needs the 64-bit operand, since shifting a plain int this far is undefined.
    out.push_back(rpcSeedOf(4, checkedValue(std::int64_t{1} << 40)));
    out.push_back(rpcSeedOf(5, checkedValue(2.5f)));
    out.push_back(rpcSeedOf(6, checkedValue(json(MemoryInfo{1024, 2048, 3072}))));
    out.push_back(rpcSeedOf(7, checkedValue(json(CpuUsage{0.25f, 100}))));
    out.push_back(rpcSeedOf(8, checkedValue(json(ChipTemperature{40.0f, 41.0f, 42.0f, 43.0f, 41.5f}))));
    CameraFeatures features;
    features.socket = CameraBoardSocket::CAM_A;
    features.sensorName = "VYRE-IMX";
    features.width = 1920;
    features.height = 1080;
    // One default configuration, so that the list nested in the features has an element to decode.
    features.configs.push_back(CameraSensorConfig{});
    out.push_back(rpcSeedOf(9, checkedValue(json(std::vector<CameraFeatures>{features}))));
    out.push_back(rpcSeedOf(10, checkedValue(json::array({0, 1, 2}))));
    // A map whose keys are not strings is an array of [key, value] pairs in nlohmann::json, not an
    // object, hence the nested arrays.
    out.push_back(rpcSeedOf(11, checkedValue(json::array({json::array({0, "IMX378"}), json::array({1, "OV9282"})}))));
    out.push_back(rpcSeedOf(12, checkedValue(json::array({true, 0.75f}))));
    out.push_back(rpcSeedOf(13, checkedValue(json::array({json::array({"LM3644", 2, 0x63})}))));
    out.push_back(rpcSeedOf(14, checkedValue(json::array({0, 1}))));
    out.push_back(rpcSeedOf(15, checkedValue(1)));
    out.push_back(rpcSeedOf(16, checkedValue(json::array({0}))));
    out.push_back(rpcSeedOf(17, checkedValue(4)));
    out.push_back(rpcSeedOf(18, checkedValue(3)));
    // Taken from a default handler, so the seed follows the current EepromData layout. Both ok
    // flags are true in the next line, which lets case 19 go on to build a CalibrationHandler.
    const json eeprom = CalibrationHandler().getEepromData();
    out.push_back(rpcSeedOf(19, checkedValue(json::array({true, "", eeprom}))));
    out.push_back(rpcSeedOf(20, checkedValue(json::array({true, "", json::array({1, 2, 3})}))));
    out.push_back(rpcSeedOf(21, json::array({true, "", json::array({9, 8, 7})})));
    out.push_back(rpcSeedOf(22, json(DeviceProperties())));
    CrashDumpQRNC2::CrashReportCollection reports;
    // A report with one call stack entry, so the decoder enters the nested lists instead of
    // stopping at empty ones.
    reports.crashReports.emplace_back();
    reports.crashReports.back().threadCallstack.emplace_back();
    out.push_back(rpcSeedOf(23, json(reports)));
    // Answers that fail their header checks: another version, a request, a failure status.
    for (const auto& header : {json::array({2, 2, 1, 0}), json::array({1, 1, 1, 0}), json::array({1, 2, 0, "no such call"})}) {
        // The leading 1 is the value type, not part of the header; the header is the array after
        // it.
        out.push_back(fuzz::withPrefix({1}, json::to_msgpack(header)));
    }
    return out;
}

TARVIK_FUZZ_HARNESS(rpc_answer, runRpcAnswer, rpcAnswerSeeds)

}  // namespace
