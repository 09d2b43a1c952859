#pragma once

#include <string>
#include <unordered_map>

namespace tavk::utility {

/// File extension (with its dot, empty for none) under which a file of a MIME type is written.
extern const std::unordered_map<std::string, std::string> mimeTypeToExtension;

/// The extension for `mimeType`; empty for types that are not listed.
std::string extensionForMimeType(const std::string& mimeType);

}  // namespace tavk::utility

namespace tavk {

/// The MIME type of a file by the extension after its last "." (exact, case-sensitive);
/// "application/octet-stream" for any other.
std::string getMimeType(const std::string& path);

}  // namespace tavk
