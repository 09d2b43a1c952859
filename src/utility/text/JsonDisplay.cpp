/*
 * Renders a JSON value as indented, readable text that is not meant to be parsed again: strings
 * have no quotes and keys are shortened. jsonDisplay collects the output of the recursive display,
 * which passes level + 1 to nested values.
 */
#include "tavk/utility/JsonDisplay.hpp"

#include <nlohmann/json.hpp>
#include <sstream>

namespace tavk::utility {
namespace {

// Keeps what follows the last colon: "a:b:name" gives "name", and a key without a colon stays
// whole.
std::string shortKey(const std::string& key) {
    const auto colon = key.rfind(':');
    return colon == std::string::npos ? key : key.substr(colon + 1);
}

void display(std::ostream& out, const nlohmann::json& json, int level, int indent) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
        case Type::null:
            out << "null";
            break;
        case Type::boolean:
            out << (json.get<bool>() ? "true" : "false");
            break;
        // Integers print at full width: 64-bit fields such as sequence numbers must not wrap.
        case Type::number_integer:
            out << json.get<int64_t>();
            break;
        case Type::number_unsigned:
            out << json.get<uint64_t>();
            break;
        case Type::number_float:
            // Narrowed to float and printed at the stream's default six significant digits:
            // 3.14159265 shows as 3.14159.
            out << static_cast<float>(json.get<double>());
            break;
        case Type::string:
            out << json.get_ref<const std::string&>();
            break;
        case Type::array:
            if (json.empty()) {
                out << "[ ]";
                break;
            }
            out << "[";
            for (const auto& element : json) {
                display(out, element, level + 1, indent);
                // The separator follows the last element too: [1, 2] prints as "[1, 2, ", then a
                // new line with "]".
                out << ", ";
            }
            out << "\n" << std::string(static_cast<std::size_t>(indent * level), ' ') << "]";
            break;
        case Type::object:
            for (const auto& [key, value] : json.items()) {
                // The line break comes before each key, so a nested object starts on the line
                // below its own key, and an empty object prints nothing.
                out << "\n" << std::string(static_cast<std::size_t>(indent * level), ' ') << shortKey(key) << ": ";
                display(out, value, level + 1, indent);
            }
            break;
        case Type::binary:
        case Type::discarded:
            out << "invalid";
            break;
    }
}

}  // namespace

std::string jsonDisplay(const nlohmann::json& json, int level, int indent) {
    std::ostringstream out;
    display(out, json, level, indent);
    if (level == 0) out << "\n";
    return out.str();
}

}  // namespace tavk::utility
