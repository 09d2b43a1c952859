#pragma once

#include "utility/InternalApi.hpp"

// Read-only index of the files compiled into the library (see EmbeddedResources.cmake).

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace tavk::detail {
struct TAVK_INTERNAL_API EmbeddedFileRecord {
    const char* name;
    const char* begin;
    const char* end;
};
/// Generated table, ended by a record whose name is null.
TAVK_INTERNAL_API extern const EmbeddedFileRecord embeddedFiles[];
}  // namespace tavk::detail

namespace cmrc {

class TAVK_INTERNAL_API file {
public:
    file() = default;
    file(const char* begin, const char* end) : beginPtr(begin), endPtr(end) {}
    const char* begin() const noexcept { return beginPtr; }
    const char* end() const noexcept { return endPtr; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(endPtr - beginPtr); }

private:
    const char* beginPtr = nullptr;
    const char* endPtr = nullptr;
};

namespace detail {
/// Drops leading and trailing "/" and folds every "//" into one.
TAVK_INTERNAL_API std::string normalize_path(std::string path);
}  // namespace detail

class TAVK_INTERNAL_API embedded_filesystem {
public:
    struct entry {
        bool isDirectory = false;
        file data;
    };

    explicit embedded_filesystem(std::map<std::string, entry> index) : index(std::move(index)) {}

    bool exists(const std::string& path) const { return lookup(path).has_value(); }
    bool is_file(const std::string& path) const {
        auto e = lookup(path);
        return e && !e->isDirectory;
    }
    /// Throws std::system_error (no such file or directory) when there is no such file.
    file open(const std::string& path) const;

private:
    std::optional<entry> lookup(const std::string& path) const;
    std::map<std::string, entry> index;
};

}  // namespace cmrc

namespace tavk {
/// The index of the embedded files, built on first use.
TAVK_INTERNAL_API const cmrc::embedded_filesystem& getEmbeddedFilesystem();
}  // namespace tavk
