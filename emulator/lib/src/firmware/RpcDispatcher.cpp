// Device calls: decode the request, record it, find the handler by the id of its name, apply
// the call's fault switch and encode the answer.
#include <thread>

#include "firmware/FirmwareImpl.hpp"
#include "tavk/link/Ziprail.h"

namespace tavk::emulator {
namespace {

using nlohmann::json;

// The answer is a four-element array whose third element is 1 or 0; a failed call carries its
// error text in the value's place.
std::vector<std::uint8_t> encodeAnswer(bool success, const json& value) {
    return json::to_msgpack(json::array({1, 2, success ? 1 : 0, value}));
}

// Only Truncated uses the proper answer's bytes: a 9-byte answer keeps its first 4. NotArray and
// Bin replace it whole, even when it reported a failure.
std::vector<std::uint8_t> garbage(CallFault::Garbage kind, const std::vector<std::uint8_t>& proper) {
    switch (kind) {
        case CallFault::Garbage::NotArray: return json::to_msgpack(json{{"not", "an array"}});
        case CallFault::Garbage::Truncated: return {proper.begin(), proper.begin() + proper.size() / 2};
        case CallFault::Garbage::Bin: {
            // The header as usual, the value as MessagePack bin 8 holding the value's bytes.
            std::vector<std::uint8_t> bytes = {0x94, 0x01, 0x02, 0x01, 0xC4};
            const auto value = json::to_msgpack(json::array({true, ""}));
            // The length field is a single byte, so the value must stay below 256 bytes.
            bytes.push_back(static_cast<std::uint8_t>(value.size()));
            bytes.insert(bytes.end(), value.begin(), value.end());
            return bytes;
        }
        case CallFault::Garbage::None: break;
    }
    return proper;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> Firmware::Impl::dispatch(FirmwareLink& link,
                                                                   const std::vector<std::uint8_t>& request) {
    json decoded;
    try {
        decoded = json::from_msgpack(request);
    } catch (const std::exception& e) {
        // A malformed request returns before the lock, so it is not recorded and uses up no fault.
        return encodeAnswer(false, std::string("malformed request: ") + e.what());
    }
    if (!decoded.is_array() || decoded.size() != 4 || !decoded[2].is_number_unsigned() || !decoded[3].is_array()) {
        return encodeAnswer(false, "malformed request");
    }
    const auto id = decoded[2].get<std::uint64_t>();

    CallHandler handler;
    std::optional<CallFault> fault;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto known = names.find(id);
        if (known != names.end()) {
            name = known->second;
            // The handler is copied out so that it can run after the lock is released. A known
            // name without a handler yields an empty one, answered below like an unknown id.
            handler = handlers[name];
        }
        // A fault under the call's own name hides "*", even once its count is spent.
        auto applies = faults.find(name);
        if (applies == faults.end()) applies = faults.find("*");
        if (applies != faults.end() && applies->second.times != 0) {
            fault = applies->second;
            // With times 2 the fault hits two calls and then rests at 0; a negative count never
            // runs down.
            if (applies->second.times > 0) --applies->second.times;
        }
        // Recorded before the fault acts, so dropped and silenced calls show up too.
        calls.push_back({name, id, decoded[3], request, std::chrono::steady_clock::now()});
    }
    callArrived.notify_all();

    if (fault && fault->delayMs > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->delayMs);
        // Short sleeps let a stopping link cut the delay short.
        while (std::chrono::steady_clock::now() < until && !link.stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Both this and silence return before the handler runs, so the call has no effect on the
    // device state.
    if (fault && fault->dropLink) {
        if (dropLink) dropLink(link.linkId);
        return std::nullopt;
    }
    if (fault && fault->silence) return std::nullopt;

    std::vector<std::uint8_t> answer;
    if (!handler) {
        answer = encodeAnswer(false, "Unknown function id " + std::to_string(id));
    } else {
        try {
            CallContext context{*owner, link.linkId, profile};
            json value = handler(decoded[3], context);
            // The handler has already run, so its side effects stay. A value [true, "", data]
            // becomes [false, refuseText, data] inside a successful answer; other shapes turn into
            // a failed answer.
            if (fault && fault->refuse) {
                if (value.is_array() && !value.empty() && value[0].is_boolean() && value.size() >= 2) {
                    value[0] = false;
                    value[1] = fault->refuseText;
                    answer = encodeAnswer(true, value);
                } else {
                    answer = encodeAnswer(false, fault->refuseText);
                }
            } else {
                answer = encodeAnswer(true, value);
            }
        } catch (const std::exception& e) {
            // A missing argument, for example, throws in the handler's args.at and ends up here.
            answer = encodeAnswer(false, e.what());
        }
    }
    if (fault) answer = garbage(fault->garbage, answer);
    return answer;
}

}  // namespace tavk::emulator
