/*
 * Maps a numeric status code to a fixed text by using the code as the index into a table.
 */
#include "tavk/serialization/Wire.hpp"

namespace tavk::utility {

const char* nopStatusText(int code) {
    // The position is the meaning: an entry inserted or moved changes the text of the codes after
    // it.
    static constexpr const char* texts[] = {
        "No Error",
        "Unexpected Encoding Type",
        "Unexpected Handle Type",
        "Unexpected Variant Type",
        "Invalid Container Length",
        "Invalid Member Count",
        "Invalid String Length",
        "Invalid Table Hash",
        "Invalid Handle Reference",
        "Invalid Handle Value",
        "Invalid Interface Method",
        "Duplicate Table Hash",
        "Read Limit Reached",
        "Write Limit Reached",
        "Stream Error",
        "Protocol Error",
        "IO Error",
        "System Error",
        "Debug Error",
    };
    // Covers negative codes and those past the last entry, so 18 is the highest with its own text.
    if (code < 0 || code >= static_cast<int>(sizeof(texts) / sizeof(texts[0]))) return "Unknown Error";
    return texts[code];
}

}  // namespace tavk::utility
