#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavk {

/// Semantic version of the library, device firmware and bootloaders: major.minor.patch, an
/// optional pre-release (alpha, beta or rc, optionally numbered) and build info after "+".
/// Build info is kept and printed but never compared.
class TAVK_API Version {
public:
    enum class PreReleaseType : std::uint16_t { ALPHA = 0, BETA = 1, RC = 2, NONE = 3 };

    /// Throws std::invalid_argument "Invalid version string".
    explicit Version(const std::string& v);
    /// Major, minor and patch keep their low 16 bits; a NONE type drops the pre-release number.
    /// A type outside ALPHA..NONE throws std::invalid_argument "Invalid pre-release type".
    Version(unsigned major, unsigned minor, unsigned patch, PreReleaseType type = PreReleaseType::NONE,
            std::optional<std::uint16_t> preReleaseVersion = std::nullopt, const std::string& buildInfo = "");
    Version(const Version& other);
    Version& operator=(const Version& other);
    Version(Version&& other) noexcept;
    Version& operator=(Version&& other) noexcept;
    ~Version();

    bool operator==(const Version& other) const;
    bool operator<(const Version& other) const;

    /// The semver text, then "+" and the build info when there is some.
    std::string toString() const;
    /// The semver text alone, e.g. "1.2.3-rc.4".
    std::string toStringSemver() const;
    std::string getBuildInfo() const;

    class Impl;

private:
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk
