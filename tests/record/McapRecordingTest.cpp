// Message recordings: what ByteRecorder writes, what BytePlayer gives back, and how the reader
// treats damaged, truncated and foreign files.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.pb.h>
#include <zstd.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "IMUData.pb.h"
#include "common.pb.h"
#include "record/McapSchema.hpp"
#include "record/RecordingSamples.hpp"
#include "record/mcap/McapReader.hpp"
#include "record/mcap/McapWriter.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempFiles.hpp"

using namespace tavk;
using tavk::test::Bytes;
using tavk::test::frameBytes;
using tavk::test::recordFrames;
using Level = RecordConfig::CompressionLevel;

namespace {

// Both fields can be filled at once: the numbers are those read before the error stopped the loop.
struct Read {
    std::vector<std::int64_t> sequenceNumbers;
    std::string error;
};

// Every message our reader returns, or the error that stopped it.
Read readAll(const std::filesystem::path& path) {
    Read out;
    mcap::McapReader reader;
    const auto status = reader.open(path.string());
    // A file that cannot be opened yields the status message and no numbers, while later failures
    // arrive as exceptions.
    if (!status.ok()) {
        out.error = status.message;
        return out;
    }
    // Creating the view and stepping the iterator are both inside the try, because a damaged chunk
    // may show up only when the loop reaches it. Exceptions other than runtime_error go through to
    // the test.
    try {
        const auto view = reader.readMessages();
        for (auto it = view.begin(); it != view.end(); ++it) {
            proto::img_frame::ImgFrame frame;
            if (!frame.ParseFromArray(it->message.data, static_cast<int>(it->message.dataSize))) {
                throw std::runtime_error("unparsable message");
            }
            out.sequenceNumbers.push_back(frame.sequencenum());
        }
    } catch (const std::runtime_error& error) {
        out.error = error.what();
    }
    return out;
}

// firstN(3) is {0, 1, 2}. Comparing a result with firstN of its own size checks that it is a
// prefix without gaps, however long it is.
std::vector<std::int64_t> firstN(std::size_t n) {
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int64_t>(i);
    return v;
}

// Starts with the highest byte and shifts it up, so the byte at `at` ends lowest: 05 followed by
// seven zeros gives 5. The caller must leave 8 bytes from `at` on.
std::uint64_t le64(const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// Offsets of the records of a file (after the leading magic), found by walking the lengths.
std::vector<std::pair<std::size_t, std::uint8_t>> recordOffsets(const Bytes& file) {
    std::vector<std::pair<std::size_t, std::uint8_t>> records;
    std::size_t at = 8;
    // A record is an opcode byte, an 8-byte length and the content, hence the 9. The last 8 bytes
    // are the closing magic and no record, so the walk stops before them. The file must be a
    // finished one.
    while (at + 9 <= file.size() - 8) {
        records.emplace_back(at, file[at]);
        // The header at 8 holds two 4-byte string lengths, "protobuf" (8) and a library name of
        // 12, 28 bytes in all, so the next record starts at 8 + 9 + 28 = 45.
        at += 9 + le64(file, at + 1);
    }
    return records;
}

}  // namespace

TEST(McapRecording, FileContentAndPlayback) {
    test::TempDir dir;
    const auto path = dir / "frames.mcap";
    recordFrames(path, 5);

    mcap::McapReader reader;
    ASSERT_TRUE(reader.open(path.string()).ok());
    EXPECT_EQ(reader.header().profile, "protobuf");
    EXPECT_EQ(reader.header().library, "tarvik3.12.1");
    EXPECT_EQ(std::string(utility::RECORDING_LIBRARY).size(), 12u);
    ASSERT_TRUE(reader.hasSummary());
    ASSERT_EQ(reader.schemas().size(), 1u);
    ASSERT_EQ(reader.channels().size(), 1u);
    // begin() may be dereferenced here only because the assertions above require exactly one
    // schema and one channel.
    const auto& schema = *reader.schemas().begin()->second;
    EXPECT_EQ(schema.name, "tavk.proto.img_frame.ImgFrame");
    EXPECT_EQ(schema.encoding, "protobuf");
    const auto& channel = *reader.channels().begin()->second;
    EXPECT_EQ(channel.topic, "img_frame");
    EXPECT_EQ(channel.messageEncoding, "protobuf");
    EXPECT_EQ(channel.schemaId, schema.id);
    EXPECT_TRUE(channel.metadata.empty());
    ASSERT_TRUE(reader.statistics());
    EXPECT_EQ(reader.statistics()->messageCount, 5u);
    EXPECT_EQ(reader.chunkIndexes().front().compression, "lz4");

    std::uint32_t expected = 0;
    const auto view = reader.readMessages();
    for (auto it = view.begin(); it != view.end(); ++it, ++expected) {
        EXPECT_EQ(it->message.sequence, expected);
        EXPECT_EQ(it->message.logTime, it->message.publishTime);
        // Log times come in steps of 100, so the last two digits are zero.
        EXPECT_EQ(it->message.logTime % 100, 0u);
        EXPECT_EQ(Bytes(it->message.data, it->message.data + it->message.dataSize), frameBytes(expected));
    }
    EXPECT_EQ(expected, 5u);

    utility::BytePlayer player;
    EXPECT_EQ(player.init(path.string()), "tavk.proto.img_frame.ImgFrame");
    // The end of the file is a lasting state: next returns empty a second time too, and only
    // restart brings the first frame back. The second round shows that a restarted player gives
    // the same frames.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 5; ++i) {
            const auto frame = player.next<proto::img_frame::ImgFrame>();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->sequencenum(), i);
        }
        EXPECT_FALSE(player.next<proto::img_frame::ImgFrame>());
        EXPECT_FALSE(player.next<proto::img_frame::ImgFrame>());
        player.restart();
    }
    // A player that already has a file open refuses another init, even for the same path.
    EXPECT_THROW(player.init(path.string()), std::runtime_error);
    EXPECT_EQ(utility::BytePlayer::getVideoSize(path.string()), std::make_tuple(640u, 400u));
}

// The sequence counter belongs to the recorder and not to the file: a.mcap takes 0 and 1, so the
// first message of b.mcap is 2.
TEST(McapRecording, SequenceContinuesAcrossFilesOfOneRecorder) {
    test::TempDir dir;
    utility::ByteRecorder recorder;
    recorder.init<proto::img_frame::ImgFrame>((dir / "a.mcap").string(), Level::FAST, "video");
    recorder.write(frameBytes(0));
    recorder.write(frameBytes(1));
    // A recorder that is still open refuses init. The recording in progress survives the refusal,
    // as the close that follows must succeed.
    EXPECT_THROW(recorder.init<proto::img_frame::ImgFrame>((dir / "b.mcap").string(), Level::FAST, "video"),
                 std::runtime_error);
    recorder.close();
    recorder.init<proto::img_frame::ImgFrame>((dir / "b.mcap").string(), Level::FAST, "video");
    recorder.write(frameBytes(2));
    recorder.close();
    mcap::McapReader reader;
    ASSERT_TRUE(reader.open((dir / "b.mcap").string()).ok());
    const auto view = reader.readMessages();
    // Checked before begin() is dereferenced, since a view without messages has begin equal to
    // end.
    ASSERT_NE(view.begin(), view.end());
    EXPECT_EQ(view.begin()->message.sequence, 2u);
}

TEST(McapRecording, CompressionLevelsOnlyChangeTheLevel) {
    // NONE does not switch compression off: it gives the same lz4 options as DEFAULT, and so does
    // the value 9, for which the enum has no name here.
    const auto base = utility::recordingWriterOptions(Level::NONE);
    EXPECT_EQ(base.compression, mcap::Compression::Lz4);
    EXPECT_EQ(base.library, "tarvik3.12.1");
    EXPECT_EQ(base.profile, "protobuf");
    EXPECT_EQ(base.chunkSize, 786432u);
    EXPECT_EQ(utility::recordingWriterOptions(Level::DEFAULT), base);
    EXPECT_EQ(utility::recordingWriterOptions(static_cast<Level>(9)), base);
    for (const auto level : {Level::FASTEST, Level::FAST, Level::SLOW, Level::SLOWEST}) {
        auto options = utility::recordingWriterOptions(level);
        EXPECT_NE(options.compressionLevel, base.compressionLevel);
        // With the level set back to the base value the whole options must compare equal, so a
        // difference in any other compared option fails the test.
        options.compressionLevel = base.compressionLevel;
        EXPECT_EQ(options, base);
    }
    // Each level writes a file that reads back.
    test::TempDir dir;
    for (const auto level : {Level::NONE, Level::FASTEST, Level::FAST, Level::DEFAULT, Level::SLOW, Level::SLOWEST}) {
        const auto path = dir / ("level" + std::to_string(static_cast<int>(level)) + ".mcap");
        // 40 frames of 30000 bytes are about 1.2 MB, more than one chunk of 786432, so each level
        // has to close a chunk in mid-recording as well.
        recordFrames(path, 40, 30000, level);
        EXPECT_EQ(readAll(path).sequenceNumbers, firstN(40));
    }
}

TEST(McapRecording, SchemaListsImportsBeforeTheirImporters) {
    google::protobuf::FileDescriptorSet set;
    // A reader that builds the files in the order of the set can resolve an import only when the
    // imported file comes first, so common.proto has to precede ImgFrame.proto.
    ASSERT_TRUE(set.ParseFromString(utility::fdSet(proto::img_frame::ImgFrame::descriptor())));
    ASSERT_EQ(set.file_size(), 2);
    EXPECT_EQ(set.file(0).name(), "common.proto");
    EXPECT_EQ(set.file(1).name(), "ImgFrame.proto");

    const auto schema = utility::createSchema(proto::common::Timestamp::descriptor());
    EXPECT_EQ(schema.name, "tavk.proto.common.Timestamp");
    EXPECT_EQ(schema.encoding, "protobuf");
    // Parsing clears the set first, so the size of 1 below counts this schema alone: Timestamp's
    // file needs no other.
    ASSERT_TRUE(set.ParseFromArray(schema.data.data(), static_cast<int>(schema.data.size())));
    ASSERT_EQ(set.file_size(), 1);
    EXPECT_EQ(set.file(0).name(), "common.proto");
}

TEST(McapRecording, PlayerRefusals) {
    test::TempDir dir;
    // The same player goes through the refusals below, so they also show that a failed init does
    // not leave it open; a later init would then fail with a different message.
    utility::BytePlayer player;
    EXPECT_THROW(player.next<proto::img_frame::ImgFrame>(), std::runtime_error);
    EXPECT_THROW(player.restart(), std::runtime_error);
    try {
        // The path exists but is a directory, and the player reports it in the same words as a
        // missing file.
        player.init(dir.path.string());
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "BytePlayer file does not exist: " + dir.path.string());
    }
    EXPECT_THROW(player.init(""), std::runtime_error);

    // A finished recording without messages.
    {
        utility::ByteRecorder recorder;
        recorder.init<proto::img_frame::ImgFrame>((dir / "empty.mcap").string(), Level::DEFAULT, "img_frame");
        recorder.close();
    }
    try {
        player.init((dir / "empty.mcap").string());
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No messages in file");
    }
    // Without messages getVideoSize returns no value, whereas init throws for the same file.
    EXPECT_EQ(utility::BytePlayer::getVideoSize((dir / "empty.mcap").string()), std::nullopt);

    // A first frame without fb gives 0 x 0.
    {
        utility::ByteRecorder recorder;
        recorder.init<proto::img_frame::ImgFrame>((dir / "nofb.mcap").string(), Level::DEFAULT, "img_frame");
        // 0x18 is the protobuf tag of field 3 with wire type 0 (3 * 8 + 0 = 24), and 0x07 is its
        // value.
        recorder.write({0x18, 0x07});  // sequenceNum 7 only
        recorder.close();
    }
    EXPECT_EQ(utility::BytePlayer::getVideoSize((dir / "nofb.mcap").string()), std::make_tuple(0u, 0u));

    // Bytes that are not the named type keep failing at the same position.
    {
        utility::ByteRecorder recorder;
        recorder.init<proto::imu_data::IMUData>((dir / "bad.mcap").string(), Level::DEFAULT, "imu");
        // Every byte has its top bit set, which in a protobuf varint means that more follows, so
        // the first tag never ends and parsing fails. init still succeeds below, as it returns the
        // schema's name without needing the message to parse.
        recorder.write({0xFF, 0xFF, 0xFF});
        recorder.close();
    }
    utility::BytePlayer bad;
    EXPECT_EQ(bad.init((dir / "bad.mcap").string()), "tavk.proto.imu_data.IMUData");
    // The second round shows that a failed parse does not move the player on: past the only
    // message next would return empty and FAIL would be reached.
    for (int i = 0; i < 2; ++i) {
        try {
            bad.next<proto::imu_data::IMUData>();
            FAIL();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Failed to parse protobuf message");
        }
    }

    // A channel in json is refused by next and by getVideoSize.
    {
        mcap::McapWriter writer;
        ASSERT_TRUE(writer.open((dir / "json.mcap").string(), mcap::McapWriterOptions("")).ok());
        mcap::Schema schema("tavk.proto.img_frame.ImgFrame", "jsonschema", "{}");
        // The order matters: the channel is built from schema.id and the message from channel.id,
        // so each id is read only after the add call for it.
        writer.addSchema(schema);
        mcap::Channel channel("img_frame", "json", schema.id);
        writer.addChannel(channel);
        const std::string text = "{}";
        mcap::Message message;
        message.channelId = channel.id;
        // The message only points at text, which therefore has to live until write has returned.
        message.data = reinterpret_cast<const std::uint8_t*>(text.data());
        message.dataSize = text.size();
        ASSERT_TRUE(writer.write(message).ok());
        ASSERT_TRUE(writer.close().ok());
    }
    utility::BytePlayer json;
    // init is outside the try because it accepts the json channel; the refusal comes with the
    // first next.
    json.init((dir / "json.mcap").string());
    try {
        json.next<proto::img_frame::ImgFrame>();
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unsupported message encoding: json");
    }
    EXPECT_THROW(utility::BytePlayer::getVideoSize((dir / "json.mcap").string()), std::runtime_error);
}

// A recorder killed before close leaves no summary and loses its open chunk; every complete
// chunk is still read. Truncating a finished file anywhere gives a prefix of its messages.
TEST(McapRecording, TruncatedFilesGiveTheirCompleteChunks) {
    test::TempDir dir;
    const auto path = dir / "big.mcap";
    recordFrames(path, 60, 100000);  // about 8 messages per chunk
    const Bytes file = test::readFile(path);
    const auto records = recordOffsets(file);
    std::vector<std::size_t> cuts;
    // Cut inside the header: not a recording yet, a clear error.
    test::writeFile(dir / "cut.mcap", Bytes(file.begin(), file.begin() + 13));
    // 13 bytes are the 8 of the magic and 5 of the 9 that start the header record, so not even its
    // length is complete.
    EXPECT_FALSE(readAll(dir / "cut.mcap").error.empty());
    for (const auto& [offset, opcode] : records) {
        // The header is skipped because a cut at its start or in its prefix leaves no readable
        // header, the error case above. From the next record on, each cut must read without an
        // error.
        if (opcode == 0x01) continue;
        cuts.push_back(offset);
        cuts.push_back(offset + 5);                                              // inside the record prefix
        if (opcode == 0x06) cuts.push_back(offset + 9 + le64(file, offset + 1) / 2);  // mid-chunk
    }
    // One byte short, the file lacks only the end of its closing magic, so all 60 messages must
    // still come back. This is the largest cut and so decides the final lastCount.
    cuts.push_back(file.size() - 1);
    // The loop expects a longer cut to give at least as many messages as a shorter one, which
    // makes sense only in ascending order.
    std::sort(cuts.begin(), cuts.end());
    std::size_t lastCount = 0;
    int chunksSeen = 0;
    for (const auto cut : cuts) {
        const auto cutPath = dir / "cut.mcap";
        test::writeFile(cutPath, Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
        const auto read = readAll(cutPath);
        ASSERT_TRUE(read.error.empty()) << "cut at " << cut << ": " << read.error;
        ASSERT_EQ(read.sequenceNumbers, firstN(read.sequenceNumbers.size())) << "cut at " << cut;
        ASSERT_GE(read.sequenceNumbers.size(), lastCount);
        lastCount = read.sequenceNumbers.size();
    }
    for (const auto& record : records) chunksSeen += record.second == 0x06;
    // 60 messages of 100000 bytes are about 6 MB, or 7.6 times the chunk size of 786432, so more
    // than 5 chunks are certain to be there to cut.
    EXPECT_GT(chunksSeen, 5);
    EXPECT_EQ(lastCount, 60u);

    utility::BytePlayer player;
    // The cut falls before the fourth record. The three left, header included, must give init a
    // schema and a first message, as it throws for a file without messages.
    test::writeFile(dir / "cut.mcap", Bytes(file.begin(), file.begin() + static_cast<long>(records[3].first)));
    EXPECT_EQ(player.init((dir / "cut.mcap").string()), "tavk.proto.img_frame.ImgFrame");
}

TEST(McapRecording, DamagedFilesGiveAClearError) {
    test::TempDir dir;
    const auto path = dir / "frames.mcap";
    recordFrames(path, 30, 100000);
    const Bytes file = test::readFile(path);
    const auto records = recordOffsets(file);
    // 0 can stand for "not found yet" because records start at offset 8. The loop keeps the first
    // chunk, and the damages below compute their positions from it.
    std::size_t chunk = 0;
    for (const auto& [offset, opcode] : records)
        if (opcode == 0x06 && chunk == 0) chunk = offset;
    ASSERT_NE(chunk, 0u);

    // The edits count from the chunk's opcode: + 9 skips opcode and length, and + 24 then passes
    // start, end and size to reach the crc. + 32 adds the crc and the string's length and hits the
    // first letter of the compression name. + 16 + 7 is the top byte of the uncompressed size,
    // where 0x40 declares 2^62 bytes. expected is a part of the error text.
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
        const char* expected;
    };
    // Chunk body: start 8, end 8, uncompressed size 8, crc 4, compression string, records.
    const std::vector<Damage> damages{
        {"flipped chunk crc", [&](Bytes& b) { b[chunk + 9 + 24] ^= 0x01; }, "CRC"},
        {"flipped compressed byte", [&](Bytes& b) { b[chunk + 9 + 60] ^= 0x40; }, ""},
        {"huge chunk length", [&](Bytes& b) { b[chunk + 8] = 0x7F; }, "past"},
        {"huge uncompressed size", [&](Bytes& b) { b[chunk + 9 + 16 + 7] = 0x40; }, "more than it can hold"},
        {"unknown compression", [&](Bytes& b) { b[chunk + 9 + 32] = 'x'; }, "unsupported chunk compression"},
        {"flipped summary byte", [&](Bytes& b) { b[b.size() - 60] ^= 0x10; }, "summary CRC"},
    };
    for (const auto& damage : damages) {
        // Each damage works on a fresh copy, so one edit cannot hide or cause the error of the
        // next.
        Bytes copy = file;
        damage.apply(copy);
        test::writeFile(dir / "damaged.mcap", copy);
        const auto read = readAll(dir / "damaged.mcap");
        EXPECT_FALSE(read.error.empty()) << damage.what;
        EXPECT_NE(read.error.find(damage.expected), std::string::npos) << damage.what << ": " << read.error;
        // Whatever came before the damage is intact.
        EXPECT_EQ(read.sequenceNumbers, firstN(read.sequenceNumbers.size())) << damage.what;
    }

    // Not an mcap file at all, or too short to be one.
    test::writeFile(dir / "text.mcap", test::toBytes("just some text, not a recording"));
    EXPECT_NE(readAll(dir / "text.mcap").error.find("magic"), std::string::npos);
    test::writeFile(dir / "short.mcap", Bytes(file.begin(), file.begin() + 5));
    // Five bytes are fewer than the 8 of the leading magic.
    EXPECT_FALSE(readAll(dir / "short.mcap").error.empty());
}

namespace {

// Low byte first, as MCAP stores its integers: value 5 in 4 bytes gives 05 00 00 00. bytes must
// not exceed 8, the width of value.
void appendChunkFieldLE(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A file with no summary: the header record and one zstd chunk holding `records` that declares
// `declared` bytes uncompressed (CRC 0, so unchecked).
Bytes mcapWithZstdChunk(const Bytes& records, std::uint64_t declared) {
    Bytes out{0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
    out.push_back(0x01);
    // The content is two 4-byte string lengths and the 5 letters of "probe", 13 bytes in all.
    appendChunkFieldLE(out, 4 + 4 + 5, 8);
    appendChunkFieldLE(out, 0, 4);  // profile ""
    appendChunkFieldLE(out, 5, 4);
    for (const char c : std::string("probe")) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0x06);
    // Start, end and uncompressed size take 8 bytes each, the crc 4, the compression name 4 + 4
    // and the records' length 8: 44 bytes before the records. With 4 bytes of records the length
    // is 48, the 0x30 in the literal bytes of the test below.
    appendChunkFieldLE(out, 8 + 8 + 8 + 4 + 4 + 4 + 8 + records.size(), 8);
    appendChunkFieldLE(out, 0, 8);
    appendChunkFieldLE(out, 0, 8);
    // Written as given and never compared with the records, which is how the tests get a chunk
    // that declares a wrong size.
    appendChunkFieldLE(out, declared, 8);
    appendChunkFieldLE(out, 0, 4);
    appendChunkFieldLE(out, 4, 4);
    for (const char c : std::string("zstd")) out.push_back(static_cast<std::uint8_t>(c));
    appendChunkFieldLE(out, records.size(), 8);
    out.insert(out.end(), records.begin(), records.end());
    // Nothing follows the chunk, neither footer nor closing magic, so a reader has to find it by
    // going through the file from the front.
    return out;
}

enum class ZstdFrameEnd { Complete, CutShort };

// A zstd frame of `data`, stating `pledged` as its content size (0: no content size), either
// complete or stopped after its blocks, before the frame's end.
Bytes zstdFrame(const Bytes& data, std::uint64_t pledged, ZstdFrameEnd end) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    // The flag has to be turned off explicitly: given all input with ZSTD_e_end in one call, zstd
    // knows the size and would write it into the frame header.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, pledged != 0 ? 1 : 0);
    // zstd compares the pledge with the real input when the frame ends, so a pledge larger than
    // data works only together with CutShort.
    if (pledged != 0) ZSTD_CCtx_setPledgedSrcSize(context.get(), pledged);
    // Room for the worst case plus some spare, so that one call can write everything. A result of
    // 0 below confirms that nothing is left to flush.
    Bytes out(ZSTD_compressBound(data.size()) + 64);
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    const auto directive = end == ZstdFrameEnd::Complete ? ZSTD_e_end : ZSTD_e_flush;
    const std::size_t left = ZSTD_compressStream2(context.get(), &o, &in, directive);
    EXPECT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
    EXPECT_EQ(left, 0u);
    out.resize(o.pos);
    return out;
}

}  // namespace

// Reads `dir`/chunk<i>.mcap for i below `count`: the growth of the peak resident size in KiB
// (reset through clear_refs first), then each read's error, a line each.
TARVIK_TEST_SCENARIO(McapReadChunksMeasuringPeak) {
    const std::filesystem::path dir = params.at("dir").get<std::string>();
    // VmHWM is the peak resident size that Linux reports in KiB. substr(6) drops the label, and
    // stol skips the blanks and stops at the unit. -1 means that the line was not found.
    const auto peakKiB = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1L;
    };
    // Writing 5 sets the peak back to the current resident size. The temporary stream is destroyed
    // at the end of the condition, which flushes the write before the starting value is taken.
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) return "no clear_refs";
    const long before = peakKiB();
    std::string errors;
    for (std::size_t i = 0; i < params.at("count").get<std::size_t>(); ++i)
        errors += readAll(dir / ("chunk" + std::to_string(i) + ".mcap")).error + "\n";
    // The peak is read after the last file, so the growth covers the most expensive of the reads.
    return std::to_string(peakKiB() - before) + "\n" + errors;
}

// Writes `messages` incompressible frames' metadata into `path` with files limited to 64 KiB,
// closing at the end when `closeAtEnd`: "stored", or the error raised.
TARVIK_TEST_SCENARIO(McapRecordUnderAFileSizeLimit) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is 65536 bytes and holds for the whole process, hence a scenario of its own. A
    // write beyond it raises SIGXFSZ, which would end the process; with the signal ignored the
    // write fails with an error instead.
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    utility::ByteRecorder child;
    child.init<proto::img_frame::ImgFrame>(params.at("path").get<std::string>(), Level::DEFAULT, "img_frame");
    // A fixed seed, so that each run records the same bytes.
    std::mt19937 random(3);
    proto::img_frame::ImgFrame noisy;  // incompressible, so the file really grows
    std::string pixels(50000, '\0');
    for (auto& c : pixels) c = static_cast<char>(random());
    noisy.set_data(pixels);
    const std::string serialized = noisy.SerializeAsString();
    const Bytes bytes(serialized.begin(), serialized.end());
    try {
        for (int i = 0; i < params.at("messages").get<int>(); ++i) child.write(bytes);
        if (params.at("closeAtEnd").get<bool>()) child.close();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "stored";
}

// A zstd chunk costs the memory of what it really holds, whatever its record or its frame
// claims; each lie is reported.
TEST(McapRecording, ZstdChunksCostWhatTheyHoldNotWhatTheyDeclare) {
    // 87 bytes: a chunk of 4 bytes (a frame's magic, nothing else) that declares 1 GiB.
    const Bytes reproducer{
        0x89, 0x4d, 0x43, 0x41, 0x50, 0x30, 0x0d, 0x0a, 0x01, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x70, 0x72, 0x6f, 0x62, 0x65, 0x06, 0x30, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x7a,
        0x73, 0x74, 0x64, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0xb5, 0x2f, 0xfd};
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    // Ties the builder to the literal bytes, so that the other cases can be built with it. 1 GiB,
    // little-endian, is 00 00 00 40 and four more zeros.
    ASSERT_EQ(mcapWithZstdChunk({0x28, 0xb5, 0x2f, 0xfd}, GiB), reproducer);

    std::mt19937 random(5);
    Bytes noise(100000);  // incompressible: the frames are longer than 1 GiB / 32768
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    const auto plain = zstdFrame(noise, 0, ZstdFrameEnd::Complete);
    // The reader refuses a chunk that declares more than 32768 times its stored bytes. For 1 GiB
    // that takes at least 32768 bytes, so shorter frames would be stopped by that check and never
    // reach the ones meant here.
    ASSERT_GT(plain.size(), GiB / 32768);
    struct Case {
        const char* what;
        Bytes file;
        const char* expected;
    };
    // The second case is one byte over the ratio limit, 32768001 for 1000 stored bytes. The 40000
    // bytes of the last case allow about 1.3 GB, so the 1 GiB passes and zstd itself must refuse
    // the data. Holding 100000 bytes with 99999 declared is a mismatch, while with 1000 declared
    // it is reported as holding more.
    const std::vector<Case> cases{
        {"the reproducer", reproducer, "chunk declares 1073741824 bytes, more than it can hold"},
        {"declared beyond zstd's densest ratio", mcapWithZstdChunk(Bytes(1000, 0), 1000 * 32768 + 1),
         "more than it can hold"},
        {"frame states its size, chunk 1 GiB", mcapWithZstdChunk(zstdFrame(noise, noise.size(), ZstdFrameEnd::Complete), GiB),
         "zstd chunk does not match its declared size"},
        {"frame states 1 GiB, chunk agrees, frame cut short",
         mcapWithZstdChunk(zstdFrame(noise, GiB, ZstdFrameEnd::CutShort), GiB), "zstd chunk ends inside a frame"},
        {"no stated size, chunk 1 GiB", mcapWithZstdChunk(plain, GiB), "zstd chunk does not match its declared size"},
        {"no stated size, one byte more than declared", mcapWithZstdChunk(plain, noise.size() - 1),
         "zstd chunk does not match its declared size"},
        {"no stated size, far more than declared", mcapWithZstdChunk(plain, 1000),
         "zstd chunk holds more than its declared size"},
        {"not a frame", mcapWithZstdChunk(Bytes(40000, 0x11), GiB), "corrupt zstd chunk"},
    };

    // Read in a process of their own, so its peak resident size starts from its own.
    test::TempDir dir;
    // The index in the file name is the place in cases; the scenario reads in the same order, so
    // its lines can be matched to the cases below.
    for (std::size_t i = 0; i < cases.size(); ++i)
        test::writeFile(dir / ("chunk" + std::to_string(i) + ".mcap"), cases[i].file);
    const auto report = testsupport::runScenario("McapReadChunksMeasuringPeak", {},
                                                 {{"dir", dir.path.string()}, {"count", cases.size()}});
    ASSERT_TRUE(report);
    std::istringstream lines(*report);
    std::string line;
    std::getline(lines, line);
    ASSERT_NE(line, "no clear_refs");
    // The first line is the growth of the peak. 65536 KiB are 64 MiB, a sixteenth of the declared
    // 1 GiB, so allocating and touching the declared size would show here.
    EXPECT_LT(std::stol(line), 64 * 1024) << "peak resident growth in KiB";
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(lines, line)) << c.what;
        EXPECT_NE(line.find(c.expected), std::string::npos) << c.what << ": " << line;
        // rfind from position 0 finds the text only at the very start of the line, so this checks
        // the prefix.
        EXPECT_EQ(line.rfind("damaged mcap file ", 0), 0u) << c.what << ": " << line;
    }
}

TEST(McapRecording, FullDiskIsAnErrorNotARecording) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    utility::ByteRecorder recorder;
    try {
        // /dev/full can be opened, but every write to it fails for lack of space, and the test
        // wants init itself to report that and not a later write.
        recorder.init<proto::img_frame::ImgFrame>("/dev/full", Level::DEFAULT, "img_frame");
        FAIL() << "opening /dev/full must fail";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Failed to open file for writing: "), std::string::npos);
    }

    // A file that stops growing (a full disk, here a file size limit): the write that closes a
    // chunk fails, and so does close when the last chunk or the summary cannot be stored.
    test::TempDir dir;
    const auto limited = [&](int messages, bool closeAtEnd) {
        return testsupport::runScenario(
            "McapRecordUnderAFileSizeLimit", {},
            {{"path", (dir / "limited.mcap").string()}, {"messages", messages}, {"closeAtEnd", closeAtEnd}});
    };
    // Frames of 50000 bytes fill a chunk of 786432 after about 16, so the first chunk is stored
    // well before the 100th write, and being incompressible it exceeds the 64 KiB limit there.
    const auto whileWriting = limited(100, false);
    ASSERT_TRUE(whileWriting);
    EXPECT_EQ(whileWriting->rfind("Failed to write video frame metadata: ", 0), 0u) << *whileWriting;
    // Three frames, about 150000 bytes, stay in the open chunk, so every write succeeds and the
    // limit is met only when close stores that chunk.
    const auto whileClosing = limited(3, true);
    ASSERT_TRUE(whileClosing);
    EXPECT_EQ(whileClosing->rfind("Failed to finish recording: ", 0), 0u) << *whileClosing;
}
