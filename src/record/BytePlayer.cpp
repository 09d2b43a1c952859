/*
 * Reads an mcap recording back one message at a time and turns each payload into a protobuf
 * object. init opens the file, places an iterator on the first message and reports that message's
 * schema name; next parses at the iterator and then advances it, and restart moves it back to the
 * beginning. They share the Impl object and the initialized flag, so next and restart throw before
 * init and after close. getVideoSize stands apart: it opens a reader of its own and touches no
 * player.
 */
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "EncodedFrame.pb.h"
#include "IMUData.pb.h"
#include "ImageAnnotations.pb.h"
#include "ImgDetections.pb.h"
#include "ImgFrame.pb.h"
#include "NNData.pb.h"
#include "PointCloudData.pb.h"
#include "RGBDData.pb.h"
#include "SegmentationMask.pb.h"
#include "SpatialImgDetections.pb.h"
#include "record/ByteRecorder.hpp"
#include "record/mcap/McapReader.hpp"

namespace tavk::utility {

// The view reads through reader and position walks the view, so the declaration order matters:
// members are destroyed in reverse, position first and reader last. view and position stay null
// until init fills them, which is why the other methods test initialized before they dereference
// them.
struct BytePlayer::Impl {
    mcap::McapReader reader;
    std::unique_ptr<mcap::LinearMessageView> view;
    std::unique_ptr<mcap::LinearMessageView::Iterator> position;
};

namespace {

void openReader(mcap::McapReader& reader, const std::string& filePath) {
    const auto status = reader.open(filePath);
    if (!status.ok()) throw std::runtime_error("Failed to open file for reading: " + status.message);
}

// The view must stand on a message, not at the end; both callers compare with end() first.
void checkEncoding(const mcap::MessageView& view) {
    if (view.channel->messageEncoding != "protobuf") {
        throw std::runtime_error("Unsupported message encoding: " + view.channel->messageEncoding);
    }
}

template <class T>
T parse(const mcap::Message& message) {
    T parsed;
    // ParseFromArray takes its length as an int, so a size above 2147483647 is refused before the
    // cast could change it.
    if (message.dataSize > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        !parsed.ParseFromArray(message.data, static_cast<int>(message.dataSize))) {
        throw std::runtime_error("Failed to parse protobuf message");
    }
    return parsed;
}

}  // namespace

BytePlayer::BytePlayer() : impl(std::make_unique<Impl>()) {}

BytePlayer::~BytePlayer() {
    close();
}

std::string BytePlayer::init(const std::string& filePath) {
    if (initialized) throw std::runtime_error("BytePlayer already initialized");
    if (filePath.empty()) throw std::runtime_error("BytePlayer file path is empty");
    std::error_code error;
    const auto status = std::filesystem::status(filePath, error);
    // A missing path falls through to the regular-file test below, while other failures, such as a
    // denied directory, keep their system error code.
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("status", filePath, error);
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw std::runtime_error("BytePlayer file does not exist: " + filePath);
    }
    // Everything is built in a separate Impl and moved in at the end, so an init that throws
    // leaves the player uninitialized and can be tried again. Moving the pointer leaves the reader
    // at its address, which the view depends on.
    auto fresh = std::make_unique<Impl>();
    openReader(fresh->reader, filePath);
    fresh->view = std::make_unique<mcap::LinearMessageView>(fresh->reader.readMessages());
    fresh->position = std::make_unique<mcap::LinearMessageView::Iterator>(fresh->view->begin());
    if (*fresh->position == fresh->view->end()) throw std::runtime_error("No messages in file");
    auto& first = **fresh->position;
    // A message without a schema gives an empty name instead of a null dereference.
    std::string schemaName = first.schema ? first.schema->name : std::string();
    impl = std::move(fresh);
    initialized = true;
    return schemaName;
}

template <class T>
std::optional<T> BytePlayer::next() {
    if (!initialized) throw std::runtime_error("BytePlayer not initialized");
    auto& position = *impl->position;
    if (position == impl->view->end()) return std::nullopt;
    checkEncoding(*position);
    // Parsing comes before the step because the payload belongs to the iterator's current message.
    // When parsing throws, the position has not moved and the next call meets the same message
    // again.
    T parsed = parse<T>(position->message);
    ++position;
    return parsed;
}

void BytePlayer::restart() {
    if (!initialized) throw std::runtime_error("BytePlayer not initialized");
    *impl->position = impl->view->begin();
}

void BytePlayer::close() {
    if (!initialized) return;
    // An empty Impl replaces the old one, which closes the file and keeps impl non-null for a
    // later init.
    impl = std::make_unique<Impl>();
    initialized = false;
}

std::optional<std::tuple<std::uint32_t, std::uint32_t>> BytePlayer::getVideoSize(const std::string& filePath) {
    if (filePath.empty()) throw std::runtime_error("File path is empty in BytePlayer::getVideoSize");
    mcap::McapReader reader;
    openReader(reader, filePath);
    const auto view = reader.readMessages();
    const auto first = view.begin();
    if (first == view.end()) return std::nullopt;
    checkEncoding(*first);
    const auto frame = parse<proto::img_frame::ImgFrame>(first->message);
    // A frame without size information gives (0, 0), which callers can tell from the empty result
    // of a recording without messages.
    if (!frame.has_fb()) return std::make_tuple(0u, 0u);
    return std::make_tuple(frame.fb().width(), frame.fb().height());
}

// Exported explicitly: clang gives an instantiation over a protobuf class (which has no
// visibility of its own) hidden visibility, and the programs linking these would not find it.
template TAVK_INTERNAL_API std::optional<proto::encoded_frame::EncodedFrame> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::imu_data::IMUData> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::image_annotations::ImageAnnotations> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::img_detections::ImgDetections> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::img_frame::ImgFrame> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::nn_data::NNData> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::point_cloud_data::PointCloudData> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::rgbd_data::RGBDData> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::segmentation_mask::SegmentationMask> BytePlayer::next();
template TAVK_INTERNAL_API std::optional<proto::spatial_img_detections::SpatialImgDetections> BytePlayer::next();

}  // namespace tavk::utility
