#include "device/calibration/FactoryFlashing.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tavk/utility/Logging.hpp"
#include "tavk/utility/SplitList.hpp"

#ifndef TARVIK_SYSCONFDIR
#define TARVIK_SYSCONFDIR "/etc"
#endif

namespace tavk::device {
namespace fs = std::filesystem;

namespace {

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

bool isAccessCode(const std::string& code) {
    return code.size() == 9 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<FactoryFlashingCodes> validated(FactoryFlashingCodes codes) {
    if (!isAccessCode(codes.factoryOnly) || !isAccessCode(codes.factoryAndProtected) ||
        !isAccessCode(codes.protectedOnly))
        return std::nullopt;
    if (codes.factoryOnly == codes.factoryAndProtected || codes.factoryOnly == codes.protectedOnly ||
        codes.factoryAndProtected == codes.protectedOnly)
        return std::nullopt;
    return codes;
}

// Compares every byte whatever the first difference, so the time taken tells nothing about the code.
bool sameCode(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<FactoryFlashingCodes> fromFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto codes = parseFactoryFlashingCodes(text.str());
    // Only where the setting came from is logged, never its values.
    if (!codes)
        logger::warn("Factory-flashing access codes in {} are malformed; factory flashing stays locked", path.string());
    return codes;
}

std::vector<fs::path> configFiles() {
    std::vector<fs::path> files;
    const fs::path name = fs::path("tarvik") / "factory-flashing-codes.conf";
    if (const char* xdg = nonEmptyEnv("XDG_CONFIG_HOME")) {
        files.push_back(fs::path(xdg) / name);
    } else if (const char* home = nonEmptyEnv("HOME")) {
        files.push_back(fs::path(home) / ".config" / name);
    }
    files.push_back(fs::path(TARVIK_SYSCONFDIR) / name);
    return files;
}

}  // namespace

std::optional<FactoryFlashingCodes> parseFactoryFlashingCodes(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t\r"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        values[key] = value;
    }
    if (!values.count("factory") || !values.count("factory_and_protected") || !values.count("protected"))
        return std::nullopt;
    return validated({values["factory"], values["factory_and_protected"], values["protected"]});
}

std::optional<FactoryFlashingCodes> loadFactoryFlashingCodes() {
    if (const char* list = nonEmptyEnv("TARVIK_FACTORY_FLASHING_CODES")) {
        const auto items = utility::splitList(list, ",");
        std::optional<FactoryFlashingCodes> codes;
        if (items.size() == 3) codes = validated({items[0], items[1], items[2]});
        if (!codes) logger::warn("TARVIK_FACTORY_FLASHING_CODES is malformed; factory flashing stays locked");
        return codes;
    }
    if (const char* file = nonEmptyEnv("TARVIK_FACTORY_FLASHING_CODES_FILE")) return fromFile(file);
    for (const auto& file : configFiles()) {
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) return fromFile(file);
    }
    return std::nullopt;
}

FlashingPermissions matchFactoryFlashingCode(const std::string& accessCode, const FactoryFlashingCodes& codes) {
    const bool factoryOnly = sameCode(accessCode, codes.factoryOnly);
    const bool protectedOnly = sameCode(accessCode, codes.protectedOnly);
    const bool both = sameCode(accessCode, codes.factoryAndProtected);
    if (factoryOnly) return {true, false};
    if (protectedOnly) return {false, true};
    if (both) return {true, true};
    return {};
}

FlashingPermissions readFactoryFlashingPermissions() {
    const char* accessCode = nonEmptyEnv("TARVIK_ALLOW_FACTORY_FLASHING");
    if (accessCode == nullptr) return {};
    const auto codes = loadFactoryFlashingCodes();
    if (!codes) return {};
    return matchFactoryFlashingCode(accessCode, *codes);
}

}  // namespace tavk::device
