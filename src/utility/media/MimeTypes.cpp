/*
 * Maps file extensions to MIME types and back through fixed tables, by exact string match. The
 * tavk::utility functions share two maps, one for each direction, so a new type has to be entered
 * in both to survive a round trip. getMimeType takes a whole path and keeps a shorter list of its
 * own, so answers can differ: ".webp" is image/webp in the shared map but application/octet-stream
 * there.
 */
#include "utility/media/MimeTypes.hpp"

#include <map>
#include <unordered_set>

namespace tavk::utility {

const std::unordered_map<std::string, std::string> extensionToMimeType = {
    {".html", "text/html"},
    {".css", "text/css"},
    {".js", "application/javascript"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".tiff", "image/tiff"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".txt", "text/plain"},
    {".annotation", "application/x-protobuf; proto=SnapAnnotation"},
    {"", "application/octet-stream"},
};

// One extension per type, so a round trip can change it: ".jpeg" gives image/jpeg, which gives
// ".jpg".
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

// The whole string is the key: "text/html; charset=utf-8" is not found and gives the same empty
// result as application/octet-stream.
std::string extensionForMimeType(const std::string& mimeType) {
    const auto it = mimeTypeToExtension.find(mimeType);
    return it == mimeTypeToExtension.end() ? std::string() : it->second;
}

std::string mimeTypeForExtension(const std::string& extension) {
    const auto it = extensionToMimeType.find(extension);
    return it == extensionToMimeType.end() ? std::string("application/octet-stream") : it->second;
}

// Narrower than the image types of the tables: image/gif and image/svg+xml give false.
bool isImageMimeType(const std::string& mimeType) {
    static const std::unordered_set<std::string> imageMimeTypes = {"image/jpeg", "image/png", "image/webp", "image/bmp",
                                                                   "image/tiff"};
    return imageMimeTypes.count(mimeType) != 0;
}

}  // namespace tavk::utility

namespace tavk {

std::string getMimeType(const std::string& path) {
    static const std::map<std::string, std::string> byExtension = {
        {".html", "text/html"}, {".htm", "text/html"},        {".css", "text/css"},
        {".js", "application/javascript"},                    {".png", "image/png"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
        {".svg", "image/svg+xml"}, {".json", "application/json"}, {".txt", "text/plain"},
    };
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    // The key keeps its dot: "a.tar.gz" looks up ".gz". When the last dot is in a directory name,
    // "v1.2/readme" looks up ".2/readme", which matches nothing.
    const auto found = byExtension.find(path.substr(dot));
    return found == byExtension.end() ? "application/octet-stream" : found->second;
}

}  // namespace tavk
