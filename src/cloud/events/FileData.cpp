/*
 * Turns frames, detections, raw bytes or a file on disk into one in-memory payload with a MIME
 * type, a classification, a size and a SHA-256 checksum, and can write that payload into a
 * directory. The constructors here fill `data` first and only then derive `size` and `checksum`,
 * so both describe exactly the stored bytes. ImgFrame pictures go through encodeJpeg, while
 * EncodedFrame bytes are taken as they are. The constructors report trouble by throwing, whereas
 * toFile logs it and returns false.
 */
#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "Event.pb.h"
#include "ImgDetections.pb.h"
#include "cloud/events/PathNames.hpp"
#include "opencv/io/OpenCvIo.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/utility/CvFrameView.hpp"
#include "tavk/utility/FileGroup.hpp"
#include "utility/media/MimeTypes.hpp"

namespace tavk::utility {
namespace {

using proto::event::PrepareFileUploadClass;

// Encoded into a buffer kept per thread and copied once into `into`: a fresh buffer would grow
// through every encoding, reallocating and faulting in new pages each time. A buffer grown past
// `KEPT_ENCODING_BYTES` by an unusually large picture is given back.
constexpr std::size_t KEPT_ENCODING_BYTES = std::size_t(32) << 20;

// `into` is assigned only after encoding has succeeded, so a failed encoding leaves it unchanged.
// OpenCV errors are rethrown as std::runtime_error, so callers need not catch cv::Exception.
void encodeJpeg(const ImgFrame& frame, std::string& into) {
    thread_local std::vector<std::uint8_t> out;
    try {
        // Read through const views: the caller's frame is never touched, and no copy is needed.
        const cv::Mat image = getCvFrameView(frame);
        if (!opencv_io::encodeImage(".jpg", image, out)) throw std::runtime_error("ImgFrame encoding failed");
    } catch (const cv::Exception& e) {
        throw std::runtime_error(std::string("ImgFrame encoding failed due to OpenCV error: ") + e.what());
    }
    into.assign(reinterpret_cast<const char*>(out.data()), out.size());
    // Swapping with an empty temporary gives the memory back, which clear() would not do. The test
    // is on capacity because that is what the thread would go on holding.
    if (out.capacity() > KEPT_ENCODING_BYTES) std::vector<std::uint8_t>().swap(out);
}

}  // namespace

// Returns lowercase hex, two digits per byte: SHA-256 yields 32 bytes, hence 64 characters. Empty
// data is valid input and has a digest of its own.
std::string calculateSHA256Checksum(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 computation failed");
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xAF gives 0xAF >> 4 = 10, 'a', then 0xAF & 0xF =
        // 15, 'f'.
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0xF];
    }
    return out;
}

FileData::FileData(const std::shared_ptr<EncodedFrame>& frame, std::string fileName)
    : mimeType("image/jpeg"), fileName(std::move(fileName)), classification(proto::event::IMAGE_COLOR) {
    if (!frame) throw std::invalid_argument("FileData made from a null EncodedFrame");
    // The bytes are stored without re-encoding under the fixed type image/jpeg, so a frame of
    // another profile would be labelled wrongly.
    if (frame->getProfile() != EncodedFrame::Profile::JPEG) throw std::runtime_error("Only JPEG encoded frames are supported");
    const auto bytes = frame->getData();
    data.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size = static_cast<std::int64_t>(data.size());
    checksum = calculateSHA256Checksum(data);
}

FileData::FileData(const std::shared_ptr<ImgFrame>& frame, std::string fileName)
    : mimeType("image/jpeg"), fileName(std::move(fileName)), classification(proto::event::IMAGE_COLOR) {
    if (!frame) throw std::invalid_argument("FileData made from a null ImgFrame");
    encodeJpeg(*frame, data);
    size = static_cast<std::int64_t>(data.size());
    checksum = calculateSHA256Checksum(data);
}

// Unlike the frame constructors, this one accepts null: the annotations are then serialized with
// no detections set.
FileData::FileData(const std::shared_ptr<ImgDetections>& detections, std::string fileName)
    : mimeType("application/x-protobuf; proto=SnapAnnotation"),
      fileName(std::move(fileName)),
      classification(proto::event::ANNOTATION) {
    proto::event::SnapAnnotations annotations;
    if (detections) {
        // The detections are serialized and parsed again to get a protobuf message object, which
        // can then be moved into the annotations' own field.
        const auto bytes = detections->serializeProto(false);
        proto::img_detections::ImgDetections parsed;
        if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
            throw std::runtime_error("Failed to parse ImgDetections proto from serialized bytes");
        *annotations.mutable_detections() = std::move(parsed);
    }
    if (!annotations.SerializeToString(&data)) throw std::runtime_error("Failed to serialize SnapAnnotations proto object to string");
    size = static_cast<std::int64_t>(data.size());
    checksum = calculateSHA256Checksum(data);
}

FileData::FileData(std::string data, std::string fileName, std::string mimeType)
    : mimeType(std::move(mimeType)),
      fileName(std::move(fileName)),
      data(std::move(data)),
      classification(proto::event::UNKNOWN_FILE) {
    // `this->` matters here: the plain name means the parameter, which has already been moved
    // from, so its size and checksum would not be those of the stored bytes.
    size = static_cast<std::int64_t>(this->data.size());
    checksum = calculateSHA256Checksum(this->data);
}

// `fileName` is kept as given and is independent of `path`; the path supplies only the contents
// and, through its extension, the MIME type and classification.
FileData::FileData(std::filesystem::path path, std::string fileName) : fileName(std::move(fileName)) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("File: " + path.string() + " doesn't exist");
    // The stream was opened at its end, so this position is the file size; -1 signals failure and
    // must be caught before the cast to an unsigned size. An empty file gives 0 and is accepted.
    const auto end = in.tellg();
    if (end < 0) throw std::runtime_error("File: " + path.string() + " can't be read");
    data.resize(static_cast<std::size_t>(end));
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A short read (file shrunk, I/O error) must not pass for the whole file.
    if (in.gcount() != static_cast<std::streamsize>(data.size())) throw std::runtime_error("File: " + path.string() + " can't be read");
    size = static_cast<std::int64_t>(data.size());
    checksum = calculateSHA256Checksum(data);
    mimeType = mimeTypeForExtension(path.extension().string());
    if (isImageMimeType(mimeType))
        classification = proto::event::IMAGE_COLOR;
    else if (mimeType == "application/x-protobuf; proto=SnapAnnotation")
        classification = proto::event::ANNOTATION;
    else
        classification = proto::event::UNKNOWN_FILE;
}

// Writes to the encoded name plus the extension for the MIME type, and never replaces an existing
// file. With the stem "cat" and the extension ".jpg", the names tried are cat.jpg, cat_1.jpg,
// cat_2.jpg and so on, until one is written or a write fails for a reason other than the name
// being taken.
bool FileData::toFile(const std::filesystem::path& directory) const {
    auto& log = Logging::getInstance().logger;
    if (fileName.empty()) {
        log.error("FileTag is empty");
        return false;
    }
    const std::string stem = events::encodePathComponent(fileName);
    const std::string extension = extensionForMimeType(mimeType);
    std::filesystem::path candidate = directory / (stem + extension);
    // The new file is created exclusively: a name taken meanwhile by another writer is skipped
    // like one that existed before.
    for (unsigned long n = 1;; ++n) {
        switch (events::writeNewFile(candidate, data)) {
            case events::NewFileResult::Written:
                return true;
            case events::NewFileResult::Failed:
                // Both cases are failures; the check only picks the message. If the file is there,
                // it was most likely created and then not fully written. The error_code overload
                // keeps exists() from throwing.
                if (std::error_code ec; std::filesystem::exists(candidate, ec)) {
                    log.error("Failed to write all data to: {}", candidate.string());
                } else {
                    log.error("Failed to open file for writing: {}", candidate.string());
                }
                return false;
            case events::NewFileResult::Exists:
                break;
        }
        log.warn("File {} exists, trying a new name", candidate.string());
        candidate = directory / (stem + "_" + std::to_string(n) + extension);
    }
}

}  // namespace tavk::utility
