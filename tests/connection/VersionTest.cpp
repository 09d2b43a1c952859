/*
 * Pins down how version texts are parsed, compared and printed, including pre-release order, build
 * info that is carried along without affecting comparisons, and the single error raised for
 * malformed text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tavk/device/Version.hpp"

using tavk::Version;

TEST(Version, OrderingTableIsStrictAndTotal) {
    // The index serves as the expected rank, so new entries must go in at their sorted place. A
    // kind without a number ranks below the same kind with 0, and 1.10.0 ranks above 1.2.4 because
    // parts compare as numbers.
    const std::vector<std::string> ascending = {
        "1.2.3-alpha", "1.2.3-alpha.0", "1.2.3-alpha.1", "1.2.3-beta", "1.2.3-rc.9",       "1.2.3",
        "1.2.4",       "1.10.0",        "2.0.0-RC.1",    "2.0.0",      "65535.65535.65535"};
    for (size_t i = 0; i < ascending.size(); ++i) {
        // Covers each pair in both directions and each version against itself.
        for (size_t j = 0; j < ascending.size(); ++j) {
            const Version a(ascending[i]), b(ascending[j]);
            EXPECT_EQ(a < b, i < j) << ascending[i] << " < " << ascending[j];
            EXPECT_EQ(a == b, i == j) << ascending[i] << " == " << ascending[j];
        }
    }
}

TEST(Version, BuildInfoIsKeptButNeverCompared) {
    const Version v("1.2.3+build.7");
    EXPECT_EQ(v.toString(), "1.2.3+build.7");
    EXPECT_EQ(v.toStringSemver(), "1.2.3");
    EXPECT_EQ(v.getBuildInfo(), "build.7");
    EXPECT_TRUE(v == Version("1.2.3"));
    EXPECT_TRUE(v == Version("1.2.3+other"));
    EXPECT_FALSE(Version("1.0.0+a") < Version("1.0.0+b"));
    EXPECT_FALSE(Version("1.0.0+b") < Version("1.0.0+a"));

    EXPECT_EQ(Version("1.2.3+").toString(), "1.2.3");
    EXPECT_EQ(Version("1.2.3+").getBuildInfo(), "");
    // The first plus starts the build info; later ones belong to it.
    const Version twoPlus("1.2.3-rc+x+y");
    EXPECT_EQ(twoPlus.getBuildInfo(), "x+y");
    EXPECT_EQ(twoPlus.toString(), "1.2.3-rc+x+y");
}

TEST(Version, TextFormsAreNormalised) {
    EXPECT_EQ(Version("01.2.3").toString(), "1.2.3");
    EXPECT_EQ(Version("1.2.3-RC.4").toString(), "1.2.3-rc.4");
    EXPECT_EQ(Version("0.0.29").toStringSemver(), "0.0.29");
    EXPECT_EQ(Version("1.2.3-Beta").toString(), "1.2.3-beta");
}

TEST(Version, RejectsMalformedText) {
    // 65536 is one more than a 16-bit part can hold, so as text it is refused, in the pre-release
    // number too.
    for (const char* text : {"", "+build", "1.2", "1.2.3.4", "1.2.3-dev", "1.2.3rc", "v1.2.3", "65536.0.0", "1.2.3-rc.",
                             "1.2.3-", "1..3", "1.2.3-rc.1.2", "1.2.3 ", "1.2.-3", "1.2.3-rc.65536"}) {
        try {
            Version v(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid version string") << text;
        }
    }
}

TEST(Version, ConstructorFromParts) {
    // Without a pre-release kind the number 5 is dropped, so the result equals the plain release.
    EXPECT_TRUE(Version(1, 2, 3, Version::PreReleaseType::NONE, 5) == Version("1.2.3"));
    EXPECT_EQ(Version(1, 2, 3, Version::PreReleaseType::NONE, 5).toString(), "1.2.3");
    EXPECT_TRUE(Version(1, 2, 3, Version::PreReleaseType::RC, std::nullopt) == Version("1.2.3-rc"));
    EXPECT_TRUE(Version(1, 2, 3, Version::PreReleaseType::ALPHA, 2, "b") == Version("1.2.3-alpha.2"));
    // Numeric parts wrap to 16 bits here: 70000 - 65536 = 4464.
    EXPECT_EQ(Version(70000, 0, 0).toString(), "4464.0.0");
    EXPECT_EQ(Version(1, 0, 0, Version::PreReleaseType::NONE, std::nullopt, "x").toString(), "1.0.0+x");
    EXPECT_THROW(Version(1, 0, 0, static_cast<Version::PreReleaseType>(4)), std::invalid_argument);
}

TEST(Version, CopiesAreIndependent) {
    Version a("1.2.3+one");
    Version b(a);
    // Replacing the source after the copy must leave the copy's build info intact.
    a = Version("2.0.0");
    EXPECT_EQ(b.toString(), "1.2.3+one");
    b = a;
    EXPECT_EQ(b.toString(), "2.0.0");
    Version c(std::move(a));
    EXPECT_EQ(c.toString(), "2.0.0");
}
