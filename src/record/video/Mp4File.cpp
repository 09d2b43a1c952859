#include "record/video/Mp4File.hpp"

#include <vector>

#include "ffmpeg/Mp4Output.hpp"

namespace tavk::utility {

using Bytes = std::vector<std::uint8_t>;

struct Mp4File::Impl {
    ffmpeg::Mp4OutputPtr output;
    std::uint32_t movieTimeScale = 1000;
    std::uint32_t trackTimeScale = 0;
    bool hasTrack = false;
    bool h264 = false;
    bool headerWritten = false;
    bool failed = false;
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    std::int64_t nextTime = 0;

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
        if (failed || !hasTrack) return false;
        Bytes config;
        if (h264) {
            if (sps.empty() || pps.empty()) return false;
            config = avcC();
        }
        // A refused header cannot be retried on the same output.
        if (!ffmpeg::writeHeader(*output, config, movieTimeScale, trackTimeScale)) {
            failed = true;
            return false;
        }
        headerWritten = true;
        return true;
    }

    std::uint32_t addTrack(bool isH264, std::uint32_t timeScale, std::uint16_t width, std::uint16_t height,
                           int profile = 0, int level = 0) {
        if (hasTrack || timeScale == 0) return 0;
        if (!ffmpeg::addVideoStream(*output, isH264, timeScale, width, height, profile, level)) return 0;
        hasTrack = true;
        h264 = isH264;
        trackTimeScale = timeScale;
        return 1;
    }
};

Mp4File::Mp4File() : impl(std::make_unique<Impl>()) {}
Mp4File::~Mp4File() { close(); }

std::unique_ptr<Mp4File> Mp4File::create(const std::string& path) {
    std::unique_ptr<Mp4File> file(new Mp4File());
    file->impl->output = ffmpeg::openMp4(path);
    if (!file->impl->output) return nullptr;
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
    return impl->addTrack(true, timeScale, width, height, profile, level);
}

std::uint32_t Mp4File::addMjpegVideoTrack(std::uint32_t timeScale, std::uint32_t /*sampleDuration*/,
                                          std::uint16_t width, std::uint16_t height) {
    return impl->addTrack(false, timeScale, width, height);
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
    if (track != 1 || sample.empty() || !d.output || !d.writeHeader()) return false;
    if (!ffmpeg::writeSample(*d.output, sample, d.nextTime, duration, isSync)) return false;
    d.nextTime += duration;
    return true;
}

bool Mp4File::close() {
    auto& d = *impl;
    if (!d.output) return true;
    const bool ok = ffmpeg::finish(*d.output, d.headerWritten);
    d.output.reset();
    return ok;
}

}  // namespace tavk::utility
