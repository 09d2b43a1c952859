/*
 * Finds files compiled into the library by path. The index is built once from a table ended by a
 * null name, and table names and requested paths go through the same normalization, so "/a//b/"
 * finds "a/b".
 */
#include "utility/embedded/EmbeddedFilesystem.hpp"

#include <system_error>

namespace cmrc {

std::string detail::normalize_path(std::string path) {
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    while (!path.empty() && path.back() == '/') path.pop_back();
    // One slash goes per pass and the search restarts, so "a///b" becomes "a//b" and then "a/b".
    for (auto pos = path.find("//"); pos != std::string::npos; pos = path.find("//")) path.erase(pos, 1);
    return path;
}

std::optional<embedded_filesystem::entry> embedded_filesystem::lookup(const std::string& path) const {
    const auto it = index.find(detail::normalize_path(path));
    if (it == index.end()) return std::nullopt;
    return it->second;
}

file embedded_filesystem::open(const std::string& path) const {
    const auto e = lookup(path);
    // A directory fails with the same error as a missing path.
    if (!e || e->isDirectory) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), path);
    return e->data;
}

}  // namespace cmrc

namespace tavk {

const cmrc::embedded_filesystem& getEmbeddedFilesystem() {
    static const cmrc::embedded_filesystem fs = [] {
        std::map<std::string, cmrc::embedded_filesystem::entry> index;
        for (const auto* r = detail::embeddedFiles; r->name != nullptr; ++r) {
            index[cmrc::detail::normalize_path(r->name)] = {false, cmrc::file(r->begin, r->end)};
        }
        return cmrc::embedded_filesystem(std::move(index));
    }();
    return fs;
}

}  // namespace tavk
