#pragma once
// Where in a JSON document a read failed. Readers mark each key and list index they enter with a
// JsonReadStep; an exception leaving a step adds it in front of this thread's failure place, so
// the reader that knows the file can say "model.inputs[0].shape[0]" and the value found there.
// Light on purpose: nlohmann/json.hpp and the standard library only.

#include <cstddef>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "tavk/utility/Export.hpp"

namespace tavk::utility::serialization {

/// Marks one key or list index a JSON reader enters, for as long as the object lives.
class TAVK_API JsonReadStep {
public:
    /// `value` (may be null) is the value under the key or at the index; the innermost step
    /// that fails names it. A step entered outside any other starts a fresh failure place.
    JsonReadStep(const char* key, const nlohmann::json* value) noexcept;
    /// The same for the element at `index` of a list.
    JsonReadStep(std::size_t index, const nlohmann::json* value) noexcept;
    ~JsonReadStep();
    JsonReadStep(const JsonReadStep&) = delete;
    JsonReadStep& operator=(const JsonReadStep&) = delete;

private:
    const char* key;
    std::size_t index;
    const nlohmann::json* value;
    int exceptionsAtEntry;
};

/// The failure place of this thread: the key path ("" when the failure was at the root) and the
/// offending value in JSON text (shortened; "" when unknown).
struct JsonReadPlace {
    std::string path;   ///< such as "model.inputs[0].shape[0]"
    std::string value;  ///< the value found there, as JSON text
};

/// The place gathered by the last failed read on this thread, then forgotten.
TAVK_API JsonReadPlace takeJsonReadPlace();

/// "at key PATH (value VALUE)" for a place, "" for an empty one.
TAVK_API std::string describe(const JsonReadPlace& place);

/// Call inside a catch block only: rethrows the exception being handled with `context` added as
/// a second line of its text. Errors of the JSON library keep their class and id, and a
/// std::runtime_error stays one; any other exception is rethrown unchanged.
[[noreturn]] TAVK_API void rethrowWithContext(const std::string& context);

/// Runs `read` (parsing and reading the document named `document`, such as "calibration file
/// /x/calib.json") and returns its result; a failure keeps its class and first line and gains a
/// second: "in DOCUMENT, at key PATH (value VALUE)".
template <typename Read>
auto readNamedDocument(const std::string& document, Read&& read) {
    (void)takeJsonReadPlace();  // nothing left from an earlier read
    try {
        return read();
    } catch (const std::exception&) {
        const auto place = describe(takeJsonReadPlace());
        rethrowWithContext("in " + document + (place.empty() ? "" : ", " + place));
    }
}

}  // namespace tavk::utility::serialization
