#include "tavk/device/Version.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <tuple>

namespace tavk {

namespace {

enum class Kind : std::uint8_t { alpha = 0, beta = 1, rc = 2, none = 3 };

Kind convertPreReleaseToSemver(Version::PreReleaseType type) {
    switch (type) {
        case Version::PreReleaseType::ALPHA:
            return Kind::alpha;
        case Version::PreReleaseType::BETA:
            return Kind::beta;
        case Version::PreReleaseType::RC:
            return Kind::rc;
        case Version::PreReleaseType::NONE:
            return Kind::none;
    }
    throw std::invalid_argument("Invalid pre-release type");
}

// Reads one decimal number of at most 65535 at `pos`; leading zeros are accepted.
bool readNumber(std::string_view text, std::size_t& pos, std::uint16_t& out) {
    const std::size_t start = pos;
    std::uint32_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        if (value > 0xFFFF) return false;
        ++pos;
    }
    if (pos == start) return false;
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

class Version::Impl {
public:
    std::uint16_t major = 0;
    std::uint16_t minor = 1;
    std::uint16_t patch = 0;
    Kind kind = Kind::none;
    std::optional<std::uint16_t> number;
    std::string buildInfo;

    // major.minor.patch[-(alpha|beta|rc)[.N]] with nothing after it.
    bool parseSemver(std::string_view text) {
        std::size_t pos = 0;
        std::uint16_t parts[3];
        for (int i = 0; i < 3; ++i) {
            if (i > 0 && (pos >= text.size() || text[pos++] != '.')) return false;
            if (!readNumber(text, pos, parts[i])) return false;
        }
        Kind parsedKind = Kind::none;
        std::optional<std::uint16_t> parsedNumber;
        if (pos < text.size()) {
            if (text[pos++] != '-') return false;
            const std::size_t dot = text.find('.', pos);
            const std::string_view word = text.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
            if (equalsIgnoreCase(word, "alpha")) {
                parsedKind = Kind::alpha;
            } else if (equalsIgnoreCase(word, "beta")) {
                parsedKind = Kind::beta;
            } else if (equalsIgnoreCase(word, "rc")) {
                parsedKind = Kind::rc;
            } else {
                return false;
            }
            pos += word.size();
            if (pos < text.size()) {
                ++pos;  // the dot
                std::uint16_t n = 0;
                if (!readNumber(text, pos, n) || pos != text.size()) return false;
                parsedNumber = n;
            }
        }
        major = parts[0];
        minor = parts[1];
        patch = parts[2];
        kind = parsedKind;
        number = parsedNumber;
        return true;
    }

    std::string semver() const {
        std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
        static constexpr const char* kNames[] = {"alpha", "beta", "rc"};
        if (kind != Kind::none) {
            text += "-";
            text += kNames[static_cast<int>(kind)];
            if (number) text += "." + std::to_string(*number);
        }
        return text;
    }

    auto key() const {
        // A missing pre-release number sorts below any number.
        return std::make_tuple(major, minor, patch, static_cast<int>(kind), number.has_value(), number.value_or(0));
    }
};

Version::Version(const std::string& v) : pimpl(std::make_unique<Impl>()) {
    const std::size_t plus = v.find('+');
    const std::string versionPart = plus == std::string::npos ? v : v.substr(0, plus);
    if (versionPart.empty() || !pimpl->parseSemver(versionPart)) throw std::invalid_argument("Invalid version string");
    if (plus != std::string::npos) pimpl->buildInfo = v.substr(plus + 1);
}

Version::Version(unsigned major, unsigned minor, unsigned patch, PreReleaseType type,
                 std::optional<std::uint16_t> preReleaseVersion, const std::string& buildInfo)
    : pimpl(std::make_unique<Impl>()) {
    pimpl->major = static_cast<std::uint16_t>(major);
    pimpl->minor = static_cast<std::uint16_t>(minor);
    pimpl->patch = static_cast<std::uint16_t>(patch);
    pimpl->kind = convertPreReleaseToSemver(type);
    pimpl->number = pimpl->kind == Kind::none ? std::nullopt : preReleaseVersion;
    pimpl->buildInfo = buildInfo;
}

Version::Version(const Version& other) : pimpl(std::make_unique<Impl>(*other.pimpl)) {}

Version& Version::operator=(const Version& other) {
    if (this != &other) pimpl = std::make_unique<Impl>(*other.pimpl);
    return *this;
}

Version::Version(Version&& other) noexcept = default;
Version& Version::operator=(Version&& other) noexcept = default;
Version::~Version() = default;

bool Version::operator==(const Version& other) const {
    return pimpl->key() == other.pimpl->key();
}

bool Version::operator<(const Version& other) const {
    return pimpl->key() < other.pimpl->key();
}

std::string Version::toString() const {
    return pimpl->buildInfo.empty() ? pimpl->semver() : pimpl->semver() + "+" + pimpl->buildInfo;
}

std::string Version::toStringSemver() const {
    return pimpl->semver();
}

std::string Version::getBuildInfo() const {
    return pimpl->buildInfo;
}

}  // namespace tavk
