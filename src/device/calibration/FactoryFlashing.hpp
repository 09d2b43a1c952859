#pragma once

#include "utility/InternalApi.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tavk::device {

/// What an access code in TARVIK_ALLOW_FACTORY_FLASHING allows.
struct TAVK_INTERNAL_API FlashingPermissions {
    bool factory = false;
    bool protectedArea = false;
};

/// The three access codes of the factory-flashing guard, each nine decimal digits, all
/// different. They are a deployment setting, never compiled into the library and never logged.
struct TAVK_INTERNAL_API FactoryFlashingCodes {
    std::string factoryOnly;
    std::string factoryAndProtected;
    std::string protectedOnly;
};

/// Parses a configuration text of "key = value" lines (keys "factory", "factory_and_protected",
/// "protected"; '#' starts a comment). Nothing when a key is missing or a code is malformed.
TAVK_INTERNAL_API std::optional<FactoryFlashingCodes> parseFactoryFlashingCodes(const std::string& text);

/// The configured codes, from the first source that exists: TARVIK_FACTORY_FLASHING_CODES
/// ("factory,factory_and_protected,protected"), the file named by
/// TARVIK_FACTORY_FLASHING_CODES_FILE, $XDG_CONFIG_HOME/tarvik/factory-flashing-codes.conf
/// (or ~/.config/…), then the system configuration folder. Nothing when none is configured or
/// the first source found is malformed.
TAVK_INTERNAL_API std::optional<FactoryFlashingCodes> loadFactoryFlashingCodes();

/// The permissions that `accessCode` grants: compared with the factory-only, then the
/// protected-only, then the combined code; no match grants nothing.
TAVK_INTERNAL_API FlashingPermissions matchFactoryFlashingCode(const std::string& accessCode, const FactoryFlashingCodes& codes);

/// The permissions granted by the current TARVIK_ALLOW_FACTORY_FLASHING value (read afresh).
TAVK_INTERNAL_API FlashingPermissions readFactoryFlashingPermissions();

}  // namespace tavk::device
