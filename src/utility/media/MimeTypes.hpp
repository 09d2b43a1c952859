#pragma once

#include "utility/InternalApi.hpp"

#include <string>
#include <unordered_map>

namespace tavk::utility {

/// MIME type of a file by its extension (with its dot; the empty extension is
/// "application/octet-stream"). Exact, case-sensitive lookups.
TAVK_INTERNAL_API extern const std::unordered_map<std::string, std::string> extensionToMimeType;

/// File extension (with its dot, empty for none) under which a file of a MIME type is written.
TAVK_INTERNAL_API extern const std::unordered_map<std::string, std::string> mimeTypeToExtension;

/// The MIME type of an extension such as ".jpg"; "application/octet-stream" for any other.
TAVK_INTERNAL_API std::string mimeTypeForExtension(const std::string& extension);

/// Whether a snap file of this MIME type is an image for the events service.
TAVK_INTERNAL_API bool isImageMimeType(const std::string& mimeType);

/// The extension for `mimeType`; empty for types that are not listed.
TAVK_INTERNAL_API std::string extensionForMimeType(const std::string& mimeType);

}  // namespace tavk::utility

namespace tavk {

/// The MIME type of a file by the extension after its last "." (exact, case-sensitive);
/// "application/octet-stream" for any other.
TAVK_INTERNAL_API std::string getMimeType(const std::string& path);

}  // namespace tavk
