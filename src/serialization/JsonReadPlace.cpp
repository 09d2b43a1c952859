/*
 * Records where in a JSON document a read failed and puts that place into error texts.
 * JsonReadStep objects nest as the reader descends; when an exception unwinds them, each adds its
 * key or index to the front of a path kept per thread. takeJsonReadPlace hands that path over and
 * clears it, describe words it, and rethrowWithContext appends a context line to the exception
 * being handled.
 */
#include "tavk/serialization/JsonReadPlace.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace tavk::utility::serialization {

namespace {

constexpr std::size_t NO_INDEX = static_cast<std::size_t>(-1);
constexpr std::size_t VALUE_TEXT_LIMIT = 80;

struct FailurePlace {
    // Counts the steps alive on this thread; the step that finds zero is the outermost and clears
    // what an earlier read left.
    int depth = 0;
    std::string path;
    std::string value;
    bool valueKnown = false;
};

thread_local FailurePlace failurePlace;

std::string shortened(const nlohmann::json& value) {
    // The replace handler substitutes invalid UTF-8, where the default one would throw in the
    // middle of reporting another error.
    auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > VALUE_TEXT_LIMIT) text = text.substr(0, VALUE_TEXT_LIMIT) + "...";
    return text;
}

// The text a JSON library error was created with, without its "[json.exception.NAME.ID] " head.
std::string libraryText(const char* what) {
    std::string text(what);
    const auto head = text.find("] ");
    return head == std::string::npos ? text : text.substr(head + 2);
}

}  // namespace

// The exception count is remembered because a step may itself be created while another exception
// unwinds; only a higher count at destruction means this step's own read failed.
JsonReadStep::JsonReadStep(const char* key, const nlohmann::json* value) noexcept
    : key(key), index(NO_INDEX), value(value), exceptionsAtEntry(std::uncaught_exceptions()) {
    auto& place = failurePlace;
    if (place.depth++ == 0) {
        place.path.clear();
        place.value.clear();
        place.valueKnown = false;
    }
}

JsonReadStep::JsonReadStep(std::size_t index, const nlohmann::json* value) noexcept : JsonReadStep(nullptr, value) {
    // The key stays null, which is how the destructor knows to write the index form.
    this->index = index;
}

JsonReadStep::~JsonReadStep() {
    auto& place = failurePlace;
    --place.depth;
    if (std::uncaught_exceptions() <= exceptionsAtEntry) return;
    try {
        std::string step = key != nullptr ? std::string(key) : "[" + std::to_string(index) + "]";
        // The inner part is already in the path. For items, 2, x it grows as "x", "[2].x",
        // "items[2].x": a dot goes before a key but not before a bracket.
        if (!place.path.empty() && place.path.front() != '[') step += '.';
        place.path.insert(0, step);
        // The innermost step with a value runs first and wins; outer steps would only show larger
        // enclosing values.
        if (!place.valueKnown && value != nullptr) {
            place.value = shortened(*value);
            place.valueKnown = true;
        }
    } catch (...) {
        // Out of memory while unwinding: the place stays as it was.
    }
}

JsonReadPlace takeJsonReadPlace() {
    auto& place = failurePlace;
    JsonReadPlace taken{std::move(place.path), std::move(place.value)};
    // A moved-from string has an unspecified value, so both are cleared explicitly.
    place.path.clear();
    place.value.clear();
    place.valueKnown = false;
    return taken;
}

std::string describe(const JsonReadPlace& place) {
    if (place.path.empty()) return "";
    std::string text = "at key " + place.path;
    if (!place.value.empty()) text += " (value " + place.value + ")";
    return text;
}

// Must be called while an exception is being handled, since a bare throw without one ends the
// program. The type and id are kept for the library errors; a type not caught here passes on
// unchanged.
void rethrowWithContext(const std::string& context) {
    try {
        throw;
    } catch (const nlohmann::json::parse_error& e) {
        // The library writes the position itself: given back the line and column it wrote, or
        // the byte, the first line stays as it was.
        const auto text = libraryText(e.what());
        unsigned long line = 0;
        unsigned long column = 0;
        int used = 0;
        // The result of sscanf does not count %n, so used > 0 is what proves that the text after
        // the column matched too.
        if (std::sscanf(text.c_str(), "parse error at line %lu, column %lu: %n", &line, &column, &used) == 2 && used > 0 &&
            line > 0) {
            const nlohmann::detail::position_t position{e.byte, column, line - 1};
            throw nlohmann::json::parse_error::create(e.id, position, text.substr(static_cast<std::size_t>(used)) + "\n" + context,
                                                      nullptr);
        }
        const auto colon = text.find(": ");
        // Create writes the "parse error" head again, so the old one is cut off up to its colon.
        const auto rest = text.rfind("parse error", 0) == 0 && colon != std::string::npos ? text.substr(colon + 2) : text;
        throw nlohmann::json::parse_error::create(e.id, e.byte, rest + "\n" + context, nullptr);
    } catch (const nlohmann::json::type_error& e) {
        throw nlohmann::json::type_error::create(e.id, libraryText(e.what()) + "\n" + context, nullptr);
    } catch (const nlohmann::json::out_of_range& e) {
        throw nlohmann::json::out_of_range::create(e.id, libraryText(e.what()) + "\n" + context, nullptr);
    } catch (const nlohmann::json::invalid_iterator& e) {
        throw nlohmann::json::invalid_iterator::create(e.id, libraryText(e.what()) + "\n" + context, nullptr);
    } catch (const nlohmann::json::other_error& e) {
        throw nlohmann::json::other_error::create(e.id, libraryText(e.what()) + "\n" + context, nullptr);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + "\n" + context);
    }
}

}  // namespace tavk::utility::serialization
