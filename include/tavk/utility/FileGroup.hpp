#pragma once

#include "tavk/utility/Export.hpp"
// The files of a snap: what the events service receives for each (bytes, name, MIME type,
// SHA-256 and classification), and the ordered group of them that an application hands over.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/utility/Logging.hpp"

namespace tavk {
class EncodedFrame;
class ImgFrame;
class ImgDetections;
namespace proto::event {
// Declared here without its enumerators so this header stays free of protobuf; the generated
// Event.pb.h defines it with the same underlying type.
enum PrepareFileUploadClass : int;
}  // namespace proto::event
}  // namespace tavk

namespace tavk::utility {

/// What a snap file is for the upload service: the values of PrepareFileUploadClass used here.
namespace FileClass {
inline constexpr int UNKNOWN_FILE = 0;  ///< any other file
inline constexpr int IMAGE_COLOR = 1;   ///< a colour image
inline constexpr int ANNOTATION = 7;    ///< detections belonging to an image
}  // namespace FileClass

/// SHA-256 of `data` as 64 lowercase hexadecimal digits.
TAVK_API std::string calculateSHA256Checksum(const std::string& data);

/// One file of a snap. Complete when constructed and never changed afterwards.
class TAVK_API FileData {
public:
    /// A JPEG encoded frame's whole payload; any other profile throws
    /// "Only JPEG encoded frames are supported".
    FileData(const std::shared_ptr<EncodedFrame>& frame, std::string fileName);
    /// The frame encoded as JPEG.
    FileData(const std::shared_ptr<ImgFrame>& frame, std::string fileName);
    /// A serialized SnapAnnotations message holding the detections (empty for a null pointer).
    FileData(const std::shared_ptr<ImgDetections>& detections, std::string fileName);
    /// Given bytes of a given MIME type; classified UNKNOWN_FILE.
    FileData(std::string data, std::string fileName, std::string mimeType);
    /// A file's bytes; the MIME type and classification follow from its extension.
    FileData(std::filesystem::path path, std::string fileName);

    /// Writes `data` to a new file in `directory`, named from `fileName` (encoded so that it
    /// stays inside the directory) and the MIME type's extension; a taken name gets "_1", "_2"...
    /// Never replaces a file, also when another writer races for the same name.
    bool toFile(const std::filesystem::path& directory) const;

    std::string mimeType;                                   ///< such as "image/jpeg"
    std::string fileName;                                   ///< the name given, without extension
    std::string data;                                       ///< the bytes
    std::int64_t size = 0;                                  ///< their number
    std::string checksum;                                   ///< their SHA-256, hexadecimal
    proto::event::PrepareFileUploadClass classification{};  ///< one of FileClass
};

/// Makes a T from `args` and appends it to `list`; a failure is logged and leaves the list as it was.
template <typename T, typename... Args>
void addToFileData(std::vector<std::shared_ptr<T>>& list, Args&&... args) {
    try {
        list.push_back(std::make_shared<T>(std::forward<Args>(args)...));
    } catch (const std::exception& e) {
        Logging::getInstance().logger.error("Failed to create FileData: {}", e.what());
    }
}

/// The files of one snap, in the order they were added. Not to be changed once handed to an
/// EventsManager.
class TAVK_API FileGroup {
public:
    /// Adds a JPEG encoded frame ("Image" when unnamed); null throws std::invalid_argument.
    void addFile(const std::optional<std::string>& fileName, const std::shared_ptr<EncodedFrame>& frame);
    /// Adds a frame encoded as JPEG ("Image" when unnamed); null throws std::invalid_argument.
    void addFile(const std::optional<std::string>& fileName, const std::shared_ptr<ImgFrame>& frame);
    /// Adds detections ("Detections" when unnamed); null throws std::invalid_argument.
    void addFile(const std::optional<std::string>& fileName, const std::shared_ptr<ImgDetections>& detections);
    /// Adds bytes of a given MIME type.
    void addFile(std::string fileName, std::string data, std::string mimeType);
    /// Adds a file's bytes.
    void addFile(std::string fileName, std::filesystem::path path);
    /// The image, then its detections, both under one name ("ImageDetection" by default).
    void addImageDetectionsPair(const std::optional<std::string>& fileName, const std::shared_ptr<EncodedFrame>& frame,
                                const std::shared_ptr<ImgDetections>& detections);
    /// The same with a frame encoded as JPEG.
    void addImageDetectionsPair(const std::optional<std::string>& fileName, const std::shared_ptr<ImgFrame>& frame,
                                const std::shared_ptr<ImgDetections>& detections);

    std::vector<std::shared_ptr<FileData>> fileData;  ///< the files, in order
};

}  // namespace tavk::utility
