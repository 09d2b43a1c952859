/*
 * Looks up file extensions in one table by exact string, so case, spacing and parameters such as
 * the proto part all count.
 */
#include "utility/MimeTypes.hpp"

namespace tavk::utility {

const std::unordered_map<std::string, std::string> mimeTypeToExtension = {
    {"text/html", ".html"},
    {"text/css", ".css"},
    {"application/javascript", ".js"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"image/bmp", ".bmp"},
    {"image/tiff", ".tiff"},
    {"image/svg+xml", ".svg"},
    {"application/json", ".json"},
    {"text/plain", ".txt"},
    {"application/x-protobuf; proto=SnapAnnotation", ".annotation"},
    {"application/octet-stream", ""},
};

std::string extensionForMimeType(const std::string& mimeType) {
    const auto it = mimeTypeToExtension.find(mimeType);
    // The listed application/octet-stream has an empty extension too, so callers cannot tell it
    // from an unlisted type.
    return it == mimeTypeToExtension.end() ? std::string() : it->second;
}

}  // namespace tavk::utility
