// FFmpeg's libraries are loaded by the first MP4 file or encoder, and a process that makes
// neither never loads them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg/VideoEncoding.hpp"
#include "record/video/Mp4File.hpp"
#include "support/LoadedObjects.hpp"

namespace {

using test::loadedObjects;

// One case: what the process has loaded can only grow.
TEST(FfmpegModule, LoadsOnFirstUseAndWritesAndEncodes) {
    // This has to come before any other use of the module in the process, because a library that
    // has been loaded would already be in the list. The list is read afresh for each name, and the
    // name is printed to tell which one failed.
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libtarvik-ffmpeg"}) {
        EXPECT_EQ(loadedObjects().find(library), std::string::npos) << library << " is loaded before any use";
    }

    // The process id in the name keeps test processes running side by side from writing to the
    // same file.
    const auto path = std::filesystem::temp_directory_path() / ("ffmpeg-module-" + std::to_string(::getpid()) + ".mp4");
    {
        auto file = tavk::utility::Mp4File::create(path.string());
        ASSERT_TRUE(file);
        // The returned track number, 1, is the one the sample is written to below.
        ASSERT_EQ(file->addMjpegVideoTrack(90000, 3000, 16, 16), 1u);
        const std::vector<std::uint8_t> sample{0xFF, 0xD8, 0xFF, 0xD9};
        EXPECT_TRUE(file->writeSample(1, sample, 3000, true));
        // Closing has to succeed before the file is read back, since the checks below look at what
        // reached the disk.
        EXPECT_TRUE(file->close());
    }
    EXPECT_NE(loadedObjects().find("libtarvik-ffmpeg.so"), std::string::npos);
    EXPECT_NE(loadedObjects().find("libavformat"), std::string::npos);
    std::ifstream written(path, std::ios::binary);
    std::string head(12, '\0');
    written.read(head.data(), static_cast<std::streamsize>(head.size()));
    // An MP4 file starts with a box: four bytes of size, then four of type. The type of the first
    // box is therefore found at offset 4.
    EXPECT_EQ(head.substr(4, 4), "ftyp");
    std::filesystem::remove(path);

    ASSERT_TRUE(tavk::ffmpeg::hasEncoder("mjpeg"));
    EXPECT_FALSE(tavk::ffmpeg::hasEncoder("no-such-encoder"));
    tavk::ffmpeg::EncoderSettings settings;
    settings.encoder = "mjpeg";
    settings.width = 16;
    settings.height = 16;
    settings.fullRange = true;
    settings.fixedQuantiser = 2;
    auto encoder = tavk::ffmpeg::openEncoder(settings);
    ASSERT_TRUE(encoder);
    const auto picture = tavk::ffmpeg::writablePicture(*encoder);
    ASSERT_NE(picture.data[0], nullptr);
    for (int plane = 0; plane < 3; ++plane) {
        // The two chroma planes have half the width and half the height of the 16x16 luma plane.
        // The planes are square, so rows serves as the width too. Lines are stride bytes apart,
        // which can be more than the width.
        const int rows = plane == 0 ? 16 : 8;
        for (int y = 0; y < rows; ++y) std::fill_n(picture.data[plane] + y * picture.stride[plane], rows, 128);
    }
    ASSERT_TRUE(tavk::ffmpeg::sendPicture(*encoder, 7));
    // Ending the input makes the encoder hand out whatever it still holds. The single picture then
    // gives one packet, with its time stamp of 7, and the next receive returns false.
    ASSERT_TRUE(tavk::ffmpeg::sendEnd(*encoder));
    tavk::ffmpeg::EncodedPacket packet;
    ASSERT_TRUE(tavk::ffmpeg::receivePacket(*encoder, packet));
    ASSERT_GE(packet.data.size(), 2u);
    EXPECT_EQ(packet.data[0], 0xFF);
    EXPECT_EQ(packet.data[1], 0xD8);
    EXPECT_EQ(packet.pts, 7);
    EXPECT_TRUE(packet.key);
    EXPECT_FALSE(tavk::ffmpeg::receivePacket(*encoder, packet));
}

TEST(FfmpegModule, AnEncoderThatRefusesTheSettingsGivesNone) {
    tavk::ffmpeg::EncoderSettings settings;
    // The name fails first with a valid size; below, a valid name fails with no size. Both must
    // give an empty result.
    settings.encoder = "no-such-encoder";
    settings.width = 16;
    settings.height = 16;
    EXPECT_FALSE(tavk::ffmpeg::openEncoder(settings));
    settings.encoder = "mjpeg";
    settings.width = 0;  // no size
    settings.height = 0;
    EXPECT_FALSE(tavk::ffmpeg::openEncoder(settings));
}

}  // namespace
