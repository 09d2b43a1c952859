/*
 * Holds the process-wide defaults of the model zoo, two paths and two endpoints, in one object
 * behind one mutex. The public getters and setters go through a pair of templates that take a
 * member pointer, so the locking is written once.
 */
#include "tavk/modelzoo/Settings.hpp"

#include <mutex>

#include "tavk/platform/Platform.hpp"

namespace tavk::modelzoo {
namespace {

const std::string MODEL_ZOO_SERVER = "https://models.vyre-ai.com";

struct Settings {
    std::mutex mutex;
    // The cache path follows the library cache directory as it is when the library loads.
    std::filesystem::path cachePath = platform::getTavkCacheDir() / "models";
    // A relative path, so it resolves against the working directory at the time of use.
    std::filesystem::path modelsPath = "tarvik_models";
    std::string downloadEndpoint = MODEL_ZOO_SERVER + "/models/api/v1/models/download";
    std::string healthEndpoint = MODEL_ZOO_SERVER + "/models/api/v1/health/";
};

// The function-local static is built on first use, and the language makes that construction
// thread-safe.
Settings& settings() {
    static Settings instance;
    return instance;
}

// Built at load, like the library's other tables.
[[maybe_unused]] const bool builtAtLoad = (settings(), true);

// Returns a copy, made while the lock is still held; a reference would let callers read the value
// during a concurrent set.
template <typename T>
T get(T Settings::*member) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    return s.*member;
}

template <typename T>
void set(T Settings::*member, const T& value) {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.*member = value;
}

}  // namespace

std::filesystem::path getDefaultCachePath() {
    return get(&Settings::cachePath);
}
void setDefaultCachePath(const std::filesystem::path& path) {
    set(&Settings::cachePath, path);
}
std::filesystem::path getDefaultModelsPath() {
    return get(&Settings::modelsPath);
}
void setDefaultModelsPath(const std::filesystem::path& path) {
    set(&Settings::modelsPath, path);
}
std::string getDownloadEndpoint() {
    return get(&Settings::downloadEndpoint);
}
void setDownloadEndpoint(const std::string& endpoint) {
    set(&Settings::downloadEndpoint, endpoint);
}
std::string getHealthEndpoint() {
    return get(&Settings::healthEndpoint);
}
void setHealthEndpoint(const std::string& endpoint) {
    set(&Settings::healthEndpoint, endpoint);
}

}  // namespace tavk::modelzoo
