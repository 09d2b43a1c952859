/*
 * Converts the protocol's records to and from their wire forms: service calls as little-endian
 * binary, channels, services and parameters as JSON. Parameter values are recursive, so arrays and
 * maps convert element by element through the same functions. A byte array travels as base64 text,
 * and the enclosing parameter's "type" member is what tells it from an ordinary string.
 */
#include "remote_connection/websocket/protocol/ProtocolRecords.hpp"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "remote_connection/websocket/protocol/Base64.hpp"

namespace foxglove {

namespace {
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void writeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

// The caller must pass at least 12 bytes, since the three header integers are read before `size`
// is looked at.
void ServiceResponse::read(const uint8_t* bytes, size_t size) {
    serviceId = readLe32(bytes);
    callId = readLe32(bytes + 4);
    const uint32_t encodingLength = readLe32(bytes + 8);
    // Comparing with the bytes left after the header avoids a 32-bit sum that could wrap. With a
    // size of 20, an encoding length of 8 is accepted and leaves the data empty, while 9 throws.
    if (encodingLength > size - 12) {
        throw std::runtime_error("Invalid service response encoding length, payload size: " + std::to_string(size) +
                                 ", offset: 12, encoding length: " + std::to_string(encodingLength));
    }
    encoding.assign(reinterpret_cast<const char*>(bytes + 12), encodingLength);
    // The data has no length field of its own: it is whatever follows the encoding. A size of 20
    // with an encoding length of 5 leaves 3 bytes.
    data.assign(bytes + 12 + encodingLength, bytes + size);
}

void ServiceResponse::write(uint8_t* out) const {
    writeLe32(out, serviceId);
    writeLe32(out + 4, callId);
    writeLe32(out + 8, uint32_t(encoding.size()));
    std::memcpy(out + 12, encoding.data(), encoding.size());
    if (!data.empty()) std::memcpy(out + 12 + encoding.size(), data.data(), data.size());
}

// Each constructor sets the tag together with the matching type in the std::any. The two must stay
// paired, because to_json picks its cast from the tag and std::any_cast needs the exact type.
ParameterValue::ParameterValue() : _type(ParameterType::NOT_SET) {}
ParameterValue::ParameterValue(bool value) : _type(ParameterType::BOOL), _value(value) {}
ParameterValue::ParameterValue(int64_t value) : _type(ParameterType::INTEGER), _value(value) {}
ParameterValue::ParameterValue(double value) : _type(ParameterType::DOUBLE), _value(value) {}
ParameterValue::ParameterValue(std::string value) : _type(ParameterType::STRING), _value(std::move(value)) {}
ParameterValue::ParameterValue(std::vector<ParameterValue> value) : _type(ParameterType::ARRAY), _value(std::move(value)) {}
ParameterValue::ParameterValue(std::unordered_map<std::string, ParameterValue> value)
    : _type(ParameterType::MAP), _value(std::move(value)) {}
ParameterValue::ParameterValue(std::vector<uint8_t> value) : _type(ParameterType::BYTE_ARRAY), _value(std::move(value)) {}

void to_json(nlohmann::json& j, const Channel& c) {
    j = {{"id", c.id}, {"topic", c.topic}, {"encoding", c.encoding}, {"schemaName", c.schemaName}, {"schema", c.schema}};
    // An unset optional leaves its key out instead of writing null; the optional members of a
    // service are handled the same way.
    if (c.schemaEncoding) j["schemaEncoding"] = *c.schemaEncoding;
}

void to_json(nlohmann::json& j, const ServiceRequestDefinition& d) {
    j = {{"encoding", d.encoding}, {"schemaName", d.schemaName}, {"schemaEncoding", d.schemaEncoding}, {"schema", d.schema}};
}

void to_json(nlohmann::json& j, const Service& s) {
    j = {{"id", s.id}, {"name", s.name}, {"type", s.type}};
    if (s.request) j["request"] = *s.request;
    if (s.response) j["response"] = *s.response;
    if (s.requestSchema) j["requestSchema"] = *s.requestSchema;
    if (s.responseSchema) j["responseSchema"] = *s.responseSchema;
}

void to_json(nlohmann::json& j, const ParameterValue& v) {
    switch (v.getType()) {
        case ParameterType::NOT_SET: break;  // leaves the target as it was
        case ParameterType::BOOL: j = v.getValue<bool>(); break;
        case ParameterType::INTEGER: j = v.getValue<int64_t>(); break;
        case ParameterType::DOUBLE: j = v.getValue<double>(); break;
        case ParameterType::STRING: j = v.getValue<std::string>(); break;
        case ParameterType::ARRAY: {
            auto array = nlohmann::json::array();
            for (const auto& element : v.getValue<std::vector<ParameterValue>>()) {
                // A fresh json is null, so an element that is NOT_SET becomes null and the others
                // keep their positions: 1, unset, 2 gives [1,null,2].
                nlohmann::json e;
                to_json(e, element);
                array.push_back(std::move(e));
            }
            j = std::move(array);
            break;
        }
        case ParameterType::MAP: {
            auto object = nlohmann::json::object();
            for (const auto& [name, element] : v.getValue<std::unordered_map<std::string, ParameterValue>>()) {
                nlohmann::json e;
                to_json(e, element);
                object[name] = std::move(e);
            }
            j = std::move(object);
            break;
        }
        // The text alone looks like a STRING. Inside an array or map no marker is added, so
        // from_json reads such an element back as a string.
        case ParameterType::BYTE_ARRAY: j = base64Encode(v.getValue<std::vector<uint8_t>>()); break;
    }
}

void to_json(nlohmann::json& j, const Parameter& p) {
    nlohmann::json value;  // null unless the value writes something
    to_json(value, p.getValue());
    j = nlohmann::json::object();
    j["value"] = std::move(value);
    j["name"] = p.getName();
    // from_json needs this marker to decode the base64 text back into bytes.
    if (p.getType() == ParameterType::BYTE_ARRAY) j["type"] = "byte_array";
}

void from_json(const nlohmann::json& j, ParameterValue& v) {
    if (j.is_boolean()) {
        v = ParameterValue(j.get<bool>());
    } else if (j.is_number_unsigned()) {
        // Unsigned has to be tested before is_number_integer, which is also true for unsigned
        // values and would skip the range check. 9223372036854775807 is accepted; one more throws.
        const auto u = j.get<uint64_t>();
        // A value beyond the signed range would silently turn negative.
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) {
            throw std::out_of_range("Parameter value " + std::to_string(u) + " is outside the signed 64-bit integer range");
        }
        v = ParameterValue(int64_t(u));
    } else if (j.is_number_integer()) {
        v = ParameterValue(j.get<int64_t>());
    } else if (j.is_number_float()) {
        // The stored kind decides, not the numeric value: 1.0 stays a DOUBLE and is not turned
        // into an INTEGER.
        v = ParameterValue(j.get<double>());
    } else if (j.is_string()) {
        v = ParameterValue(j.get<std::string>());
    } else if (j.is_array()) {
        std::vector<ParameterValue> elements;
        elements.reserve(j.size());
        for (const auto& e : j) {
            ParameterValue element;
            from_json(e, element);
            elements.push_back(std::move(element));
        }
        v = ParameterValue(std::move(elements));
    } else if (j.is_object()) {
        std::unordered_map<std::string, ParameterValue> members;
        for (const auto& [name, e] : j.items()) {
            ParameterValue element;
            from_json(e, element);
            members.emplace(name, std::move(element));
        }
        v = ParameterValue(std::move(members));
    } else {
        // JSON null ends up here as NOT_SET, the counterpart of to_json writing an unset value as
        // null.
        v = ParameterValue();
    }
}

void from_json(const nlohmann::json& j, Parameter& p) {
    // A missing "name", or one that is not a string, throws the JSON library's exception before
    // `p` is changed.
    const auto name = j.at("name").get<std::string>();
    if (!j.contains("value")) {
        // A parameter without "value" is NOT_SET, just as one whose value is null.
        p = Parameter(name);
        return;
    }
    ParameterValue value;
    from_json(j.at("value"), value);
    const auto type = j.find("type");
    // The marker counts only on a string value; with another kind it is ignored and the value
    // stays as parsed. "TQ==" becomes the single byte 77 with the marker and stays a
    // four-character string without it. Malformed base64 throws, again leaving `p` as it was.
    if (type != j.end() && type->is_string() && type->get<std::string>() == "byte_array" &&
        value.getType() == ParameterType::STRING) {
        p = Parameter(name, ParameterValue(base64Decode(value.getValue<std::string>())));
        return;
    }
    p = Parameter(name, std::move(value));
}

}  // namespace foxglove
