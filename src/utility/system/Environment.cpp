/*
 * Reads environment variables as typed values, falling back to the caller's default when one is
 * unset, empty, too long or not convertible. getEnvAs looks in a cache kept for each result type,
 * then reads the text, hands it to the convert specialization for that type, and logs when the
 * default is used. Conversion failures travel as std::runtime_error from convert to getEnvAs,
 * which turns them into a log entry.
 */
#include "tavk/utility/Environment.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "tavk/utility/Logging.hpp"

namespace tavk::utility {
namespace {

// Values of 128 characters or more do not fit the read buffer and count as not set.
constexpr std::size_t ENV_BUFFER_SIZE = 128;

// The length must stay below the limit: 127 characters are accepted, 128 are not. An empty value
// counts as not set too, so a variable cannot be used to pass an empty string.
std::optional<std::string> readVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if(value == nullptr) return std::nullopt;
    const std::size_t length = std::strlen(value);
    if(length == 0 || length >= ENV_BUFFER_SIZE) return std::nullopt;
    return std::string(value, length);
}

// Left undefined for other types, so convertNumber for a type without a name here does not
// compile.
template <typename T>
struct TypeName;
template <>
struct TypeName<int> {
    static constexpr const char* value = "int";
};
template <>
struct TypeName<unsigned int> {
    static constexpr const char* value = "unsigned int";
};

template <typename T>
T convert(const std::string& name, std::string text);

template <>
std::string convert<std::string>(const std::string&, std::string text) {
    return text;
}

template <>
std::filesystem::path convert<std::filesystem::path>(const std::string&, std::string text) {
    return std::filesystem::path(text);
}

template <typename Number>
Number convertNumber(const std::string& name, const std::string& text) {
    // The ordinary stream extraction: leading blanks skipped, a sign accepted, and the number
    // ends at the first character that cannot continue it ("42abc" gives 42).
    std::istringstream stream(text);
    Number value{};
    // Extraction also fails when the number is out of range: "3000000000" throws for int but is
    // accepted for unsigned int.
    if (!(stream >> value)) {
        throw std::runtime_error("Failed to convert environment variable " + name + " from '" + text + "' to type " +
                                 TypeName<Number>::value);
    }
    return value;
}

template <>
int convert<int>(const std::string& name, std::string text) {
    return convertNumber<int>(name, text);
}

template <>
unsigned int convert<unsigned int>(const std::string& name, std::string text) {
    return convertNumber<unsigned int>(name, text);
}

template <>
bool convert<bool>(const std::string& name, std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    for(auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The whole text must match, unlike with numbers: "TRUE" is accepted, but " true" or "1x"
    // throws.
    if(text == "1" || text == "true" || text == "t" || text == "on") return true;
    if(text == "0" || text == "false" || text == "f" || text == "off") return false;
    throw std::runtime_error("Failed to convert environment variable " + name + " from '" + text + "' to type bool" +
                             ". Possible values are '1', 'true', 't', 'on', '0', 'false', 'f', 'off'");
}

template <typename T>
std::string display(const T& value) {
    if constexpr(std::is_same_v<T, std::filesystem::path>) {
        return value.string();
    } else {
        return fmt::format("{}", value);
    }
}

// One instance exists for each T, so the same name read as int and as std::string has two
// independent entries. The mutex guards the map.
template <typename T>
struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, T> values;
};

// Never destroyed: detached threads (a device closed on the
// pipeline release thread) may still read the environment while the process exits.
template <typename T>
Cache<T>& cache() {
    static auto* const instance = new Cache<T>;
    return *instance;
}

}  // namespace

template <typename T>
T getEnvAs(const std::string& name, T defaultValue, spdlog::logger& logger, bool useCache) {
    auto& store = cache<T>();
    // Held through the lookup, the read and the store, so threads asking for the same uncached
    // name convert and log it once. Calls with useCache false take it as well.
    std::lock_guard<std::mutex> lock(store.mutex);
    if(useCache) {
        if(auto it = store.values.find(name); it != store.values.end()) return it->second;
    }

    T result = defaultValue;
    if(auto text = readVariable(name)) {
        try {
            result = convert<T>(name, *text);
        } catch(const std::runtime_error& e) {
            logger.error("{}. Using default value instead: '{}'", e.what(), display(defaultValue));
            result = defaultValue;
        }
    } else {
        logger.info("Environment variable {} is not set. Using default value: '{}'", name, display(defaultValue));
    }

    // The default is stored too, whether the variable was unset or did not convert. A later cached
    // call for the same name and type gets that first default even if it passes another one, and
    // does not see a variable set in the meantime.
    if(useCache) store.values[name] = result;
    return result;
}

template <typename T>
T getEnvAs(const std::string& name, T defaultValue, bool useCache) {
    return getEnvAs<T>(name, std::move(defaultValue), Logging::getInstance().logger, useCache);
}

// The template bodies are visible only in this file, so other files can link only against the
// types instantiated below. A new type needs a convert specialization and a line here.
#define TAVK_INSTANTIATE_GET_ENV_AS(T)                                      \
    template T getEnvAs<T>(const std::string&, T, spdlog::logger&, bool); \
    template T getEnvAs<T>(const std::string&, T, bool);

TAVK_INSTANTIATE_GET_ENV_AS(std::string)
TAVK_INSTANTIATE_GET_ENV_AS(bool)
TAVK_INSTANTIATE_GET_ENV_AS(int)
TAVK_INSTANTIATE_GET_ENV_AS(unsigned int)
TAVK_INSTANTIATE_GET_ENV_AS(std::filesystem::path)

}  // namespace tavk::utility
