/*
 * Decides from a path whether recording is on and where it goes. A directory is used as it is with
 * the caller's other settings, while a JSON file replaces the settings as a whole and names the
 * directory itself.
 */
#include "record/RecordConfigCheck.hpp"

#include <algorithm>
#include <fstream>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

namespace tavk::utility {

bool checkRecordConfig(std::filesystem::path& recordPath, RecordConfig& config) {
    namespace fs = std::filesystem;
    if (!fs::exists(recordPath)) {
        // A missing path ending in ".json" is taken for a mistyped settings file, so no directory
        // of that name is created.
        if (recordPath.extension() == ".json") {
            spdlog::warn("TARVIK_RECORD path does not exist or is invalid. Record disabled.");
            return false;
        }
        fs::create_directories(recordPath);
    }
    if (fs::is_directory(recordPath)) {
        config.outputDir = recordPath;
        return true;
    }
    if (recordPath.extension() != ".json") {
        spdlog::warn("TARVIK_RECORD path is not a directory or a json file. Record disabled.");
        return false;
    }
    try {
        std::ifstream file(recordPath);
        if (!file) throw std::runtime_error("cannot open " + recordPath.string());
        const auto json = nlohmann::json::parse(file);
        // Parsing goes into a scratch object because from_json fills fields one by one and may
        // throw halfway; config then keeps its old values. Optional keys that are absent get
        // RecordConfig's defaults, not the caller's values.
        RecordConfig scratch;
        from_json(json, scratch);
        config = scratch;
        if (fs::is_directory(config.outputDir)) {
            recordPath = config.outputDir;
            return true;
        }
        spdlog::warn("TARVIK_RECORD outputDir is not a directory. Record disabled.");
        return false;
    } catch (const std::exception& error) {
        spdlog::warn("Error while processing TARVIK_RECORD json file: {}. Record disabled.", error.what());
        return false;
    }
}

// An empty required list matches anything, and a name required twice is satisfied by one
// occurrence.
bool allMatch(const std::vector<std::string>& required, const std::vector<std::string>& available) {
    return std::all_of(required.begin(), required.end(), [&](const std::string& name) {
        return std::find(available.begin(), available.end(), name) != available.end();
    });
}

}  // namespace tavk::utility
