// Result codes: passing, messages and the empty values of failing results.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "vrnf/ErrorCodes.hpp"
#include "vrnf/Result.hpp"

namespace vrnf {
namespace {

// Checks how a Result interprets its code, what value it carries and that copying it onto itself
// is harmless. The leading hex digit decides in these cases: 0 and 0xA codes pass, 0xE codes fail,
// whether or not the message table knows them.
TEST(Result, CodesPassAndReadAsTheTableSays) {
    struct CodeCase {
        uint32_t code;
        bool passes;
        const char* message;
    };
    const CodeCase cases[] = {
        {0x0, true, "No error"},
        {0xA9000, true, "New calibration does not have a significant impact"},
        {0xA1234, true, "Unknown error code"},
        {0xE9003, false, "No data"},
        {0xE3000, false, "Unknown error code"},
        {0xE6001, false, "No data for computing median"},
        {0xE900C, false,
         "Too few reliable points reconstruct in front of both cameras; the scene may be planar or have "
         "insufficient parallax"},
    };
    for(const auto& c : cases) {
        const auto result = Result<void>::error(c.code);
        EXPECT_EQ(result.passed(), c.passes) << std::hex << c.code;
        EXPECT_EQ(result.errorMessage(), c.message) << std::hex << c.code;
        EXPECT_EQ(Result<double>::error(c.code).passed(), c.passes) << std::hex << c.code;
    }
    // Pins the table's size, so adding or removing a message means changing this number as well.
    EXPECT_EQ(errorMessageTable().size(), 58u);
}

TEST(Result, ErrorCarriesTheEmptyValueAndOkCarriesAWarningWithItsValue) {
    const auto failed = Result<double>::error(0xEA101);
    EXPECT_EQ(failed.code, 0xEA101u);
    EXPECT_EQ(failed.value, 0.0);
    EXPECT_TRUE(Result<std::vector<int>>::error(0xE9004).value.empty());

    const auto warned = Result<std::pair<double, double>>::ok({3.0, 1.0}, 0xA9000);
    EXPECT_TRUE(warned.passed());
    EXPECT_EQ(warned.value, std::make_pair(3.0, 1.0));
    EXPECT_EQ(Result<double>::ok(2.5).code, 0u);
    // The code alone decides: ok() given a failing code keeps it and does not turn it into a
    // success.
    EXPECT_EQ(Result<void>::ok(0xE9003).code, Result<void>::error(0xE9003).code);
}

TEST(Result, SelfAssignmentLeavesItUnchanged) {
    auto plain = Result<void>::error(0xE9003);
    auto number = Result<double>::ok(1.5, 0xA9000);
    // Assigning through a const reference to the same object uses copy assignment, which must not
    // clear the code or value before reading them.
    const auto& plainAlias = plain;
    const auto& numberAlias = number;
    plain = plainAlias;
    number = numberAlias;
    EXPECT_EQ(plain.code, 0xE9003u);
    EXPECT_EQ(number.code, 0xA9000u);
    EXPECT_EQ(number.value, 1.5);
}

}  // namespace
}  // namespace vrnf
