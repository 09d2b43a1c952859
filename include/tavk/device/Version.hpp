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
    /// Pre-release kind; it sorts in this order, NONE (a release) last.
    enum class PreReleaseType : std::uint16_t {
        ALPHA = 0,  ///< "-alpha"
        BETA = 1,   ///< "-beta"
        RC = 2,     ///< "-rc", release candidate
        NONE = 3,   ///< no pre-release: a release
    };

    /// Throws std::invalid_argument "Invalid version string".
    explicit Version(const std::string& v);
    /// Major, minor and patch keep their low 16 bits; a NONE type drops the pre-release number.
    /// A type outside ALPHA..NONE throws std::invalid_argument "Invalid pre-release type".
    Version(unsigned major, unsigned minor, unsigned patch, PreReleaseType type = PreReleaseType::NONE,
            std::optional<std::uint16_t> preReleaseVersion = std::nullopt, const std::string& buildInfo = "");
    /// A copy of `other`.
    Version(const Version& other);
    /// Makes this a copy of `other`.
    Version& operator=(const Version& other);
    /// Takes over `other`, which may then only be assigned to or destroyed.
    Version(Version&& other) noexcept;
    /// Takes over `other`, which may then only be assigned to or destroyed.
    Version& operator=(Version&& other) noexcept;
    ~Version();

    /// Equal in major, minor, patch and pre-release (kind and number); build info ignored.
    bool operator==(const Version& other) const;
    /// Semantic-version order: major, minor, patch, then alpha < beta < rc < release; within a
    /// kind, no number sorts below any number. Build info ignored.
    bool operator<(const Version& other) const;

    /// The semver text, then "+" and the build info when there is some.
    std::string toString() const;
    /// The semver text alone, e.g. "1.2.3-rc.4".
    std::string toStringSemver() const;
    /// The text after "+" (empty when there is none).
    std::string getBuildInfo() const;

    /// Private state (defined in the library).
    class Impl;

private:
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk
