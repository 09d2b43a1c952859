/*
 * Exercises getEnvAs for several types: which texts convert, which fall back to the default, and
 * what is logged. Each test sets variables of its own, reads them with a LogCapture's logger and
 * unsets them at the end, because the environment is shared by the whole process. The last
 * argument turns on the cache; all tests but one pass false, so that every setenv is seen by the
 * next read.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/LogCapture.hpp"
#include "tavk/utility/Environment.hpp"

using tavk::utility::getEnvAs;

namespace {

struct EnvCase {
    const char* text;  // nullptr: unset
    int defaultValue;
    int expected;
    const char* logged;  // expected fragment of the log line
};

// The case as its test name's parameter (the bytes gtest would print hold pointers).
void PrintTo(const EnvCase& c, std::ostream* os) {
    *os << (c.text ? '"' + std::string(c.text) + '"' : std::string("unset")) << " with default " << c.defaultValue;
}

class IntConversion : public testing::TestWithParam<EnvCase> {};

TEST_P(IntConversion, ConvertsOrFallsBack) {
    const auto& c = GetParam();
    // The parameter's address gives each row its own variable. It varies between runs, so the
    // expected fragments stop at the fixed prefix or start after the name.
    const std::string name = "TVK_TEST_INT_" + std::to_string(reinterpret_cast<std::uintptr_t>(&c));
    // A null text leaves the variable unset, which is a separate case from setting it to an empty
    // value.
    if(c.text) setenv(name.c_str(), c.text, 1);
    LogCapture log;
    EXPECT_EQ(getEnvAs<int>(name, c.defaultValue, log.logger, false), c.expected);
    // An empty fragment is found in any text, so rows with one check only the converted value.
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    unsetenv(name.c_str());
}

// Stream extraction: the number ends at the first character that cannot continue it.
INSTANTIATE_TEST_SUITE_P(
    Environment, IntConversion,
    testing::Values(EnvCase{"42", 7, 42, ""}, EnvCase{"  -5 ", 7, -5, ""}, EnvCase{"42abc", 7, 42, ""},
                    EnvCase{"12abc", 7, 12, ""}, EnvCase{"5s", 7, 5, ""}, EnvCase{"+8", 7, 8, ""},
                    EnvCase{"abc", 7, 7, "error Failed to convert environment variable TVK_TEST_INT_"},
                    EnvCase{"99999999999", 7, 7, "from '99999999999' to type int. Using default value instead: '7'"},
                    EnvCase{"", 3, 3, "info Environment variable TVK_TEST_INT_"},
                    EnvCase{nullptr, 4, 4, "is not set. Using default value: '4'"}),
    [](const testing::TestParamInfo<EnvCase>& info) { return "Case" + std::to_string(info.index); });

// The whole line a user sees for a value without digits.
TEST(Environment, AFailedConversionIsOneErrorLine) {
    setenv("TVK_TEST_ABC", "abc", 1);
    LogCapture log;
    EXPECT_EQ(getEnvAs<int>("TVK_TEST_ABC", 7, log.logger, false), 7);
    EXPECT_EQ(log.text(),
              "error Failed to convert environment variable TVK_TEST_ABC from 'abc' to type int. Using default value "
              "instead: '7'\n");
    unsetenv("TVK_TEST_ABC");
}

TEST(Environment, BooleanTexts) {
    struct {
        const char* text;
        bool expected;
    } cases[] = {{"TRUE", true}, {"On", true}, {"t", true}, {"1", true}, {"F", false}, {"off", false}, {"0", false}, {"False", false}};
    for(const auto& c : cases) {
        setenv("TVK_TEST_BOOL", c.text, 1);
        LogCapture log;
        // The default is the opposite of the expected value, so falling back silently could not
        // pass for a conversion.
        EXPECT_EQ(getEnvAs<bool>("TVK_TEST_BOOL", !c.expected, log.logger, false), c.expected) << c.text;
        EXPECT_EQ(log.text(), "") << c.text;
    }
    // This word is not among the accepted ones, so the default comes back. The message shows it as
    // 'yes' because the text is lowercased before it is compared.
    setenv("TVK_TEST_BOOL", "Yes", 1);
    LogCapture log;
    EXPECT_TRUE(getEnvAs<bool>("TVK_TEST_BOOL", true, log.logger, false));
    EXPECT_EQ(log.text(),
              "error Failed to convert environment variable TVK_TEST_BOOL from 'yes' to type bool. Possible values "
              "are '1', 'true', 't', 'on', '0', 'false', 'f', 'off'. Using default value instead: 'true'\n");
    unsetenv("TVK_TEST_BOOL");
}

TEST(Environment, UnsignedAndPath) {
    setenv("TVK_TEST_UINT", "4000000000", 1);
    LogCapture log;
    // 4000000000 is above the largest 32-bit signed value, 2147483647, so it survives only if read
    // as unsigned.
    EXPECT_EQ(getEnvAs<unsigned int>("TVK_TEST_UINT", 1u, log.logger, false), 4000000000u);
    setenv("TVK_TEST_UINT", "x", 1);
    EXPECT_EQ(getEnvAs<unsigned int>("TVK_TEST_UINT", 1u, log.logger, false), 1u);
    // The capture keeps everything logged since the test began, hence a search for the fragment
    // rather than an exact comparison.
    EXPECT_NE(
        log.text().find("error Failed to convert environment variable TVK_TEST_UINT from 'x' to type unsigned int. "
                        "Using default value instead: '1'"),
        std::string::npos)
        << log.text();
    // The stream takes a sign for an unsigned number too, and wraps it.
    setenv("TVK_TEST_UINT", "-1", 1);
    // Minus one wraps modulo 2^32 to 4294967295.
    EXPECT_EQ(getEnvAs<unsigned int>("TVK_TEST_UINT", 1u, log.logger, false), 4294967295u);

    setenv("TVK_TEST_PATH", "/tmp/some dir/fw.bin", 1);
    // The blank must survive: plain stream extraction into a string would stop at "/tmp/some".
    EXPECT_EQ(getEnvAs<std::filesystem::path>("TVK_TEST_PATH", {}, log.logger, false), std::filesystem::path("/tmp/some dir/fw.bin"));
    unsetenv("TVK_TEST_UINT");
    unsetenv("TVK_TEST_PATH");
}

TEST(Environment, LongValuesCountAsUnset) {
    const std::string longPath(200, 'a');
    setenv("TVK_TEST_LONG", longPath.c_str(), 1);
    LogCapture log;
    // A value too long for the buffer gives the default, not a shortened text, which for a path
    // could name another file.
    EXPECT_EQ(getEnvAs<std::string>("TVK_TEST_LONG", "dflt", log.logger, false), "dflt");
    EXPECT_NE(log.text().find("is not set"), std::string::npos);
    // 127 characters still fit the read buffer, 128 do not.
    setenv("TVK_TEST_LONG", std::string(127, 'b').c_str(), 1);
    EXPECT_EQ(getEnvAs<std::string>("TVK_TEST_LONG", "dflt", log.logger, false), std::string(127, 'b'));
    setenv("TVK_TEST_LONG", std::string(128, 'b').c_str(), 1);
    EXPECT_EQ(getEnvAs<std::string>("TVK_TEST_LONG", "dflt", log.logger, false), "dflt");
    unsetenv("TVK_TEST_LONG");
}

TEST(Environment, CachedValueHoldsForTheProcess) {
    LogCapture log;
    // The variable must be unset before the first cached read, since whatever that read returns is
    // kept.
    unsetenv("TVK_TEST_CACHED");
    EXPECT_EQ(getEnvAs<int>("TVK_TEST_CACHED", 1, log.logger, true), 1);
    // A default is cached like a real value: the second call passes 2 and still gets 1.
    EXPECT_EQ(getEnvAs<int>("TVK_TEST_CACHED", 2, log.logger, true), 1);
    // Only the first call logs.
    EXPECT_EQ(log.text(), "info Environment variable TVK_TEST_CACHED is not set. Using default value: '1'\n");

    // Caching off reads afresh and leaves the cache alone.
    setenv("TVK_TEST_CACHED", "9", 1);
    EXPECT_EQ(getEnvAs<int>("TVK_TEST_CACHED", 2, log.logger, false), 9);
    // The uncached read just before returned 9 without storing it, so the cached int is still 1.
    EXPECT_EQ(getEnvAs<int>("TVK_TEST_CACHED", 2, log.logger, true), 1);
    // Each type keeps its own cache.
    EXPECT_EQ(getEnvAs<std::string>("TVK_TEST_CACHED", "", log.logger, true), "9");
    // This clears only the environment. The cached values stay until the process ends, so no other
    // test here should read this name with caching on.
    unsetenv("TVK_TEST_CACHED");
}

// Read afresh, a bad value is reported by every read, with that read's default.
TEST(Environment, EachUncachedReadReportsItsOwnDefault) {
    // Extraction fails at the leading letter, so the digits after it are not used, whereas "12abc"
    // yields 12.
    setenv("TVK_TEST_EACH", "x13", 1);
    LogCapture log;
    EXPECT_EQ(getEnvAs<int>("TVK_TEST_EACH", 1, log.logger, false), 1);
    EXPECT_EQ(getEnvAs<int>("TVK_TEST_EACH", 13000, log.logger, false), 13000);
    // Comparing the whole log also proves that there are exactly two lines, in call order,
    // differing only in the default.
    EXPECT_EQ(log.text(),
              "error Failed to convert environment variable TVK_TEST_EACH from 'x13' to type int. Using default value "
              "instead: '1'\n"
              "error Failed to convert environment variable TVK_TEST_EACH from 'x13' to type int. Using default value "
              "instead: '13000'\n");
    unsetenv("TVK_TEST_EACH");
}

}  // namespace
