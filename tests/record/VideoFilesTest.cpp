// Video files: H.264 and Motion JPEG samples in MP4 checked with MediaInfo's box parser and
// ffprobe, lossless FFV1 round trips, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "record/H26xStreams.hpp"
#include "record/video/VideoRecorder.hpp"
#include "support/TempFiles.hpp"
#include "utility/media/H26xParsers.hpp"

using namespace tavk;
using tavk::test::Bytes;
using Codec = utility::VideoRecorder::VideoCodec;

namespace {

// The tests write video files with VideoRecorder, then judge them with outside tools and with
// VideoPlayer reading them back. A shell helper captures a tool's whole output and throws when the
// tool fails, and small parsers turn that output into box values and packet records. Expected
// sample sizes are rebuilt from the encoder's own NAL units, so a test compares what was stored
// with what was handed in. Each file has to be finished, by close() or by the recorder's
// destructor, before a tool or player opens it. The last test walks through the error messages in
// an order that depends on the recorder's state.
std::string run(const std::string& command) {
    // popen hands the text to a shell, which is why callers put single quotes around paths.
    // Standard error is dropped, so the returned string holds only what the tool prints to
    // standard output.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    // Output is appended by byte count and not as a C string, because raw video from ffmpeg
    // contains zero bytes that would otherwise cut it short. A read of 0 bytes ends the loop.
    std::array<char, 65536> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    // The status is a wait status: WEXITSTATUS has a meaning only after WIFEXITED holds, so the
    // order of the two tests matters. A missing tool also lands here, since the shell then exits
    // with 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command + " failed (mediainfo and ffmpeg from scripts/install-deps.sh?)");
    }
    return output;
}

// Values of "Key: value" lines of `mediainfo --Details=1`, in file order (first word only).
std::vector<std::string> boxValues(const std::string& details, const std::string& key) {
    std::vector<std::string> values;
    // The line must start with one word without spaces, then blanks, then the key, so a key is not
    // found in the middle of a longer name. For key "Time scale", a line "01C  Time scale: 90000
    // (x)" yields "90000". The key goes into the pattern unescaped, so regex characters in it
    // would act as such.
    const std::regex line("^\\S+\\s+" + key + ":\\s+(\\S+)");
    std::istringstream in(details);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_search(text, match, line)) values.push_back(match[1]);
    }
    return values;
}

// One packet as ffprobe lists it. The duration is in ticks of the stream's time base, so with
// 90000 ticks a second a 30 fps frame lasts 3000.
struct ProbedPacket {
    std::int64_t duration = 0;
    bool key = false;
    std::size_t size = 0;
};

// Reads the first video stream only, one packet per CSV line. The vector's index is therefore the
// packet's position in the file, which the tests use to pair packets with the samples they wrote.
std::vector<ProbedPacket> probePackets(const std::filesystem::path& path) {
    const auto csv = run("ffprobe -v error -select_streams v:0 -show_entries packet=duration,flags,size -of csv=p=0 '" +
                         path.string() + "'");
    std::vector<ProbedPacket> packets;
    std::istringstream in(csv);
    for (std::string text; std::getline(in, text);) {
        if (text.empty()) continue;
        ProbedPacket p;
        std::istringstream fields(text);
        std::string duration, size, flags;
        // ffprobe prints fields in its own fixed order, not in the order of the request: size
        // comes before flags here although the command names flags first. Swapping these reads
        // would feed the flags to stoul.
        std::getline(fields, duration, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        // stoll throws on text that is not a number, so a packet for which ffprobe prints N/A as
        // its duration fails the test instead of counting as 0.
        p.duration = std::stoll(duration);
        p.size = std::stoul(size);
        // ffprobe marks a key packet with the letter K among placeholder characters, so the search
        // is for that letter and not for an exact string.
        p.key = flags.find('K') != std::string::npos;
        packets.push_back(p);
    }
    return packets;
}

// Types are the H.264 NAL unit types: 1 is a non-IDR slice, 5 an IDR slice, 6 SEI, 7 a sequence
// parameter set and 8 a picture parameter set. The walker gets a pointer into the buffer, so the
// buffer has to outlive the walk.
bool hasUnit(const Bytes& bytes, int type) {
    utility::H26xNals walk(bytes.data(), bytes.size());
    while (auto unit = walk.next())
        if (unit->type == type) return true;
    return false;
}

// Builds the sample expected in the MP4 from an encoder packet: start codes go, every slice gets a
// length in front, and units other than types 1 and 5 are left out.
Bytes slicesAsAvcc(const Bytes& bytes) {
    Bytes out;
    utility::H26xNals walk(bytes.data(), bytes.size());
    while (auto unit = walk.next()) {
        if (unit->type != 1 && unit->type != 5) continue;
        // The length is written high byte first, as the MP4 form of H.264 requires. A slice of 300
        // bytes (0x12C) gets the prefix 00 00 01 2C.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(unit->size >> shift));
        out.insert(out.end(), unit->data, unit->data + unit->size);
    }
    return out;
}

cv::Mat noiseImage(int width, int height, unsigned seed) {
    cv::Mat image(height, width, CV_8UC3);
    // The upper bound of randu is exclusive, so 256 gives the full byte range 0 to 255. The noise
    // comes from OpenCV's default generator, which moves on with each call; the seed argument only
    // sets the first channel of the top left pixel.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    image.at<cv::Vec3b>(0, 0) = cv::Vec3b(static_cast<std::uint8_t>(seed), 0, 0);
    return image;
}

// Copies the pixels as one block, which needs a continuous matrix. A freshly allocated one from
// noiseImage is: 40 x 30 pixels of 3 bytes give 3600 bytes.
Bytes packed(const cv::Mat& image) {
    return Bytes(image.data, image.data + image.total() * image.elemSize());
}

}  // namespace

TEST(VideoFiles, H264SamplesInMp4) {
    test::TempDir dir;
    const auto path = dir / "video.mp4";
    // Without B-frames the decoding order is the display order, so packet i, stored sample i and
    // probed packet i are the same picture in the comparisons below.
    const auto packets = test::encodeStream("libx264", 30, "bframes=0");
    ASSERT_EQ(packets.size(), 30u);
    // These units must be in the first packet, or the later checks that they are kept out of the
    // samples would pass without testing anything.
    ASSERT_TRUE(hasUnit(packets[0].bytes, 7));
    ASSERT_TRUE(hasUnit(packets[0].bytes, 8));
    ASSERT_TRUE(hasUnit(packets[0].bytes, 6));  // x264's SEI: dropped from the sample

    utility::VideoRecorder recorder;
    recorder.init(path.string(), 160, 96, 30, Codec::H264);
    // Frames before the first sequence parameter set are not stored.
    EXPECT_FALSE(recorder.write(packets[1].bytes));
    EXPECT_FALSE(recorder.write(packets[2].bytes));
    // The first packet brings the parameter sets, so storing starts with it. The two refused
    // writes above leave no trace: the sample count below is 30, not 32.
    for (const auto& p : packets) EXPECT_TRUE(recorder.write(p.bytes));
    recorder.close();

    const auto details = run("mediainfo --Details=1 '" + path.string() + "'");
    const auto timeScales = boxValues(details, "Time scale");
    ASSERT_EQ(timeScales.size(), 2u);  // movie and track
    EXPECT_EQ(timeScales[0], "90000");
    EXPECT_EQ(timeScales[1], "90000");
    EXPECT_EQ(boxValues(details, "Sample Count"), std::vector<std::string>{"30"});
    // 90000 ticks a second divided by 30 fps gives 3000. Comparing the whole list also demands
    // that the value is reported once, so all samples share one duration entry.
    EXPECT_EQ(boxValues(details, "Sample Duration"), std::vector<std::string>{"3000"});
    // The field stores the length size less one, so 3 stands for the 4-byte lengths that
    // slicesAsAvcc puts in front of each slice.
    EXPECT_EQ(boxValues(details, "lengthSizeMinusOne"), std::vector<std::string>{"3"});
    EXPECT_EQ(boxValues(details, "numOfSequenceParameterSets"), std::vector<std::string>{"1"});
    // The track's profile and level are the SPS's own bytes.
    utility::H26xNals walk(packets[0].bytes.data(), packets[0].bytes.size());
    while (auto unit = walk.next()) {
        if (unit->type != 7) continue;
        // Byte 0 of a sequence parameter set is the NAL header, byte 1 the profile, byte 2 the
        // constraint flags and byte 3 the level. at(0) throws if mediainfo reports no such value,
        // which fails the test.
        EXPECT_EQ(boxValues(details, "AVCProfileIndication").at(0), std::to_string(unit->data[1]));
        EXPECT_EQ(boxValues(details, "AVCLevelIndication").at(0), std::to_string(unit->data[3]));
    }
    // Sync samples: the IDR pictures only (gop 12 over 30 frames).
    std::size_t idrPictures = 0;
    for (const auto& p : packets) idrPictures += hasUnit(p.bytes, 5);
    // A gop of 12 puts IDR pictures at frames 0, 12 and 24. The check is for at least three
    // because the encoder may add more, and the next line compares with the counted number.
    EXPECT_GE(idrPictures, 3u);
    EXPECT_EQ(boxValues(details, "entry-count"), std::vector<std::string>{std::to_string(idrPictures)});

    const auto probed = probePackets(path);
    ASSERT_EQ(probed.size(), 30u);
    for (std::size_t i = 0; i < probed.size(); ++i) {
        EXPECT_EQ(probed[i].duration, 3000);
        EXPECT_EQ(probed[i].key, hasUnit(packets[i].bytes, 5)) << i;
        // Only the slices, each behind a 4-byte length: no parameter sets, no SEI.
        EXPECT_EQ(probed[i].size, slicesAsAvcc(packets[i].bytes).size()) << i;
    }

    // Decoded back frame by frame.
    utility::VideoPlayer player;
    player.init(path.string());
    int frames = 0;
    while (auto frame = player.next()) {
        EXPECT_EQ(frame->size(), 160u * 96u * 3u);
        ++frames;
    }
    EXPECT_EQ(frames, 30);
    const auto [width, height, fps] = utility::getVideoSize(path.string());
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 96u);
    EXPECT_NEAR(fps, 30.0, 0.01);
}

TEST(VideoFiles, PlayerPicturesAreTheFfmpegToolsBgrPictures) {
    // The player's pictures against the ffmpeg tool's own decoding of the same files to BGR, one
    // picture per sample: H.264 with B-frames (pictures come out of the decoder reordered) and
    // Motion JPEG (full range), each read twice with a restart between.
    test::TempDir dir;
    // The name doubles as the file name, so its extension has to suit the codec: the recorder
    // accepts these codecs only in .mp4.
    struct Case {
        const char* name;
        Codec codec;
        std::vector<Bytes> samples;
    };
    std::vector<Bytes> h264;
    // The encoder's B-frames stay on here, so the packets are in decoding order and the player has
    // to return pictures in another order than the samples were written.
    for (const auto& p : test::encodeStream("libx264", 20)) h264.push_back(p.bytes);
    std::vector<Bytes> jpeg;
    for (int i = 0; i < 4; ++i) {
        jpeg.emplace_back();
        cv::imencode(".jpg", noiseImage(64, 48, static_cast<unsigned>(i)), jpeg.back());
    }
    ASSERT_EQ(h264.size(), 20u);
    const Case cases[] = {{"h264.mp4", Codec::H264, h264}, {"jpeg.mp4", Codec::MJPEG, jpeg}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        const bool isH264 = c.codec == Codec::H264;
        {
            // No close() is called: the recorder's destructor at the end of this block has to
            // finish the file before ffmpeg opens it.
            utility::VideoRecorder recorder;
            recorder.init(path.string(), isH264 ? 160 : 64, isH264 ? 96 : 48, 30, c.codec);
            for (const auto& sample : c.samples) EXPECT_TRUE(recorder.write(sample));
        }
        // The passthrough mode stops ffmpeg from repeating or dropping pictures to hold a constant
        // rate, so the output has exactly one picture per decoded frame, packed one after another.
        const std::string decoded =
            run("ffmpeg -v error -i '" + path.string() + "' -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -");
        const Bytes tool(decoded.begin(), decoded.end());
        const std::size_t frameSize = isH264 ? 160u * 96u * 3u : 64u * 48u * 3u;
        // This has to be an ASSERT: the iterator arithmetic below relies on the size. For H.264 it
        // is 46080 x 20 = 921600 bytes, for JPEG 9216 x 4 = 36864.
        ASSERT_EQ(tool.size(), frameSize * c.samples.size());
        utility::VideoPlayer player;
        player.init(path.string());
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < c.samples.size(); ++i) {
                const auto frame = player.next();
                ASSERT_TRUE(frame) << pass << " " << i;
                // The four-iterator form of std::equal also compares the lengths, so a picture of
                // the wrong size fails instead of being read past its end.
                EXPECT_TRUE(std::equal(frame->begin(), frame->end(), tool.begin() + static_cast<long>(i * frameSize),
                                       tool.begin() + static_cast<long>((i + 1) * frameSize)))
                    << pass << " " << i;
            }
            // The end must come exactly after the last sample, including pictures the decoder held
            // back for reordering. The restart then has to clear that end state, or the second
            // pass gets nothing.
            EXPECT_FALSE(player.next());
            player.restart();
        }
    }
}

TEST(VideoFiles, AccessUnitsBecomeSamples) {
    // One access unit: SPS, PPS and IDR slice -> one sync sample holding only the IDR slice;
    // then a non-IDR unit -> a sample without the sync mark. The parameter sets are x264's own,
    // so a decoder can open the file.
    const auto packets = test::encodeStream("libx264", 2, "bframes=0");
    ASSERT_EQ(packets.size(), 2u);
    test::TempDir dir;
    const auto path = dir / "units.mp4";
    utility::VideoRecorder recorder;
    // 26 does not divide 90000, so this rate shows how the sample duration is rounded.
    recorder.init(path.string(), 160, 96, 26, Codec::H264);
    utility::H26xNals walk(packets[0].bytes.data(), packets[0].bytes.size());
    Bytes idr;
    while (auto unit = walk.next()) {
        const Bytes unitBytes(unit->data, unit->data + unit->size);
        // Keeps the last IDR slice found. The size check below therefore relies on the encoder
        // writing the picture as a single slice.
        if (unit->type == 5) idr = unitBytes;
    }
    EXPECT_FALSE(recorder.write(Bytes{0, 0, 0, 1, 0x09, 0xF0}));  // delimiter only: nothing to store
    EXPECT_TRUE(recorder.write(packets[0].bytes));
    EXPECT_TRUE(recorder.write(packets[1].bytes));
    recorder.close();

    const auto probed = probePackets(path);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_TRUE(probed[0].key);
    EXPECT_FALSE(probed[1].key);
    // The 4 extra bytes are the slice's length prefix. Parameter sets or SEI left in the sample
    // would make it larger.
    EXPECT_EQ(probed[0].size, idr.size() + 4);
    EXPECT_EQ(probed[0].duration, 3461);  // 90000 / 26, integer division
    const auto details = run("mediainfo --Details=1 '" + path.string() + "'");
    EXPECT_EQ(boxValues(details, "Sample Duration"), std::vector<std::string>{"3461"});
}

TEST(VideoFiles, MjpegSamplesAreAllSync) {
    test::TempDir dir;
    const auto path = dir / "jpeg.mp4";
    utility::VideoRecorder recorder;
    recorder.init(path.string(), 64, 48, 10, Codec::MJPEG);
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 5; ++i) {
        std::vector<std::uint8_t> jpeg;
        cv::imencode(".jpg", noiseImage(64, 48, static_cast<unsigned>(i)), jpeg);
        sizes.push_back(jpeg.size());
        EXPECT_TRUE(recorder.write(jpeg));
    }
    recorder.close();
    const auto details = run("mediainfo --Details=1 '" + path.string() + "'");
    // Index 0 is the movie's time scale and index 1 the track's; the track's is the one that gives
    // the 90000 / 10 = 9000 ticks per sample.
    EXPECT_EQ(boxValues(details, "Time scale").at(1), "90000");
    EXPECT_EQ(boxValues(details, "Sample Count"), std::vector<std::string>{"5"});
    EXPECT_EQ(boxValues(details, "Sample Duration"), std::vector<std::string>{"9000"});
    EXPECT_EQ(boxValues(details, "objectTypeIndication"), std::vector<std::string>{"108"});  // 0x6C, JPEG
    const auto probed = probePackets(path);
    ASSERT_EQ(probed.size(), 5u);
    for (std::size_t i = 0; i < probed.size(); ++i) {
        EXPECT_TRUE(probed[i].key);
        // A JPEG goes in as it is, without a length prefix, so the stored size equals the encoded
        // size.
        EXPECT_EQ(probed[i].size, sizes[i]);
    }
    utility::VideoPlayer player;
    player.init(path.string());
    int frames = 0;
    while (player.next()) ++frames;
    EXPECT_EQ(frames, 5);
}

TEST(VideoFiles, Ffv1RoundTripsBgrExactly) {
    test::TempDir dir;
    for (const std::string extension : {".avi", ".mkv"}) {
        SCOPED_TRACE(extension);
        const auto path = dir / ("raw" + extension);
        std::vector<cv::Mat> images;
        utility::VideoRecorder recorder;
        recorder.init(path.string(), 40, 30, 15, Codec::RAW);
        for (int i = 0; i < 4; ++i) {
            images.push_back(noiseImage(40, 30, static_cast<unsigned>(i)));
            // Even frames are written tightly packed and odd ones with a row stride of 128 bytes,
            // so both input forms end up in the same file.
            if (i % 2 == 0) {
                EXPECT_TRUE(recorder.write(packed(images.back())));
            } else {
                // Rows with 8 bytes of padding: the padding is skipped.
                cv::Mat padded(30, 40 * 3 + 8, CV_8UC1, cv::Scalar(0xEE));
                for (int y = 0; y < 30; ++y) std::memcpy(padded.ptr(y), images.back().ptr(y), 40 * 3);
                EXPECT_TRUE(recorder.write(Bytes(padded.data, padded.data + padded.total()), 40 * 3 + 8));
            }
        }
        // A frame that does not hold the frame size is refused, not read past its end: a
        // smaller picture, a 16-bit grey picture of the same size, a stride shorter than a row.
        EXPECT_FALSE(recorder.write(Bytes(20 * 30 * 3)));
        EXPECT_FALSE(recorder.write(Bytes(40 * 30 * 2)));
        // The byte count is right here; the stride of 40 is what fails, since a row of 40 BGR
        // pixels takes 120 bytes.
        EXPECT_FALSE(recorder.write(Bytes(40 * 30 * 3), 40));
        recorder.close();

        utility::VideoPlayer player;
        player.init(path.string());
        // With no size requested, the player reports 0 x 0 until the first picture is decoded, and
        // the real size after that.
        EXPECT_EQ(player.size(), std::make_tuple(0u, 0u));
        for (const auto& image : images) {
            const auto frame = player.next();
            ASSERT_TRUE(frame);
            EXPECT_EQ(*frame, packed(image));
        }
        // Only the four accepted frames come back, so the refused writes added no picture.
        EXPECT_FALSE(player.next());
        EXPECT_EQ(player.size(), std::make_tuple(40u, 30u));
        player.restart();
        const auto again = player.next();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, packed(images[0]));
    }
}

TEST(VideoFiles, PlayerSizes) {
    test::TempDir dir;
    const auto path = dir / "raw.avi";
    {
        utility::VideoRecorder recorder;
        recorder.init(path.string(), 40, 30, 15, Codec::RAW);
        recorder.write(packed(noiseImage(40, 30, 1)));
    }
    utility::VideoPlayer half;
    // The size is requested before init, and the player scales its output to it: 20 x 16 x 3 = 960
    // bytes from a 40 x 30 source.
    half.setSize(20, 16);
    half.init(path.string());
    const auto small = half.next();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), 20u * 16u * 3u);
    EXPECT_EQ(half.size(), std::make_tuple(20u, 16u));

    utility::VideoPlayer partial;
    // A size with one zero side is not taken as half a request: the player falls back to the
    // picture's own 40 x 30 and does not scale the width to 640.
    partial.setSize(640, 0);
    partial.init(path.string());
    const auto own = partial.next();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->size(), 40u * 30u * 3u);
    EXPECT_EQ(partial.size(), std::make_tuple(40u, 30u));
}

TEST(VideoFiles, Refusals) {
    test::TempDir dir;
    // Turns a call into its error text so that each refusal fits on one line. Only runtime_error
    // is caught; another exception type escapes and fails the test.
    const auto message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    utility::VideoRecorder recorder;
    EXPECT_EQ(message([&] { recorder.write(Bytes{1}); }), "VideoRecorder not initialized");
    EXPECT_EQ(message([&] { recorder.init("", 10, 10, 30, Codec::H264); }), "VideoRecorder file path is empty");
    // A refused init leaves the recorder uninitialized. Otherwise the following calls would report
    // "already initialized" in place of their own message.
    EXPECT_EQ(message([&] { recorder.init((dir / "a.mp4").string(), 0, 10, 30, Codec::H264); }),
              "VideoRecorder width or height is invalid");
    EXPECT_EQ(message([&] { recorder.init((dir / "a.mp4").string(), 10, 10, 0, Codec::H264); }),
              "VideoRecorder fps is invalid");
    // The extension test is case-sensitive: .MP4 is refused although .mp4 is accepted.
    EXPECT_EQ(message([&] { recorder.init((dir / "a.MP4").string(), 10, 10, 30, Codec::H264); }),
              "Encoded video can only be recorded in .mp4 format");
    EXPECT_EQ(message([&] { recorder.init((dir / "a.mp4").string(), 10, 10, 30, Codec::RAW); }),
              "Raw video can only be recorded in .avi or .mkv format");
    EXPECT_EQ(message([&] { recorder.init((dir / "missing" / "a.mp4").string(), 10, 10, 30, Codec::MJPEG); }),
              "Failed to create MP4 file");
    recorder.init((dir / "a.mp4").string(), 10, 10, 30, Codec::MJPEG);
    EXPECT_EQ(message([&] { recorder.init((dir / "b.mp4").string(), 10, 10, 30, Codec::MJPEG); }),
              "VideoRecorder already initialized");
    recorder.close();
    // Closing twice is allowed, so the second call must not throw.
    recorder.close();

    utility::VideoPlayer player;
    EXPECT_EQ(message([&] { player.next(); }), "VideoPlayer not initialized");
    EXPECT_EQ(message([&] { player.size(); }), "VideoPlayer not initialized");
    EXPECT_EQ(message([&] { player.init(""); }), "VideoPlayer file path is empty");
    // A directory exists on disk but is not a file to play, so it gets the same message as a
    // missing path.
    EXPECT_EQ(message([&] { player.init(dir.path.string()); }), "VideoPlayer file does not exist: " + dir.path.string());
    test::writeFile(dir / "junk.avi", test::toBytes("not a video"));
    EXPECT_EQ(message([&] { player.init((dir / "junk.avi").string()); }),
              "Failed to open video with FFMPEG: " + (dir / "junk.avi").string());
    EXPECT_EQ(message([&] { utility::getVideoSize((dir / "junk.avi").string()); }), "Failed to open video file");
}
