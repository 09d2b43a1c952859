#include "device/session/rpc/RpcClient.hpp"

#include <fmt/format.h>

#include "device/session/rpc/RpcFunctionId.hpp"

namespace tavk::rpc {
namespace {

constexpr const char* kEmptyStream = "[nanorpc::packer::nlohmann_msgpack::deserializer] Empty stream.";

const nlohmann::json& element(const nlohmann::json& answer, std::size_t index) {
    if (index >= answer.size()) throw PackerError(kEmptyStream);
    return answer[index];
}

}  // namespace

Bytes encodeRequest(std::uint64_t functionId, const nlohmann::json& arguments) {
    nlohmann::json request = nlohmann::json::array({1, 1, functionId, arguments});
    return nlohmann::json::to_msgpack(request);
}

const nlohmann::json& Result::next() {
    return element(answer, position++);
}

void Result::refuseNumber(const nlohmann::json& value, const std::string& why) const {
    throw nlohmann::json::out_of_range::create(406, fmt::format("{} in the answer to {}", why, name), &value);
}

Result Client::call(const std::string& name, nlohmann::json arguments) const {
    const Bytes answerBytes = executor(encodeRequest(functionId(name), arguments));
    nlohmann::json answer = nlohmann::json::from_msgpack(answerBytes);
    if (!answer.is_array()) {
        throw nlohmann::json::type_error::create(302, fmt::format("type must be array, but is {}", answer.type_name()),
                                                 &answer);
    }
    const auto& version = element(answer, 0);
    if (!version.is_number() || version.get<double>() != 1) {
        throw ClientError(fmt::format("[nanorpc::core::client::call] [{}] Unsupported protocol version \"{}\". ({})",
                                      name, version.dump(), name));
    }
    const auto& kind = element(answer, 1);
    if (!kind.is_number() || kind.get<double>() != 2) {
        throw ClientError(fmt::format("[nanorpc::core::client::call] Bad response type. ({})", name));
    }
    const auto& status = element(answer, 2);
    if (!status.is_number() || status.get<double>() != 1) {
        const auto text = element(answer, 3).get<std::string>();
        throw LogicError(fmt::format("{} ({})", text, name));
    }
    return Result(std::move(answer), name);
}

}  // namespace tavk::rpc
