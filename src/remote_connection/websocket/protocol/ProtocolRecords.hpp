#pragma once

#include "utility/InternalApi.hpp"
// Records carried by the frames of the viewer's websocket sub-protocol, with their JSON forms
// and the binary form of a service call.

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace foxglove {

struct TAVK_INTERNAL_API ChannelWithoutId {
    std::string topic;
    std::string encoding;
    std::string schemaName;
    std::string schema;
    std::optional<std::string> schemaEncoding;
};

struct TAVK_INTERNAL_API Channel : ChannelWithoutId {
    uint32_t id = 0;
    Channel() = default;
    Channel(uint32_t channelId, ChannelWithoutId channel) : ChannelWithoutId(std::move(channel)), id(channelId) {}
};

struct TAVK_INTERNAL_API ServiceRequestDefinition {
    std::string encoding;
    std::string schemaName;
    std::string schemaEncoding;
    std::string schema;
};

struct TAVK_INTERNAL_API ServiceWithoutId {
    std::string name;
    std::string type;
    std::optional<ServiceRequestDefinition> request;
    std::optional<ServiceRequestDefinition> response;
    std::optional<std::string> requestSchema;
    std::optional<std::string> responseSchema;
};

struct TAVK_INTERNAL_API Service : ServiceWithoutId {
    uint32_t id = 0;
    Service() = default;
    Service(uint32_t serviceId, ServiceWithoutId service) : ServiceWithoutId(std::move(service)), id(serviceId) {}
};

/// One service call: a client's request and the server's answer share this record.
struct TAVK_INTERNAL_API ServiceResponse {
    uint32_t serviceId = 0;
    uint32_t callId = 0;
    std::string encoding;
    std::vector<uint8_t> data;

    /// Size of the binary form: 12 header bytes, the encoding and the data.
    size_t size() const { return 12 + encoding.size() + data.size(); }
    /// Fills the record from its binary form; throws std::runtime_error on a bad encoding length.
    void read(const uint8_t* bytes, size_t size);
    /// Writes the binary form into a buffer of at least size() bytes.
    void write(uint8_t* out) const;
};

enum class ParameterType : uint8_t { NOT_SET = 0, BOOL, INTEGER, DOUBLE, STRING, ARRAY, MAP, BYTE_ARRAY };

class TAVK_INTERNAL_API ParameterValue {
   public:
    ParameterValue();
    ParameterValue(bool value);
    ParameterValue(int64_t value);
    ParameterValue(int value) : ParameterValue(int64_t(value)) {}
    ParameterValue(double value);
    ParameterValue(std::string value);
    ParameterValue(const char* value) : ParameterValue(std::string(value)) {}
    ParameterValue(std::vector<ParameterValue> value);
    ParameterValue(std::unordered_map<std::string, ParameterValue> value);
    ParameterValue(std::vector<uint8_t> value);

    ParameterType getType() const { return _type; }
    /// The held value; throws std::bad_any_cast when T is not the held type.
    template <typename T>
    const T& getValue() const {
        return std::any_cast<const T&>(_value);
    }

   private:
    ParameterType _type;
    std::any _value;
};

class TAVK_INTERNAL_API Parameter {
   public:
    Parameter() = default;
    explicit Parameter(std::string name) : _name(std::move(name)) {}
    Parameter(std::string name, ParameterValue value) : _name(std::move(name)), _value(std::move(value)) {}

    const std::string& getName() const { return _name; }
    ParameterType getType() const { return _value.getType(); }
    const ParameterValue& getValue() const { return _value; }

   private:
    std::string _name;
    ParameterValue _value;
};

enum class StatusSeverity : uint8_t { INFO = 0, WARNING = 1, ERROR = 2 };

/// A channel a client advertised and may publish on.
struct TAVK_INTERNAL_API ClientChannel {
    uint32_t channelId = 0;
    std::string topic;
    std::string encoding;
    std::string schemaName;
    std::vector<uint8_t> schema;
};

TAVK_INTERNAL_API void to_json(nlohmann::json& j, const Channel& channel);
TAVK_INTERNAL_API void to_json(nlohmann::json& j, const ServiceRequestDefinition& definition);
TAVK_INTERNAL_API void to_json(nlohmann::json& j, const Service& service);
TAVK_INTERNAL_API void to_json(nlohmann::json& j, const ParameterValue& value);
TAVK_INTERNAL_API void to_json(nlohmann::json& j, const Parameter& parameter);
TAVK_INTERNAL_API void from_json(const nlohmann::json& j, ParameterValue& value);
TAVK_INTERNAL_API void from_json(const nlohmann::json& j, Parameter& parameter);

}  // namespace foxglove
