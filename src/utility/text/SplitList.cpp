/*
 * Splits text at each occurrence of a delimiter, which may be several characters long, and trims
 * blanks from the items. Empty items are kept: "a, ,b" at "," gives "a", "" and "b".
 */
#include "tavk/utility/SplitList.hpp"

namespace tavk::utility {
namespace {

std::string trim(const std::string& text) {
    constexpr const char* whitespace = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> splitList(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> items;
    // An empty delimiter is found at every position without moving start, so the loop below would
    // never end.
    if (text.empty() || delimiter.empty()) return text.empty() ? items : std::vector<std::string>{trim(text)};
    std::size_t start = 0;
    for (auto found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, start)) {
        items.push_back(trim(text.substr(start, found - start)));
        start = found + delimiter.size();
    }
    items.push_back(trim(text.substr(start)));
    return items;
}

}  // namespace tavk::utility
