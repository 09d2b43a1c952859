/*
 * Collects the files that belong together by handing each one to addToFileData along with the
 * shared `fileData` list. Null pointers are refused with std::invalid_argument before the list is
 * touched, and a missing name is replaced by a default that depends on the kind of content.
 */
#include <stdexcept>

#include "tavk/utility/FileGroup.hpp"

namespace tavk::utility {

void FileGroup::addFile(const std::optional<std::string>& fileName, const std::shared_ptr<EncodedFrame>& frame) {
    if (!frame) throw std::invalid_argument("FileGroup::addFile called with null EncodedFrame");
    addToFileData(fileData, frame, fileName.value_or("Image"));
}

void FileGroup::addFile(const std::optional<std::string>& fileName, const std::shared_ptr<ImgFrame>& frame) {
    if (!frame) throw std::invalid_argument("FileGroup::addFile called with null ImgFrame");
    addToFileData(fileData, frame, fileName.value_or("Image"));
}

// The null check has to be here, because FileData itself would accept null detections and produce
// an annotation file without any.
void FileGroup::addFile(const std::optional<std::string>& fileName, const std::shared_ptr<ImgDetections>& detections) {
    if (!detections) throw std::invalid_argument("FileGroup::addFile called with null ImgDetections");
    addToFileData(fileData, detections, fileName.value_or("Detections"));
}

// The content goes before the name in the call, the reverse of this method's own parameters. All
// three are strings, so a mix-up would still compile.
void FileGroup::addFile(std::string fileName, std::string data, std::string mimeType) {
    addToFileData(fileData, std::move(data), std::move(fileName), std::move(mimeType));
}

void FileGroup::addFile(std::string fileName, std::filesystem::path path) {
    addToFileData(fileData, std::move(path), std::move(fileName));
}

// Both pointers are checked before the first add, so a null argument can't leave a picture in the
// group without its detections. The two entries get the same name, which marks them as a pair.
void FileGroup::addImageDetectionsPair(const std::optional<std::string>& fileName, const std::shared_ptr<EncodedFrame>& frame,
                                       const std::shared_ptr<ImgDetections>& detections) {
    if (!frame) throw std::invalid_argument("FileGroup::addImageDetectionsPair called with null EncodedFrame");
    if (!detections) throw std::invalid_argument("FileGroup::addImageDetectionsPair called with null ImgDetections");
    const std::string name = fileName.value_or("ImageDetection");
    addToFileData(fileData, frame, name);
    addToFileData(fileData, detections, name);
}

void FileGroup::addImageDetectionsPair(const std::optional<std::string>& fileName, const std::shared_ptr<ImgFrame>& frame,
                                       const std::shared_ptr<ImgDetections>& detections) {
    if (!frame) throw std::invalid_argument("FileGroup::addImageDetectionsPair called with null ImgFrame");
    if (!detections) throw std::invalid_argument("FileGroup::addImageDetectionsPair called with null ImgDetections");
    // Resolved once, so that picture and detections share the name also when the default is used.
    const std::string name = fileName.value_or("ImageDetection");
    addToFileData(fileData, frame, name);
    addToFileData(fileData, detections, name);
}

}  // namespace tavk::utility
