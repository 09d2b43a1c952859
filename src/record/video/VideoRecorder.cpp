#include "record/video/VideoRecorder.hpp"

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>  // back-end and property constants; calls go through opencv_io
#include <stdexcept>

#include "record/video/Mp4File.hpp"
#include "tavk/utility/Logging.hpp"
#include "utility/media/H26xParsers.hpp"

namespace tavk::utility {

namespace {
constexpr std::uint32_t TIME_SCALE = 90000;
}

VideoRecorder::VideoRecorder() = default;

VideoRecorder::~VideoRecorder() {
    close();
    writer.reset();
}

void VideoRecorder::init(const std::string& filePath, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                         VideoCodec codec) {
    if (initialized) throw std::runtime_error("VideoRecorder already initialized");
    if (filePath.empty()) throw std::runtime_error("VideoRecorder file path is empty");
    if (width == 0 || height == 0) throw std::runtime_error("VideoRecorder width or height is invalid");
    if (fps == 0) throw std::runtime_error("VideoRecorder fps is invalid");
    this->codec = codec;
    this->fps = fps;
    this->width = width;
    this->height = height;
    const auto extension = std::filesystem::path(filePath).extension();
    switch (codec) {
        case VideoCodec::H264:
        case VideoCodec::MJPEG:
            if (extension != ".mp4") throw std::runtime_error("Encoded video can only be recorded in .mp4 format");
            mp4 = Mp4File::create(filePath);
            if (!mp4) throw std::runtime_error("Failed to create MP4 file");
            mp4->setTimeScale(TIME_SCALE);
            track = 0;
            break;
        case VideoCodec::RAW:
            if (extension != ".avi" && extension != ".mkv") {
                throw std::runtime_error("Raw video can only be recorded in .avi or .mkv format");
            }
            writer = opencv_io::openWriter(filePath, cv::CAP_FFMPEG, opencv_io::fourcc('F', 'F', 'V', '1'),
                                           static_cast<double>(fps),
                                           cv::Size(static_cast<int>(width), static_cast<int>(height)), true);
            break;
    }
    initialized = true;
}

bool VideoRecorder::write(std::span<const std::uint8_t> data, std::uint32_t stride) {
    if (!initialized) throw std::runtime_error("VideoRecorder not initialized");
    switch (codec) {
        case VideoCodec::H264:
            return writeH264(data);
        case VideoCodec::MJPEG:
            return writeMjpeg(data);
        case VideoCodec::RAW:
            return writeRaw(data, stride);
    }
    return false;
}

bool VideoRecorder::writeMjpeg(std::span<const std::uint8_t> data) {
    // Every sample of a Motion-JPEG track is one JPEG image: anything else would stop a reader
    // at that sample.
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    if (track == 0) {
        track = mp4->addMjpegVideoTrack(TIME_SCALE, TIME_SCALE / fps, static_cast<std::uint16_t>(width),
                                        static_cast<std::uint16_t>(height));
    }
    if (track == 0 || !mp4->writeSample(track, data, TIME_SCALE / fps, true)) {
        Logging::getInstance().logger.warn("Failed to write sample to MP4 file");
        return false;
    }
    return true;
}

bool VideoRecorder::writeH264(std::span<const std::uint8_t> data) {
    H26xNals nals(data.data(), data.size());
    std::vector<std::uint8_t> sample;
    bool sync = false;
    bool kept = false;
    while (auto unit = nals.next()) {
        const std::span<const std::uint8_t> bytes(unit->data, unit->size);
        switch (unit->type) {
            case 7:
                if (track == 0 && unit->size >= 4) {
                    track = mp4->addH264VideoTrack(TIME_SCALE, TIME_SCALE / fps, static_cast<std::uint16_t>(width),
                                                   static_cast<std::uint16_t>(height), bytes[1], bytes[2], bytes[3],
                                                   3);
                }
                if (track != 0) mp4->addH264SequenceParameterSet(track, bytes);
                break;
            case 8:
                if (track != 0) mp4->addH264PictureParameterSet(track, bytes);
                break;
            case 5:
                sync = true;
                [[fallthrough]];
            case 1:
                for (int shift = 24; shift >= 0; shift -= 8) sample.push_back(static_cast<std::uint8_t>(unit->size >> shift));
                sample.insert(sample.end(), bytes.begin(), bytes.end());
                kept = true;
                break;
            default:
                break;  // SEI, delimiters and the rest are not stored
        }
    }
    if (track == 0 || !kept) return false;  // nothing to store before the first sequence parameter set
    if (!mp4->writeSample(track, sample, TIME_SCALE / fps, sync)) {
        Logging::getInstance().logger.warn("Failed to write sample to MP4 file");
        return false;
    }
    return true;
}

bool VideoRecorder::writeRaw(std::span<const std::uint8_t> data, std::uint32_t stride) {
    if (!writer || !opencv_io::isOpened(*writer)) throw std::runtime_error("VideoRecorder OpenCV writer is not initialized");
    const std::uint64_t packed = std::uint64_t{width} * 3;
    const std::uint64_t step = stride == 0 ? packed : stride;
    // The image is read in place: it must hold every row it claims, and a row must hold its pixels.
    if (step < packed || data.size() < step * (height - 1) + packed) return false;
    const cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                        const_cast<std::uint8_t*>(data.data()), static_cast<std::size_t>(step));
    opencv_io::write(*writer, image);
    return true;
}

void VideoRecorder::close() {
    if (mp4) {
        if (!mp4->close()) Logging::getInstance().logger.warn("Failed to finish MP4 file");
        mp4.reset();
        track = 0;
    }
    writer.reset();
    initialized = false;
}

VideoPlayer::VideoPlayer() = default;

VideoPlayer::~VideoPlayer() { close(); }

void VideoPlayer::init(const std::string& filePath) {
    if (initialized) throw std::runtime_error("VideoPlayer already initialized");
    if (filePath.empty()) throw std::runtime_error("VideoPlayer file path is empty");
    std::error_code error;
    const auto status = std::filesystem::status(filePath, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("status", filePath, error);
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw std::runtime_error("VideoPlayer file does not exist: " + filePath);
    }
    reader = ffmpeg::openVideo(filePath);
    if (!reader) throw std::runtime_error("Failed to open video with FFMPEG: " + filePath);
    initialized = true;
}

std::optional<std::vector<std::uint8_t>> VideoPlayer::next() {
    if (!initialized) throw std::runtime_error("VideoPlayer not initialized");
    if (!ffmpeg::readPicture(*reader, picture) || picture.bytes.empty()) return std::nullopt;
    if (width != 0 && height != 0) {
        if (picture.width == static_cast<int>(width) && picture.height == static_cast<int>(height))
            return picture.bytes;
        const cv::Mat frame(picture.height, picture.width, CV_8UC3, picture.bytes.data());
        cv::Mat resized;
        cv::resize(frame, resized, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0,
                   cv::INTER_LINEAR);
        return std::vector<std::uint8_t>(resized.data, resized.data + resized.total() * resized.elemSize());
    }
    width = static_cast<std::uint32_t>(picture.width);
    height = static_cast<std::uint32_t>(picture.height);
    return picture.bytes;
}

void VideoPlayer::restart() {
    if (!initialized) throw std::runtime_error("VideoPlayer not initialized");
    ffmpeg::rewind(*reader);
}

void VideoPlayer::close() {
    reader.reset();
    initialized = false;
}

std::tuple<std::uint32_t, std::uint32_t> VideoPlayer::size() {
    if (!initialized) throw std::runtime_error("VideoPlayer not initialized");
    return {width, height};
}

void VideoPlayer::setSize(std::uint32_t width, std::uint32_t height) {
    this->width = width;
    this->height = height;
}

std::tuple<std::uint64_t, std::uint64_t, double> getVideoSize(const std::string& filePath) {
    const auto reader = ffmpeg::openVideo(filePath);
    if (!reader) throw std::runtime_error("Failed to open video file");
    const auto info = ffmpeg::videoInfo(*reader);
    return {static_cast<std::uint64_t>(info.width), static_cast<std::uint64_t>(info.height), info.frameRate};
}

}  // namespace tavk::utility
