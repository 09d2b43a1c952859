/*
 * Tries a shared object at up to two places and returns the function table of the first one that
 * loads and carries the wanted version. Each failed candidate adds its reason to one text, which
 * becomes the error only when none is left.
 */
#include "utility/module/LoadableModule.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace tavk::utility {

LoadedModule loadModule(const char* file, const char* entry, std::uint32_t version, const std::string& what) {
    std::vector<std::string> candidates;
    Dl_info self{};
    // dladdr on this very function yields the path of the binary that contains it, hence the
    // directory to try first.
    if (dladdr(reinterpret_cast<void*>(&loadModule), &self) != 0 && self.dli_fname != nullptr) {
        candidates.push_back((std::filesystem::path(self.dli_fname).parent_path() / file).string());
    }
    candidates.emplace_back(file);
    std::string reasons;
    for (const auto& candidate : candidates) {
        // RTLD_NOW makes an unresolved symbol fail here, where the next candidate can still be
        // tried, and not in a later call.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            reasons += std::string(reasons.empty() ? "" : "; ") + (reason != nullptr ? reason : candidate);
            continue;
        }
        // Every entry returns a pointer to its table, whose first member is the version.
        const auto get = reinterpret_cast<const void* (*)()>(dlsym(handle, entry));
        const void* table = get != nullptr ? get() : nullptr;
        if (table == nullptr || *static_cast<const std::uint32_t*>(table) != version) {
            reasons += std::string(reasons.empty() ? "" : "; ") + candidate + " is not this library's version";
            continue;
        }
        return {table, {}};
    }
    return {nullptr, what + " could not be loaded (" + reasons + ")"};
}

}  // namespace tavk::utility
