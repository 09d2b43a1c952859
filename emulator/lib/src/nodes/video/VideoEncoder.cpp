// Encodes the frames of "in" with libavcodec, through the library's FFmpeg module: libx264 for
// the H.264 profiles, libx265 for H265_MAIN and the MJPEG encoder for MJPEG. Each packet goes
// out on "out" as an EncodedFrame carrying the source frame's sequence number, timestamps,
// camera settings and transformation, and, when linked, on "bitstream" as a BITSTREAM image frame.
//
// Rate control: a bitrate above 0 is the target (CBR also caps it), else the quality sets a
// constant rate factor (H.264/H.265) or the quantiser (MJPEG); lossless asks the encoder for
// lossless output. NV12, GRAY8/RAW8 and BGR888i/RGB888i frames of even size are taken; a frame
// of another kind or size than the first is dropped and counted ("VideoEncoder:<id>:refused").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "ffmpeg/VideoEncoding.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/properties/SensorProperties.hpp"

namespace tavk::emulator {
namespace {

using Profile = VideoEncoderProperties::Profile;
using Type = ImgFrame::Type;

// Limited-range (16..235 / 16..240) levels to the full range JPEG expects.
void expandRange(std::uint8_t* plane, int width, int height, int stride, bool chroma) {
    static const auto table = [] {
        std::array<std::array<std::uint8_t, 256>, 2> t{};
        for (int v = 0; v < 256; ++v) {
            t[0][v] = cv::saturate_cast<std::uint8_t>((v - 16) * 255.0 / 219.0);
            t[1][v] = cv::saturate_cast<std::uint8_t>((v - 128) * 255.0 / 224.0 + 128.0);
        }
        return t;
    }();
    const auto& lut = table[chroma ? 1 : 0];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) plane[y * stride + x] = lut[plane[y * stride + x]];
}

class VideoEncoderNode : public EmulatedNode {
public:
    VideoEncoderNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<VideoEncoderProperties>()) {
        static std::once_flag quiet;
        std::call_once(quiet, [] { ffmpeg::quietLogs(); });
    }

    void build() override {
        if (!ffmpeg::hasEncoder(encoderName())) {
            throw std::runtime_error(std::string("VideoEncoder: no ") + encoderName() + " encoder on this device");
        }
        if (properties.frameRate <= 0.0f) throw std::runtime_error("VideoEncoder: frame rate must be above 0");
    }

private:
    const char* encoderName() const {
        switch (properties.profile) {
            case Profile::H265_MAIN: return "libx265";
            case Profile::MJPEG: return "mjpeg";
            default: return "libx264";
        }
    }
    bool jpeg() const { return properties.profile == Profile::MJPEG; }

    void run() override {
        const auto in = input("in");
        while (!stopping()) {
            const auto frame = std::dynamic_pointer_cast<ImgFrame>(in->pop(std::chrono::milliseconds(50)));
            if (!frame) continue;
            if (!encode(frame)) context.runtime.count("VideoEncoder:" + std::to_string(id()) + ":refused");
        }
        drain();
    }

    // At stop the encoder still holds the frames of its look-ahead: their packets go out while
    // anything is linked to take them.
    void drain() {
        if (!encoder_ || (!hasLinks({"", "out"}) && !hasLinks({"", "bitstream"}))) return;
        if (!ffmpeg::sendEnd(*encoder_)) return;
        ffmpeg::EncodedPacket packet;
        while (ffmpeg::receivePacket(*encoder_, packet)) emit(packet);
    }

    bool open(int width, int height) {
        ffmpeg::EncoderSettings c;
        c.encoder = encoderName();
        c.width = width;
        c.height = height;
        c.frameRate = properties.frameRate;
        c.fullRange = jpeg();
        c.gopSize = properties.keyframeFrequency > 0 ? properties.keyframeFrequency : 30;
        const int quality = std::clamp(properties.quality, 0, 100);
        if (jpeg()) {
            c.fixedQuantiser = properties.lossless ? 1 : 1 + (100 - quality) * 30 / 100;
        } else {
            const bool hevc = properties.profile == Profile::H265_MAIN;
            c.maxBFrames = std::max(0, properties.numBFrames);
            c.options.emplace_back("preset", hevc ? "ultrafast" : "veryfast");
            // Without B-frames a frame comes out as it goes in, as a device encoder's does.
            if (c.maxBFrames == 0) c.options.emplace_back("tune", "zerolatency");
            // One thread each: the emulator runs beside everything else on a small machine.
            c.threads = 1;
            std::string params = hevc ? "log-level=none:pools=1:frame-threads=1" : "";
            if (properties.lossless) {
                if (hevc) params += ":lossless=1";
                else c.options.emplace_back("qp", "0");
            } else if (properties.bitrate > 0) {
                c.bitRate = properties.bitrate;
                if (properties.rateCtrlMode == VideoEncoderProperties::RateControlMode::CBR) {
                    c.maxRate = properties.bitrate;
                    c.bufferSize = properties.bitrate;
                } else if (properties.maxBitrate > 0) {
                    c.maxRate = properties.maxBitrate;
                    c.bufferSize = properties.maxBitrate;
                }
            } else {
                const double crf = 10.0 + (100 - quality) * 0.41;
                // Every digit, so the option reads back as this very value.
                char text[32];
                std::snprintf(text, sizeof text, "%.17g", crf);
                c.options.emplace_back("crf", text);
            }
            if (!hevc && !properties.lossless) {
                static const char* names[] = {"baseline", "high", "main"};
                c.options.emplace_back("profile", names[static_cast<int>(properties.profile) % 3]);
            }
            if (!params.empty()) c.options.emplace_back(hevc ? "x265-params" : "x264-params", params);
        }
        encoder_ = ffmpeg::openEncoder(c);
        if (!encoder_) return false;
        width_ = width;
        height_ = height;
        return true;
    }

    // The frame's pixels as planar 4:2:0 in the encoder's picture.
    bool fill(const ImgFrame& frame, const ffmpeg::PicturePlanes& picture) {
        const int w = width_, h = height_;
        const auto bytes = frame.getData();
        const auto* data = bytes.data();
        const auto type = frame.getType();
        const int stride = static_cast<int>(frame.getStride() > 0 ? frame.getStride() : frame.getWidth());
        auto* yOut = picture.data[0];
        auto* uOut = picture.data[1];
        auto* vOut = picture.data[2];
        const int ys = picture.stride[0], us = picture.stride[1], vs = picture.stride[2];
        if (type == Type::NV12 || type == Type::GRAY8 || type == Type::RAW8) {
            const std::size_t uvOffset = frame.fb.p2Offset > 0 ? frame.fb.p2Offset : static_cast<std::size_t>(stride) * h;
            const std::size_t need = type == Type::NV12 ? uvOffset + static_cast<std::size_t>(stride) * (h / 2) : static_cast<std::size_t>(stride) * h;
            if (bytes.size() < need || stride < w) return false;
            for (int y = 0; y < h; ++y) std::copy_n(data + static_cast<std::size_t>(y) * stride, w, yOut + y * ys);
            for (int y = 0; y < h / 2; ++y) {
                for (int x = 0; x < w / 2; ++x) {
                    const bool colour = type == Type::NV12;
                    const auto* uv = data + uvOffset + static_cast<std::size_t>(y) * stride + 2 * x;
                    uOut[y * us + x] = colour ? uv[0] : 128;
                    vOut[y * vs + x] = colour ? uv[1] : 128;
                }
            }
        } else if (type == Type::BGR888i || type == Type::RGB888i) {
            if (bytes.size() < static_cast<std::size_t>(stride) * h || stride < w * 3) return false;
            const cv::Mat image(h, w, CV_8UC3, const_cast<std::uint8_t*>(data), static_cast<std::size_t>(stride));
            cv::Mat i420;
            cv::cvtColor(image, i420, type == Type::BGR888i ? cv::COLOR_BGR2YUV_I420 : cv::COLOR_RGB2YUV_I420);
            const auto* p = i420.data;
            for (int y = 0; y < h; ++y) std::copy_n(p + static_cast<std::size_t>(y) * w, w, yOut + y * ys);
            p += static_cast<std::size_t>(w) * h;
            for (int y = 0; y < h / 2; ++y) std::copy_n(p + static_cast<std::size_t>(y) * (w / 2), w / 2, uOut + y * us);
            p += static_cast<std::size_t>(w / 2) * (h / 2);
            for (int y = 0; y < h / 2; ++y) std::copy_n(p + static_cast<std::size_t>(y) * (w / 2), w / 2, vOut + y * vs);
        } else {
            return false;
        }
        if (jpeg()) {
            expandRange(yOut, w, h, ys, false);
            expandRange(uOut, w / 2, h / 2, us, true);
            expandRange(vOut, w / 2, h / 2, vs, true);
        }
        return true;
    }

    bool encode(const std::shared_ptr<ImgFrame>& frame) {
        const int w = static_cast<int>(frame->getWidth()), h = static_cast<int>(frame->getHeight());
        if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) return false;
        if (!encoder_ && !open(w, h)) return false;
        if (w != width_ || h != height_) return false;
        const auto picture = ffmpeg::writablePicture(*encoder_);
        if (picture.data[0] == nullptr || !fill(*frame, picture)) return false;
        const std::int64_t pts = nextPts++;
        // Only the metadata waits for the packet: the pixels are in the encoder already.
        auto source = std::make_shared<ImgFrame>();
        source->setMetadata(*frame);
        sources[pts] = std::move(source);
        if (!ffmpeg::sendPicture(*encoder_, pts)) {
            sources.erase(pts);
            return false;
        }
        ffmpeg::EncodedPacket packet;
        while (ffmpeg::receivePacket(*encoder_, packet)) emit(packet);
        return true;
    }

    void emit(const ffmpeg::EncodedPacket& packet) {
        const auto found = sources.find(packet.pts);
        if (found == sources.end()) return;
        const auto source = found->second;
        sources.erase(found);
        // Fault switch: the stream starts in the middle of a group of pictures.
        if (packetsToSkip > 0) {
            --packetsToSkip;
            return;
        }
        // B-frames come out of order; a source the encoder never answered for is not kept for ever.
        while (!sources.empty() && sources.begin()->first < packet.pts - 256) sources.erase(sources.begin());

        auto encoded = std::make_shared<EncodedFrame>();
        encoded->cam = source->cam;
        encoded->instanceNum = source->instanceNum;
        encoded->setSize(static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_));
        encoded->quality = static_cast<std::uint32_t>(std::max(0, properties.quality));
        encoded->bitrate = static_cast<std::uint32_t>(std::max(0, properties.bitrate));
        encoded->profile = jpeg() ? EncodedFrame::Profile::JPEG
                                  : properties.profile == Profile::H265_MAIN ? EncodedFrame::Profile::HEVC
                                                                            : EncodedFrame::Profile::AVC;
        encoded->lossless = properties.lossless;
        encoded->type = frameType(packet);
        encoded->frameOffset = 0;
        encoded->frameSize = static_cast<std::uint32_t>(packet.data.size());
        encoded->transformation = source->transformation;
        encoded->setBufferMetadataFrom(source.get());
        std::vector<std::uint8_t> bytes(packet.data.begin(), packet.data.end());
        if (hasLinks({"", "bitstream"})) {
            auto bitstream = encoded->getImgFrameMeta();
            bitstream->setBufferMetadataFrom(source.get());
            bitstream->setData(bytes);
            send("bitstream", bitstream);
        }
        encoded->setData(std::move(bytes));
        send("out", encoded);
    }

    EncodedFrame::FrameType frameType(const ffmpeg::EncodedPacket& packet) const {
        if (jpeg()) return EncodedFrame::FrameType::I;
        switch (packet.type) {
            case ffmpeg::PictureType::I: return EncodedFrame::FrameType::I;
            case ffmpeg::PictureType::P: return EncodedFrame::FrameType::P;
            case ffmpeg::PictureType::B: return EncodedFrame::FrameType::B;
            case ffmpeg::PictureType::Unknown: break;
        }
        return packet.key ? EncodedFrame::FrameType::I : EncodedFrame::FrameType::P;
    }

    const VideoEncoderProperties properties;
    ffmpeg::EncoderPtr encoder_;
    int width_ = 0;
    int height_ = 0;
    std::int64_t nextPts = 0;
    std::map<std::int64_t, std::shared_ptr<const ImgFrame>> sources;  // metadata of frames in the encoder
    std::int64_t packetsToSkip =
        context.profile.value("faults", nlohmann::json::object()).value("encoderSkipFirstPackets", std::int64_t(0));
};

}  // namespace

void registerVideoEncoder() {
    registerEmulatedNode<VideoEncoderNode>("VideoEncoder");
}

}  // namespace tavk::emulator
