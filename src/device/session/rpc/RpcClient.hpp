#pragma once

#include "utility/InternalApi.hpp"
// Device calls on "__rpc_main": a request is the MessagePack array [1, 1, id, [arguments]],
// the answer [1, 2, status, value or error text]. The client builds and checks them; moving
// the bytes is the executor's job (one packet out, the next packet in).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/device/RpcErrors.hpp"
#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::rpc {

using Bytes = std::vector<std::uint8_t>;
/// Moves one request to the device and returns the answer's bytes.
using Executor = std::function<Bytes(const Bytes&)>;

/// The MessagePack bytes of a request.
TAVK_INTERNAL_API Bytes encodeRequest(std::uint64_t functionId, const nlohmann::json& arguments);

/// A checked answer; the caller decodes its value (once) as the type of its choice.
class TAVK_INTERNAL_API Result {
public:
    Result(nlohmann::json answer, std::string name) : answer(std::move(answer)), name(std::move(name)) {}

    /// The next element of the answer converted to T; throws PackerError "... Empty stream."
    /// when there is none, and the JSON library's errors for a value of another shape. The
    /// device is a peer like any other: a number where T holds an integer must be a whole number
    /// that the integer holds, else out_of_range 406 naming the call.
    template <class T>
    T as() {
        const auto& value = next();
        utility::serialization::checkIntegerPlaces<T>(value, utility::serialization::Fraction::refused,
                                                      [&](const std::string& why) { refuseNumber(value, why); });
        return value.get<T>();
    }
    const nlohmann::json& next();

private:
    [[noreturn]] void refuseNumber(const nlohmann::json& value, const std::string& why) const;

    nlohmann::json answer;
    std::string name;
    std::size_t position = 3;
};

class TAVK_INTERNAL_API Client {
public:
    explicit Client(Executor executor) : executor(std::move(executor)) {}

    /// One call: builds the request, hands it to the executor and checks the answer's header.
    Result call(const std::string& name, nlohmann::json arguments) const;

private:
    Executor executor;
};

}  // namespace tavk::rpc
