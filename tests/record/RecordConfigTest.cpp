// Record settings: the JSON form and its profile texts, the TARVIK_RECORD path cases, and name
// matching.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record/RecordConfigCheck.hpp"
#include "support/TempFiles.hpp"

using namespace tavk;
using Profile = VideoEncoderProperties::Profile;

namespace {

// Valid baseline for the tests below, which change one key at a time so that a refusal can be
// traced to that key. Its encoder numbers and flags differ from the defaults (bitrate 0, lossless
// false, quality 80, syncCameraOutputs true), so a value that was never read shows up.
nlohmann::json settings(const std::string& outputDir) {
    auto j = nlohmann::json::parse(R"({"videoEncoding": {"enabled": true, "bitrate": 4000, "profile": "h265_main",
        "lossless": true, "quality": 55}, "compressionLevel": 5, "syncCameraOutputs": false})");
    // Set through the library instead of spliced into the raw text, so quotes or backslashes in a
    // path are escaped correctly.
    j["outputDir"] = outputDir;
    return j;
}

}  // namespace

// Members not set here appear with their defaults, so the expected text also pins those. The
// library sorts object keys and leaves UTF-8 unescaped, hence the alphabetical order and the
// literal ä.
TEST(RecordConfig, JsonFormWritesAllValues) {
    RecordConfig config;
    config.outputDir = "/rec/ä";
    config.videoEncoding.profile = Profile::H265_MAIN;
    config.compressionLevel = RecordConfig::CompressionLevel::FASTEST;
    config.state = RecordConfig::RecordReplayState::RECORD;
    const nlohmann::json j = config;
    EXPECT_EQ(j.dump(),
              R"({"compressionLevel":1,"outputDir":"/rec/ä","syncCameraOutputs":true,"videoEncoding":{"bitrate":0,)"
              R"("enabled":true,"lossless":false,"profile":"H265_MAIN","quality":80}})");

    RecordConfig back;
    j.get_to(back);
    EXPECT_EQ(back.outputDir, config.outputDir);
    EXPECT_EQ(back.videoEncoding.profile, Profile::H265_MAIN);
    EXPECT_EQ(back.compressionLevel, RecordConfig::CompressionLevel::FASTEST);
    EXPECT_EQ(back.state, RecordConfig::RecordReplayState::NONE);  // never part of the form
}

TEST(RecordConfig, ReadingRules) {
    const std::vector<std::pair<std::string, Profile>> profiles{
        {"AVC", Profile::H264_MAIN},           {"h264", Profile::H264_MAIN},      {"avc_baseline", Profile::H264_BASELINE},
        {"H264_High", Profile::H264_HIGH},     {"Hevc_Main", Profile::H265_MAIN}, {"HEVC", Profile::H265_MAIN},
        {"mjpeg", Profile::MJPEG},             {"vp9", Profile::MJPEG}};
    // Letter case does not matter, a bare codec name selects its main profile, and an unknown text
    // such as "vp9" falls back to MJPEG instead of failing.
    for (const auto& [text, expected] : profiles) {
        auto j = settings("/x");
        j["videoEncoding"]["profile"] = text;
        EXPECT_EQ(j.get<RecordConfig>().videoEncoding.profile, expected) << text;
    }

    // Disabled encoding needs no other encoder keys and keeps the target's values.
    auto disabled = settings("/x");
    // Replaces the whole object, so bitrate, profile, lossless and quality are gone, not merely
    // ignored.
    disabled["videoEncoding"] = {{"enabled", false}};
    disabled.erase("syncCameraOutputs");
    RecordConfig target;
    // 12 and false both differ from the defaults 80 and true, so the checks below tell a kept
    // value from one reset to its default.
    target.videoEncoding.quality = 12;
    target.syncCameraOutputs = false;
    // get_to fills the existing object; get<RecordConfig>() would start from a fresh one and could
    // not show what is kept.
    disabled.get_to(target);
    EXPECT_FALSE(target.videoEncoding.enabled);
    EXPECT_EQ(target.videoEncoding.quality, 12);
    EXPECT_FALSE(target.syncCameraOutputs);  // absent key keeps the member

    auto fractional = settings("/x");
    // The fraction is dropped, not rounded: 2.9 becomes 2, where rounding would give 3.
    fractional["compressionLevel"] = 2.9;
    EXPECT_EQ(fractional.get<RecordConfig>().compressionLevel, RecordConfig::CompressionLevel::FAST);

    // If nothing is thrown, the returned text lacks the expected message and the caller's find
    // fails. An exception of another kind escapes and fails the test.
    const auto typeError = [](nlohmann::json j) {
        try {
            j.get<RecordConfig>();
        } catch (const nlohmann::json::type_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    auto text = settings("/x");
    text["compressionLevel"] = "3";
    EXPECT_NE(typeError(text).find("type must be number, but is string"), std::string::npos);
    auto boolean = settings("/x");
    // The library's own conversion to a plain int would turn true into 1, so this refusal has to
    // come from a stricter read.
    boolean["compressionLevel"] = true;
    EXPECT_NE(typeError(boolean).find("type must be number, but is boolean"), std::string::npos);
    auto numericProfile = settings("/x");
    numericProfile["videoEncoding"]["profile"] = 3;
    EXPECT_NE(typeError(numericProfile).find("type must be string, but is number"), std::string::npos);
    auto missing = settings("/x");
    // The baseline has encoding enabled, which makes quality mandatory, unlike in the disabled
    // case above.
    missing["videoEncoding"].erase("quality");
    EXPECT_THROW(missing.get<RecordConfig>(), nlohmann::json::out_of_range);
}

// An integer setting holds the file's number or the file is refused: no wrapping, no undefined
// conversion of a huge real.
TEST(RecordConfig, NumbersBeyondTheirSettingAreRefused) {
    // An empty holder addresses the top level of the document. The whole message is compared
    // because a missing key raises the same exception type and would otherwise pass as a range
    // failure.
    const auto outOfRange = [](const char* holder, const char* key, nlohmann::json value) {
        auto j = settings("/x");
        (holder[0] != 0 ? j[holder] : j)[key] = std::move(value);
        try {
            j.get<RecordConfig>();
        } catch (const nlohmann::json::out_of_range& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    // Wrapped to 8 bits, 259 would become 3 and pass for an ordinary level.
    EXPECT_EQ(outOfRange("", "compressionLevel", 259),
              "[json.exception.out_of_range.406] number 259 does not fit the 8-bit unsigned integer of 'compressionLevel'");
    EXPECT_EQ(outOfRange("", "compressionLevel", 1e10),
              "[json.exception.out_of_range.406] number 10000000000.0 does not fit the 8-bit unsigned integer of "
              "'compressionLevel'");
    // Wrapping would turn -1 into 255, which is itself accepted below.
    EXPECT_EQ(outOfRange("", "compressionLevel", -1),
              "[json.exception.out_of_range.406] number -1 does not fit the 8-bit unsigned integer of 'compressionLevel'");
    EXPECT_EQ(outOfRange("videoEncoding", "bitrate", 1e10),
              "[json.exception.out_of_range.406] number 10000000000.0 does not fit the 32-bit signed integer of 'bitrate'");
    // 2^31, one more than a signed 32-bit integer can hold.
    EXPECT_EQ(outOfRange("videoEncoding", "quality", 2147483648LL),
              "[json.exception.out_of_range.406] number 2147483648 does not fit the 32-bit signed integer of 'quality'");
    EXPECT_EQ(outOfRange("videoEncoding", "quality", 2147483647.9), "accepted");  // cut to 2147483647
    // The upper edge of the 8-bit range is inclusive.
    EXPECT_EQ(outOfRange("", "compressionLevel", 255), "accepted");
}

// Both arguments are in-out: the call can redirect path and fill config. One config serves all the
// cases, so values from an earlier case persist until a later call overwrites them.
TEST(RecordConfig, RecordPathCases) {
    test::TempDir dir;
    RecordConfig config;

    // A missing ".json" file: false, nothing created.
    auto path = dir / "missing.json";
    EXPECT_FALSE(utility::checkRecordConfig(path, config));
    EXPECT_FALSE(std::filesystem::exists(path));

    // A missing directory three levels deep is created.
    path = dir / "a" / "b" / "c";
    ASSERT_TRUE(utility::checkRecordConfig(path, config));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The directory is spelled out again because path may have been rewritten by the call.
    EXPECT_EQ(config.outputDir, dir / "a" / "b" / "c");

    // A file that is neither a directory nor JSON.
    test::writeFile(dir / "notes.txt", test::toBytes("x"));
    path = dir / "notes.txt";
    EXPECT_FALSE(utility::checkRecordConfig(path, config));

    // A JSON settings file: the record directory comes from it, state is reset.
    const auto out = dir / "out";
    // Must exist before the call: a directory named inside a settings file is not created, unlike
    // one passed directly.
    std::filesystem::create_directory(out);
    test::writeFile(dir / "settings.json", test::toBytes(settings(out.string()).dump()));
    path = dir / "settings.json";
    // Set to something other than NONE so that the reset is visible.
    config.state = RecordConfig::RecordReplayState::RECORD;
    ASSERT_TRUE(utility::checkRecordConfig(path, config));
    // path now names the record directory instead of the settings file.
    EXPECT_EQ(path, out);
    EXPECT_EQ(config.outputDir, out);
    EXPECT_EQ(config.videoEncoding.bitrate, 4000);
    EXPECT_EQ(config.compressionLevel, RecordConfig::CompressionLevel::SLOWEST);
    EXPECT_EQ(config.state, RecordConfig::RecordReplayState::NONE);

    // Its outputDir missing: false, and the directory is not created.
    test::writeFile(dir / "elsewhere.json", test::toBytes(settings((dir / "nowhere").string()).dump()));
    path = dir / "elsewhere.json";
    EXPECT_FALSE(utility::checkRecordConfig(path, config));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

    // Broken JSON and wrong types are caught and reported as false.
    test::writeFile(dir / "broken.json", test::toBytes("{ not json"));
    path = dir / "broken.json";
    EXPECT_FALSE(utility::checkRecordConfig(path, config));
    auto wrong = settings(out.string());
    // Read directly, this value raises a type_error; here the caller sees only false.
    wrong["compressionLevel"] = "fast";
    test::writeFile(dir / "wrong.json", test::toBytes(wrong.dump()));
    path = dir / "wrong.json";
    EXPECT_FALSE(utility::checkRecordConfig(path, config));
}

// Tests inclusion, not equality: each name of the first list must occur in the second. Order,
// repeats and surplus names in the second list do not matter, and an empty first list matches even
// an empty second.
TEST(RecordConfig, AllMatch) {
    using Names = std::vector<std::string>;
    EXPECT_TRUE(utility::allMatch({}, {}));
    EXPECT_FALSE(utility::allMatch({"a"}, {}));
    EXPECT_TRUE(utility::allMatch({"a", "a"}, {"a"}));
    EXPECT_TRUE(utility::allMatch({"b", "a"}, {"a", "b", "c"}));
    // Names are compared case-sensitively, unlike the profile texts.
    EXPECT_FALSE(utility::allMatch({"A"}, Names{"a"}));
}
