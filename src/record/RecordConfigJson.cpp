/*
 * Converts the record settings to and from JSON. to_json writes every setting, with the encoder
 * profile as text and the compression level as a number; from_json reads them back, accepts more
 * spellings of the profile and checks that numbers fit their fields. Reading assigns field by
 * field and throws at the first missing or unsuitable value, so the target may be partly filled
 * after an exception.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "tavk/serialization/JsonInteger.hpp"
#include "tavk/utility/RecordConfig.hpp"

namespace tavk {
namespace {

using Profile = VideoEncoderProperties::Profile;

const char* profileText(Profile profile) {
    switch (profile) {
        case Profile::H264_BASELINE:
            return "H264_BASELINE";
        case Profile::H264_HIGH:
            return "H264_HIGH";
        case Profile::H264_MAIN:
            return "H264_MAIN";
        case Profile::H265_MAIN:
            return "H265_MAIN";
        case Profile::MJPEG:
            return "MJPEG";
    }
    // Reached only by a value outside the enumerators; it matches the fallback of profileFromText.
    return "MJPEG";
}

// Case does not matter, and text that is not listed falls back to MJPEG without an error. "HEVC"
// becomes "hevc" and gives H265_MAIN, which to_json writes as "H265_MAIN"; that text is accepted
// here as well, so a written profile reads back unchanged.
Profile profileFromText(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "h264_baseline" || text == "avc_baseline") return Profile::H264_BASELINE;
    if (text == "h264_high" || text == "avc_high") return Profile::H264_HIGH;
    if (text == "h264_main" || text == "avc_main" || text == "h264" || text == "avc") return Profile::H264_MAIN;
    if (text == "h265_main" || text == "hevc_main" || text == "h265" || text == "hevc") return Profile::H265_MAIN;
    return Profile::MJPEG;
}

}  // namespace

void to_json(nlohmann::json& j, const RecordConfig& config) {
    const auto& video = config.videoEncoding;
    // The path is stored as UTF-8 bytes whatever the platform's native path encoding is; from_json
    // reverses this through std::u8string.
    const auto utf8 = config.outputDir.u8string();
    j = nlohmann::json{{"outputDir", std::string(utf8.begin(), utf8.end())},
                       {"videoEncoding",
                        {{"enabled", video.enabled},
                         {"bitrate", video.bitrate},
                         {"profile", profileText(video.profile)},
                         {"lossless", video.lossless},
                         {"quality", video.quality}}},
                       {"compressionLevel", static_cast<unsigned>(config.compressionLevel)},
                       {"syncCameraOutputs", config.syncCameraOutputs}};
}

namespace {

// A number into an integer setting: a real is cut toward zero, a value the setting cannot hold
// is refused (out_of_range 406 naming the key) instead of wrapped or converted undefined.
template <typename T>
T integerSetting(const nlohmann::json& holder, const char* key) {
    const auto& value = holder.at(key);
    return utility::serialization::readInteger<T>(
        value, utility::serialization::Fraction::truncated, [&](const std::string& why) {
            // The callback throws, so an unsuitable value never comes back as a number. The key is
            // added to the reason because the reader sees only the value.
            throw nlohmann::json::out_of_range::create(406, why + " of '" + key + "'", &value);
        });
}

}  // namespace

void from_json(const nlohmann::json& j, RecordConfig& config) {
    const auto& video = j.at("videoEncoding");
    video.at("enabled").get_to(config.videoEncoding.enabled);
    // With encoding off, the remaining video keys are not read: they may be absent, and the fields
    // keep what they held.
    if (config.videoEncoding.enabled) {
        // The type is taken from the field itself, so the accepted range follows when the field's
        // type changes.
        config.videoEncoding.bitrate = integerSetting<decltype(config.videoEncoding.bitrate)>(video, "bitrate");
        config.videoEncoding.profile = profileFromText(video.at("profile").get<std::string>());
        video.at("lossless").get_to(config.videoEncoding.lossless);
        config.videoEncoding.quality = integerSetting<decltype(config.videoEncoding.quality)>(video, "quality");
    }
    // Numbers of any kind are taken (a floating value is truncated) when they fit the 8 bits;
    // anything else is a type error.
    const auto& level = j.at("compressionLevel");
    if (!level.is_number()) {
        throw nlohmann::json::type_error::create(302, "type must be number, but is " + std::string(level.type_name()),
                                                 &level);
    }
    // 3.7 is stored as 3, and 300 is refused because it exceeds 255. Levels such as 9 pass here
    // and get the writer's default level when the recording is opened.
    config.compressionLevel = static_cast<RecordConfig::CompressionLevel>(integerSetting<std::uint8_t>(j, "compressionLevel"));
    // The only optional key at this level; compressionLevel, videoEncoding and outputDir throw
    // when absent.
    if (j.contains("syncCameraOutputs")) j.at("syncCameraOutputs").get_to(config.syncCameraOutputs);
    const auto dir = j.at("outputDir").get<std::string>();
    config.outputDir = std::filesystem::path(std::u8string(dir.begin(), dir.end()));
}

}  // namespace tavk
