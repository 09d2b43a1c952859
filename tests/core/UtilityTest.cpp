/*
 * Checks three text helpers, a 32-bit checksum, a JSON printer and a list splitter, against exact
 * expected output. The tests use fixed inputs and share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavk/utility/Checksum.hpp"
#include "tavk/utility/JsonDisplay.hpp"
#include "tavk/utility/SplitList.hpp"

using namespace tavk::utility;
using nlohmann::json;

namespace {

TEST(Utility, ChecksumIsDjb2AndContinues) {
    EXPECT_EQ(checksum("", 0), 5381u);
    // Each step computes hash * 33 + byte from the start value 5381: 177670 after "a", 5863208
    // after "ab", 193485963 after "abc".
    EXPECT_EQ(checksum("abc", 3), 193485963u);
    // The third argument replaces the start value, so data can be fed in pieces.
    EXPECT_EQ(checksum("c", 1, checksum("ab", 2)), 193485963u);
    const unsigned char high[] = {0xFF, 0x80};  // bytes count as unsigned
    EXPECT_EQ(checksum(high, 2), (5381u * 33u + 0xFFu) * 33u + 0x80u);
    // Wraps at 32 bits.
    const std::string longText(100, 'z');
    uint32_t expected = 5381u;
    for (char c : longText) expected = expected * 33u + static_cast<unsigned char>(c);
    EXPECT_EQ(checksum(longText.data(), longText.size()), expected);
}

TEST(Utility, JsonDisplayForms) {
    // Strings print without quotes or escapes, and floating-point values keep six significant
    // digits. Members follow the order of their full keys but are shown without the part up to
    // "::", so Buffer::sequenceNum sorts ahead of ns::Name and prints as sequenceNum.
    struct {
        json value;
        std::string text;
    } cases[] = {
        {json(5), "5\n"},
        {json::array(), "[ ]\n"},
        {json::object(), "\n"},
        {json(nullptr), "null\n"},
        {json(true), "true\n"},
        {json("a \"quoted\" text"), "a \"quoted\" text\n"},
        {json(0.1), "0.1\n"},
        {json(1e-7), "1e-07\n"},
        {json(3.14159265), "3.14159\n"},
        {json::binary({1, 2}), "invalid\n"},
        // 64-bit values print in full rather than wrapped to 32 bits.
        {json(int64_t{3000000000}), "3000000000\n"},
        {json(int64_t{-5000000000}), "-5000000000\n"},
        {json(uint64_t{18446744073709551615u}), "18446744073709551615\n"},
        {json{{"a", 1}, {"b", {1, 2}}}, "\na: 1\nb: [1, 2, \n    ]\n"},
        {json{{"ns::Name", "x"}, {"Buffer::sequenceNum", 9}}, "\nsequenceNum: 9\nName: x\n"},
        {json{{"outer", {{"inner", 1}}}}, "\nouter: \n    inner: 1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonDisplay(c.value), c.text) << c.value.dump();
    EXPECT_EQ(jsonDisplay(json(1), 1, 4), "1");  // no final line break below the top level
}

TEST(Utility, SplitListTrimsAndKeepsEmptyItems) {
    using List = std::vector<std::string>;
    EXPECT_EQ(splitList("a, b ,c", ","), (List{"a", "b", "c"}));
    EXPECT_EQ(splitList("a,,b", ","), (List{"a", "", "b"}));
    // One separator always makes two items, even when both are empty.
    EXPECT_EQ(splitList(",", ","), (List{"", ""}));
    // Blank text is one item trimmed to nothing, whereas empty text has no items at all.
    EXPECT_EQ(splitList("   ", ","), (List{""}));
    EXPECT_EQ(splitList("", ","), List{});
    // The separator may be longer than one character, and tabs and line breaks are trimmed like
    // spaces.
    EXPECT_EQ(splitList("\tx\r\n;; y ", ";;"), (List{"x", "y"}));
}

}  // namespace
