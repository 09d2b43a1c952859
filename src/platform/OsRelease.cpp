/*
 * Scans key=value lines for the product name, unquoting each value before its key is examined.
 */
#include "platform/OsRelease.hpp"

namespace tavk::platform {
namespace {

// os-release values are shell words: optionally quoted, with backslash escapes inside quotes.
std::string unquote(const std::string& value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
        return value;
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // Only double quotes honour the backslash, and the bound stops it from consuming the
        // closing quote: "a\"b" becomes a"b.
        if (value[i] == '\\' && value.front() == '"' && i + 2 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> parseOsRelease(std::istream& in) {
    std::optional<std::string> pretty, name;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        std::string value = unquote(line.substr(eq + 1));
        // Skipping empty values keeps an earlier name; a later non-empty duplicate replaces it.
        if (value.empty()) continue;
        if (key == "PRETTY_NAME") pretty = std::move(value);
        if (key == "NAME") name = std::move(value);
    }
    return pretty ? pretty : name;
}

}  // namespace tavk::platform
