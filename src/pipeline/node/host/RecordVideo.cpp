/*
 * Records raw or encoded pictures to a video file and, if a metadata file is set, one metadata
 * record per stored picture. The first Buffer message settles whether the stream is raw or encoded
 * and gives the picture size. The video file opens later, once the frame rate is known from
 * setFps() or measured from device timestamps. From then on raw pictures pass through toBgr8()
 * while encoded payloads are written as they are. The setters have no lock, so configuration
 * belongs before run().
 */
#include <spdlog/async_logger.h>

#include <cmath>
#include <optional>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ImgFrame.pb.h"
#include "record/ByteRecorder.hpp"
#include "record/video/VideoRecorder.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/host/Record.hpp"
#include "tavk/utility/CvFrameView.hpp"

namespace tavk::node {

namespace {

enum class StreamKind { Unknown = 0, RawVideo = 2, EncodedVideo = 3 };

const char* kindName(StreamKind kind) {
    switch (kind) {
        case StreamKind::RawVideo: return "RawVideo";
        case StreamKind::EncodedVideo: return "EncodedVideo";
        default: return "Byte";
    }
}

// The rate a stream is recorded at when its device times cannot give one.
constexpr std::uint32_t FALLBACK_FPS = 30;

// Frames deeper than 8 bits become 8-bit BGR, as the video file stores three 8-bit channels.
cv::Mat toBgr8(const cv::Mat& view, ImgFrame::Type type) {
    using T = ImgFrame::Type;
    // Copying a cv::Mat shares its pixels. A continuous 8-bit picture with several channels is
    // therefore returned without a copy and stays valid only as long as the source frame.
    cv::Mat eight = view;
    if (view.depth() != CV_8U) {
        // Brings the type's full range down to 0..255: a RAW10 value of 512 becomes 512 / 4 = 128,
        // and a GRAYF16 value of 1.0 becomes 255. convertTo() saturates, so RAW12 4095 / 16 =
        // 255.9 ends at 255 and does not wrap. Types not listed keep their values, clipped at 255.
        double scale = 1.0;
        switch (type) {
            case T::RAW16: scale = 1.0 / 256.0; break;
            case T::RAW14: scale = 1.0 / 64.0; break;
            case T::RAW12: scale = 1.0 / 16.0; break;
            case T::RAW10: scale = 1.0 / 4.0; break;
            case T::GRAYF16: scale = 255.0; break;
            default: break;
        }
        // Half floats are widened to 32 bits first; scaling and rounding happen in the second
        // conversion.
        if (view.depth() == CV_16F) {
            cv::Mat wide;
            view.convertTo(wide, CV_32F);
            wide.convertTo(eight, CV_8U, scale);
        } else {
            view.convertTo(eight, CV_8U, scale);
        }
    }
    if (eight.channels() == 1) {
        cv::Mat bgr;
        cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    }
    // run() reads the result as one block of elemSize() * total() bytes, which holds only without
    // gaps between rows. A view with padded rows is cloned to close them.
    return eight.isContinuous() ? eight : eight.clone();
}

}  // namespace

struct RecordVideo::Impl {
    std::filesystem::path metadataFile;
    std::filesystem::path videoFile;
    RecordConfig::CompressionLevel compressionLevel = RecordConfig::CompressionLevel::DEFAULT;
    // Empty means the rate is measured; a value makes the file open on the first picture.
    std::optional<std::uint32_t> fps;
    // Number of pictures the measurement spans, counting the one that opens the file.
    std::uint32_t framesMeasured = 10;
};

RecordVideo::RecordVideo() : pimpl(std::make_unique<Impl>()) {}
RecordVideo::~RecordVideo() = default;

RecordVideo& RecordVideo::setRecordMetadataFile(const std::filesystem::path& path) {
    pimpl->metadataFile = path;
    return *this;
}
std::filesystem::path RecordVideo::getRecordMetadataFile() const { return pimpl->metadataFile; }
RecordVideo& RecordVideo::setRecordVideoFile(const std::filesystem::path& path) {
    pimpl->videoFile = path;
    return *this;
}
std::filesystem::path RecordVideo::getRecordVideoFile() const { return pimpl->videoFile; }
RecordVideo& RecordVideo::setCompressionLevel(RecordConfig::CompressionLevel level) {
    pimpl->compressionLevel = level;
    return *this;
}
RecordConfig::CompressionLevel RecordVideo::getCompressionLevel() const { return pimpl->compressionLevel; }
RecordVideo& RecordVideo::setFps(std::uint32_t fps) {
    pimpl->fps = fps;
    return *this;
}

void RecordVideo::run() {
    utility::VideoRecorder videoRecorder;
    utility::ByteRecorder byteRecorder;
    // Only the video file is mandatory, and this is checked before any message is awaited. An
    // empty metadata path simply turns metadata off.
    if (pimpl->videoFile.empty()) throw std::runtime_error("RecordVideo recordVideoFile must be set");
    const bool recordMetadata = !pimpl->metadataFile.empty();
    StreamKind kind = StreamKind::Unknown;
    std::uint32_t width = 0, height = 0;
    std::uint32_t counter = 0;
    bool videoOpen = false;
    Buffer::SteadyTime start{};

    while (mainLoop()) {
        std::shared_ptr<ADatatype> message;
        {
            auto event = inputBlockEvent();
            message = input.get();
        }
        const auto buffer = std::dynamic_pointer_cast<Buffer>(message);
        if (!buffer) continue;
        const auto raw = std::dynamic_pointer_cast<ImgFrame>(buffer);
        const auto encoded = std::dynamic_pointer_cast<EncodedFrame>(buffer);

        if (kind == StreamKind::Unknown) {
            if (raw) {
                // A BITSTREAM ImgFrame carries compressed data, which the raw path below would
                // wrongly treat as pixels.
                if (raw->getType() == ImgFrame::Type::BITSTREAM) {
                    throw std::runtime_error(
                        "RecordVideo node does not support encoded ImgFrame messages. Use the `out` output of "
                        "VideoEncoder to record encoded frames.");
                }
                kind = StreamKind::RawVideo;
                width = raw->getWidth();
                height = raw->getHeight();
            } else if (encoded) {
                if (encoded->getProfile() == EncodedFrame::Profile::HEVC) {
                    throw std::runtime_error("RecordVideo node does not support H265 encoding");
                }
                kind = StreamKind::EncodedVideo;
                width = encoded->getWidth();
                height = encoded->getHeight();
                getLogger()->trace("RecordVideo node detected {}x{} resolution", width, height);
            } else {
                throw std::runtime_error("RecordVideo can only record video streams.");
            }
            // The schema is ImgFrame for both kinds of stream, because encoded frames are recorded
            // through getImgFrameMeta(). It is opened here, ahead of the video file.
            if (recordMetadata) {
                byteRecorder.init<proto::img_frame::ImgFrame>(pimpl->metadataFile.string(), pimpl->compressionLevel,
                                                              "video");
            }
            getLogger()->trace("RecordVideo node detected stream type {}", kindName(kind));
        }
        // One file holds one kind of picture: a message of the other kind is not this stream's.
        if ((kind == StreamKind::RawVideo && !raw) || (kind == StreamKind::EncodedVideo && !encoded)) continue;

        if (!videoOpen) {
            // Messages of the other kind were skipped above, so the counter and the start time
            // refer to this stream alone.
            if (counter == 0) start = buffer->getTimestampDevice();
            // With the default of 10 and no set rate, nine pictures are only counted; the tenth
            // finds counter at 9, opens the file and is the first one written.
            if (pimpl->fps || counter + 1 >= pimpl->framesMeasured) {
                std::uint32_t rate = pimpl->fps.value_or(0);
                if (!pimpl->fps) {
                    // n frames span n - 1 intervals.
                    const auto elapsedUs =
                        std::chrono::duration_cast<std::chrono::microseconds>(buffer->getTimestampDevice() - start).count();
                    // Guards the division against equal or backward timestamps. Otherwise ten
                    // pictures over 300000 us give 9 * 1000000 / 300000 = 30 fps.
                    if (elapsedUs > 0) {
                        rate = static_cast<std::uint32_t>(std::roundf(static_cast<float>(pimpl->framesMeasured - 1) *
                                                                      1000000.0f / static_cast<float>(elapsedUs)));
                    } else {
                        // Exactly one of raw and encoded matches the stream kind here, so encoded
                        // is not null when raw is. The rate stated by the frame is used if
                        // positive, else FALLBACK_FPS.
                        const float stated = raw ? raw->getFps() : encoded->cam.fps;
                        rate = stated > 0.0f ? static_cast<std::uint32_t>(std::lround(stated)) : FALLBACK_FPS;
                        getLogger()->warn("RecordVideo node: device times do not advance, recording at {} fps", rate);
                    }
                }
                getLogger()->trace("RecordVideo node detected {} fps", rate);
                using Codec = utility::VideoRecorder::VideoCodec;
                // HEVC was refused when the stream was detected, so an encoded stream is taken as
                // H264 unless its profile is JPEG.
                const Codec codec = kind == StreamKind::RawVideo ? Codec::RAW
                                    : encoded->getProfile() == EncodedFrame::Profile::JPEG ? Codec::MJPEG
                                                                                           : Codec::H264;
                videoRecorder.init(pimpl->videoFile.string(), width, height, rate, codec);
                videoOpen = true;
            } else {
                // Pictures seen while measuring go to neither file, so video and metadata still
                // start with the same picture.
                ++counter;
                continue;
            }
        }

        // Metadata is written only for pictures the video file took, so replay, which pairs them
        // by position, gives every picture its own times.
        if (kind == StreamKind::RawVideo) {
            const cv::Mat view = utility::getCvFrameView(*raw);
            const cv::Mat image = toBgr8(view, raw->getType());
            const std::span<const std::uint8_t> bytes(image.data, image.elemSize() * image.total());
            // The write has to stay on the left of the &&: with the operands swapped, turning
            // metadata off would also stop the video. The row step goes along so the recorder can
            // find each row.
            if (videoRecorder.write(bytes, static_cast<std::uint32_t>(image.step[0])) && recordMetadata) {
                byteRecorder.write(raw->serializeProto(true));
            }
        } else {
            const auto payload = encoded->getData();
            // The step is 0 because a compressed payload has no rows.
            if (videoRecorder.write(std::span<const std::uint8_t>(payload.data(), payload.size()), 0) && recordMetadata) {
                byteRecorder.write(encoded->getImgFrameMeta()->serializeProto(true));
            }
        }
    }
    // Runs when mainLoop() ends, even if the stream stopped before the video file was opened.
    videoRecorder.close();
    byteRecorder.close();
}

}  // namespace tavk::node
