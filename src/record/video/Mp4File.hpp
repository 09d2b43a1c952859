#pragma once

#include "utility/InternalApi.hpp"
// An MP4 file with one video track (H.264 with an avcC configuration, or Motion JPEG), written
// sample by sample without re-encoding, over FFmpeg's libavformat.
//
// H.264 samples are AVCC access units (4-byte big-endian lengths). The file header, which
// carries the avcC record, is written once both a sequence and a picture parameter set are
// known; samples offered before that are not stored. Motion JPEG needs no configuration.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tavk::utility {

class TAVK_INTERNAL_API Mp4File {
public:
    /// Creates (replaces) the file; nullptr when it cannot be created.
    static std::unique_ptr<Mp4File> create(const std::string& path);
    ~Mp4File();
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    /// Ticks per second of the movie (and of tracks added later).
    void setTimeScale(std::uint32_t timeScale);
    /// Adds the H.264 track; returns its id, 0 on failure. Lengths of NAL units in samples are
    /// lengthSizeMinusOne + 1 bytes (only 4-byte lengths are accepted).
    std::uint32_t addH264VideoTrack(std::uint32_t timeScale, std::uint32_t sampleDuration, std::uint16_t width,
                                    std::uint16_t height, std::uint8_t profile, std::uint8_t compatibility,
                                    std::uint8_t level, std::uint8_t lengthSizeMinusOne);
    /// Adds a Motion JPEG track (object type 0x6C); returns its id, 0 on failure.
    std::uint32_t addMjpegVideoTrack(std::uint32_t timeScale, std::uint32_t sampleDuration, std::uint16_t width,
                                     std::uint16_t height);
    /// Parameter sets of the H.264 track (each distinct one kept once).
    void addH264SequenceParameterSet(std::uint32_t track, std::span<const std::uint8_t> unit);
    void addH264PictureParameterSet(std::uint32_t track, std::span<const std::uint8_t> unit);
    /// Appends one sample; false when it was not stored.
    bool writeSample(std::uint32_t track, std::span<const std::uint8_t> sample, std::uint32_t duration, bool isSync);
    /// Finishes the file; false when that failed. A file that never got its header stays empty.
    bool close();

private:
    Mp4File();
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::utility
