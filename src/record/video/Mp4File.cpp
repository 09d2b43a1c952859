#include "record/video/Mp4File.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <vector>

namespace tavk::utility {

using Bytes = std::vector<std::uint8_t>;

struct Mp4File::Impl {
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    std::uint32_t movieTimeScale = 1000;
    std::uint32_t trackTimeScale = 0;
    bool h264 = false;
    bool headerWritten = false;
    bool failed = false;
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    std::int64_t nextTime = 0;

    ~Impl() {
        if (context != nullptr) {
            if (context->pb != nullptr) avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }

    // ISO/IEC 14496-15 AVCDecoderConfigurationRecord with 4-byte NAL lengths.
    Bytes avcC() const {
        const Bytes& first = sps.front();
        Bytes out{1, first[1], first[2], first[3], 0xFF, static_cast<std::uint8_t>(0xE0 | sps.size())};
        for (const auto& set : sps) {
            out.push_back(static_cast<std::uint8_t>(set.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(set.size()));
            out.insert(out.end(), set.begin(), set.end());
        }
        out.push_back(static_cast<std::uint8_t>(pps.size()));
        for (const auto& set : pps) {
            out.push_back(static_cast<std::uint8_t>(set.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(set.size()));
            out.insert(out.end(), set.begin(), set.end());
        }
        return out;
    }

    bool writeHeader() {
        if (headerWritten) return true;
        if (failed || stream == nullptr) return false;
        if (h264) {
            if (sps.empty() || pps.empty()) return false;
            const Bytes config = avcC();
            auto* extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (extradata == nullptr) return false;
            std::memcpy(extradata, config.data(), config.size());
            av_freep(&stream->codecpar->extradata);
            stream->codecpar->extradata = extradata;
            stream->codecpar->extradata_size = static_cast<int>(config.size());
        }
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "movie_timescale", movieTimeScale, 0);
        av_dict_set_int(&options, "video_track_timescale", trackTimeScale, 0);
        const int result = avformat_write_header(context, &options);
        av_dict_free(&options);
        // A refused header cannot be retried on the same context.
        if (result < 0) {
            failed = true;
            return false;
        }
        headerWritten = true;
        return true;
    }

    std::uint32_t addTrack(AVCodecID codec, std::uint32_t timeScale, std::uint16_t width, std::uint16_t height) {
        if (stream != nullptr || timeScale == 0) return 0;
        stream = avformat_new_stream(context, nullptr);
        if (stream == nullptr) return 0;
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = codec;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        stream->time_base = AVRational{1, static_cast<int>(timeScale)};
        trackTimeScale = timeScale;
        return 1;
    }
};

Mp4File::Mp4File() : impl(std::make_unique<Impl>()) {}
Mp4File::~Mp4File() { close(); }

std::unique_ptr<Mp4File> Mp4File::create(const std::string& path) {
    std::unique_ptr<Mp4File> file(new Mp4File());
    auto& d = *file->impl;
    if (avformat_alloc_output_context2(&d.context, nullptr, "mp4", path.c_str()) < 0 || d.context == nullptr) {
        return nullptr;
    }
    if (avio_open(&d.context->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return nullptr;
    return file;
}

void Mp4File::setTimeScale(std::uint32_t timeScale) {
    if (timeScale != 0) impl->movieTimeScale = timeScale;
}

std::uint32_t Mp4File::addH264VideoTrack(std::uint32_t timeScale, std::uint32_t /*sampleDuration*/,
                                         std::uint16_t width, std::uint16_t height, std::uint8_t profile,
                                         std::uint8_t /*compatibility*/, std::uint8_t level,
                                         std::uint8_t lengthSizeMinusOne) {
    if (lengthSizeMinusOne != 3) return 0;
    const auto track = impl->addTrack(AV_CODEC_ID_H264, timeScale, width, height);
    if (track != 0) {
        impl->h264 = true;
        impl->stream->codecpar->profile = profile;
        impl->stream->codecpar->level = level;
    }
    return track;
}

std::uint32_t Mp4File::addMjpegVideoTrack(std::uint32_t timeScale, std::uint32_t /*sampleDuration*/,
                                          std::uint16_t width, std::uint16_t height) {
    return impl->addTrack(AV_CODEC_ID_MJPEG, timeScale, width, height);
}

namespace {
void keepOnce(std::vector<Bytes>& sets, std::span<const std::uint8_t> unit) {
    Bytes set(unit.begin(), unit.end());
    for (const auto& known : sets)
        if (known == set) return;
    sets.push_back(std::move(set));
}
}  // namespace

void Mp4File::addH264SequenceParameterSet(std::uint32_t track, std::span<const std::uint8_t> unit) {
    // The configuration is fixed once the header is out; an sps shorter than 4 bytes has no
    // profile and level to describe.
    if (track != 1 || !impl->h264 || impl->headerWritten || unit.size() < 4 || unit.size() > 0xFFFF) return;
    if (impl->sps.size() < 31) keepOnce(impl->sps, unit);
}

void Mp4File::addH264PictureParameterSet(std::uint32_t track, std::span<const std::uint8_t> unit) {
    if (track != 1 || !impl->h264 || impl->headerWritten || unit.empty() || unit.size() > 0xFFFF) return;
    if (impl->pps.size() < 255) keepOnce(impl->pps, unit);
}

bool Mp4File::writeSample(std::uint32_t track, std::span<const std::uint8_t> sample, std::uint32_t duration,
                          bool isSync) {
    auto& d = *impl;
    if (track != 1 || sample.empty() || d.context == nullptr || !d.writeHeader()) return false;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return false;
    if (av_new_packet(packet, static_cast<int>(sample.size())) < 0) {
        av_packet_free(&packet);
        return false;
    }
    std::memcpy(packet->data, sample.data(), sample.size());
    const AVRational trackBase{1, static_cast<int>(d.trackTimeScale)};
    packet->stream_index = d.stream->index;
    packet->pts = av_rescale_q(d.nextTime, trackBase, d.stream->time_base);
    packet->dts = packet->pts;
    packet->duration = av_rescale_q(duration, trackBase, d.stream->time_base);
    if (isSync) packet->flags |= AV_PKT_FLAG_KEY;
    const int result = av_write_frame(d.context, packet);
    av_packet_free(&packet);
    if (result < 0) return false;
    d.nextTime += duration;
    return true;
}

bool Mp4File::close() {
    auto& d = *impl;
    if (d.context == nullptr) return true;
    bool ok = true;
    if (d.headerWritten && av_write_trailer(d.context) < 0) ok = false;
    if (d.context->pb != nullptr) {
        avio_flush(d.context->pb);
        if (d.context->pb->error < 0) ok = false;
        if (avio_closep(&d.context->pb) < 0) ok = false;
    }
    avformat_free_context(d.context);
    d.context = nullptr;
    d.stream = nullptr;
    return ok;
}

}  // namespace tavk::utility
