#include "tavk/pipeline/node/Script.hpp"

#include <stdexcept>

namespace tavk::node {

namespace {

constexpr const char* SCRIPT_ASSET = "__script";
constexpr int SCRIPT_ALIGNMENT = 64;

}  // namespace

Script::~Script() = default;

void Script::setScript(const std::string& script, const std::string& name) {
    setScript(std::vector<std::uint8_t>(script.begin(), script.end()), name);
}

void Script::setScript(const std::vector<std::uint8_t>& data, const std::string& name) {
    const auto asset = getAssetManager().set(SCRIPT_ASSET, data, SCRIPT_ALIGNMENT);
    properties.scriptUri = asset->getRelativeUri();
    scriptPath.clear();
    properties.scriptName = name.empty() ? "<script>" : name;
}

void Script::setScriptPath(const std::filesystem::path& path, const std::string& name) {
    // Reads the file before anything changes, so a missing file leaves the node as it was.
    const auto asset = getAssetManager().set(SCRIPT_ASSET, path, SCRIPT_ALIGNMENT);
    properties.scriptUri = asset->getRelativeUri();
    scriptPath = path;
    if (!name.empty()) {
        properties.scriptName = name;
    } else {
        const auto text = path.u8string();
        properties.scriptName = std::string(text.begin(), text.end());
    }
}

void Script::buildStage1() {
    if (properties.scriptUri.empty()) {
        throw std::runtime_error("No script set. Please set a script using setScriptPath or setScript.");
    }
}

}  // namespace tavk::node
