#pragma once
// Names chosen by applications (event names, snap file names) become parts of paths in the
// events cache. They are percent-encoded so that no name can leave its folder.

#include <string>

namespace tavk::utility::events {

/// Percent-encodes '%', '/', '\\', control bytes and a leading '.', so the result is one plain
/// path component that is never "." or "..". Other bytes stay as they are.
std::string encodePathComponent(const std::string& name);

/// Reverses encodePathComponent; malformed escapes stay as they are.
std::string decodePathComponent(const std::string& component);

}  // namespace tavk::utility::events

#include <filesystem>

namespace tavk::utility::events {

enum class NewFileResult { Written, Exists, Failed };

/// Creates `path` only if nothing is there (so concurrent writers never share a file) and writes
/// all of `bytes`. A file that failed part-way stays as it is.
NewFileResult writeNewFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tavk::utility::events
