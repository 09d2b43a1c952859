/*
 * Checks which permissions a code grants, how the three configured codes are parsed, and which
 * source they are taken from. The last test walks through the sources by changing the process
 * environment, and each step builds on variables set or cleared by the steps before it, so their
 * order matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "BuildPaths.hpp"
#include "TempDir.hpp"
#include "device/calibration/FactoryFlashing.hpp"

using namespace tavk::device;

namespace {

// In order: factory only, factory and protected area, protected area only.
const FactoryFlashingCodes CODES{"111111111", "222222222", "333333333"};

TEST(FactoryFlashing, CodesGrantTheirPermissions) {
    // Only an exact match grants anything: eight digits, ten digits or a leading blank give
    // neither permission.
    struct {
        const char* code;
        bool factory, protectedArea;
    } cases[] = {
        {"111111111", true, false}, {"222222222", true, true},    {"333333333", false, true},   {"", false, false},
        {"11111111", false, false}, {"1111111110", false, false}, {" 111111111", false, false},
    };
    for (const auto& c : cases) {
        const auto p = matchFactoryFlashingCode(c.code, CODES);
        EXPECT_EQ(p.factory, c.factory) << c.code;
        EXPECT_EQ(p.protectedArea, c.protectedArea) << c.code;
    }
}

TEST(FactoryFlashing, ConfigurationText) {
    // The keys stand in another order than the fields, so values must be assigned by name. Blanks
    // around the equals sign and a trailing comment are accepted.
    auto codes = parseFactoryFlashingCodes(
        "# comment\nfactory = 111111111\nprotected=333333333 # tail\n"
        "factory_and_protected=222222222\n");
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->factoryOnly, "111111111");
    EXPECT_EQ(codes->factoryAndProtected, "222222222");
    EXPECT_EQ(codes->protectedOnly, "333333333");
    // One bad entry refuses the whole text; no partly filled set of codes comes back.
    for (const char* bad : {"factory=111111111\nprotected=333333333\n",                                   // missing key
                            "factory=111111111\nfactory_and_protected=22222222x\nprotected=333333333\n",  // not digits
                            "factory=111111111\nfactory_and_protected=111111111\nprotected=333333333\n"}) {  // repeated
        EXPECT_FALSE(parseFactoryFlashingCodes(bad)) << bad;
    }
}

// The shipped configuration file keeps the default codes; the environment takes precedence.
TEST(FactoryFlashing, SourcesOfTheSetting) {
    TempDir dir;
    // Points the per-user configuration at a fresh folder, so the settings of whoever runs the
    // test cannot take part.
    setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    unsetenv("TARVIK_FACTORY_FLASHING_CODES");
    unsetenv("TARVIK_FACTORY_FLASHING_CODES_FILE");
    setenv("TARVIK_ALLOW_FACTORY_FLASHING", "111111111", 1);
    if (!loadFactoryFlashingCodes()) {  // no system-wide configuration on this machine
        // With no codes configured, a presented code has nothing to match and grants nothing.
        EXPECT_FALSE(readFactoryFlashingPermissions().factory);
    }

    setenv("TARVIK_FACTORY_FLASHING_CODES_FILE", TARVIK_SOURCE_DIR "/config/factory-flashing-codes.conf", 1);
    const auto shipped = loadFactoryFlashingCodes();
    ASSERT_TRUE(shipped);
    // Takes the code from the loaded file, not from a literal, so this step holds whatever digits
    // the file contains.
    setenv("TARVIK_ALLOW_FACTORY_FLASHING", shipped->protectedOnly.c_str(), 1);
    EXPECT_FALSE(readFactoryFlashingPermissions().factory);
    EXPECT_TRUE(readFactoryFlashingPermissions().protectedArea);

    // The file variable is still set here. The list uses the order of CODES, and blanks after the
    // commas are accepted.
    setenv("TARVIK_FACTORY_FLASHING_CODES", "111111111, 222222222, 333333333", 1);
    setenv("TARVIK_ALLOW_FACTORY_FLASHING", "222222222", 1);
    EXPECT_TRUE(readFactoryFlashingPermissions().factory);
    EXPECT_TRUE(readFactoryFlashingPermissions().protectedArea);
    // Two codes instead of three; the file variable is still set, yet factory stays refused.
    setenv("TARVIK_FACTORY_FLASHING_CODES", "111111111,222222222", 1);  // malformed: nothing granted
    EXPECT_FALSE(readFactoryFlashingPermissions().factory);

    // With both variables gone, the lookup reaches the tarvik folder under XDG_CONFIG_HOME.
    unsetenv("TARVIK_FACTORY_FLASHING_CODES");
    unsetenv("TARVIK_FACTORY_FLASHING_CODES_FILE");
    std::filesystem::create_directories(dir.path / "tarvik");
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read back.
    std::ofstream(dir.path / "tarvik" / "factory-flashing-codes.conf")
        << "factory=444444444\nfactory_and_protected=555555555\nprotected=666666666\n";
    setenv("TARVIK_ALLOW_FACTORY_FLASHING", "444444444", 1);
    EXPECT_TRUE(readFactoryFlashingPermissions().factory);
    EXPECT_FALSE(readFactoryFlashingPermissions().protectedArea);
    unsetenv("TARVIK_ALLOW_FACTORY_FLASHING");
    // Codes are configured, but none is presented.
    EXPECT_FALSE(readFactoryFlashingPermissions().factory);
    // The environment outlives the test, while this path belongs to its temporary folder.
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
