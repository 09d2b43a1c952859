// Recordings against the npm mcap libraries (@mcap/core with @mcap/nodejs and @mcap/support):
// they read our files with every CRC checked, and our reader reads the files they write.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "BuildPaths.hpp"
#include "EncodedFrame.pb.h"
#include "IMUData.pb.h"
#include "PointCloudData.pb.h"
#include "record/McapSchema.hpp"
#include "record/RecordingSamples.hpp"
#include "record/mcap/McapReader.hpp"
#include "support/TempFiles.hpp"

using namespace tavk;
using tavk::test::Bytes;
using Level = RecordConfig::CompressionLevel;

namespace {

// Exit status of coreutils' timeout when the command ran out of time.
constexpr int kTimedOut = 124;

// Runs the command through the shell with stderr folded into stdout, so output holds all that the
// process printed. output is replaced, not appended to. The result is the exit status, or -1 when
// the shell did not exit normally; only a pipe that cannot be opened throws.
int run(const std::string& command, std::string& output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    output.clear();
    std::array<char, 65536> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    // The pipe is read to its end before pclose, which waits for the process; closing earlier
    // would break the pipe under a peer that is still printing.
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The peer reads a file already written, so a peer process that stalls (a starved machine) is
// stopped and asked once more; a second stall or any other failure fails the test with its output.
// Both tries together stay inside ctest's per-test limit of 120 s.
std::string peer(const std::string& args) {
    // timeout ends the peer after 45 s and kills it 5 s later if it is still there, so one try
    // takes about 50 s at most and two take about 100 s.
    const std::string command =
        std::string("timeout -k 5 45 node '") + TARVIK_TEST_PEERS + "/mcap_peer.mjs' " + args;
    std::string output;
    int code = run(command, output);
    // Only the timeout status earns a second try. run clears output first, so the error below
    // shows what the second try printed.
    if (code == kTimedOut) {
        std::fprintf(stderr, "mcap peer stalled on '%s'; asking once more\n", args.c_str());
        code = run(command, output);
    }
    if (code != 0) {
        throw std::runtime_error(command + " failed with status " + std::to_string(code) +
                                 " (npm peers installed by scripts/install-deps.sh?):\n" + output);
    }
    return output;
}

// Two lower-case digits per byte, high half first: 0x0a gives "0a". The data fields of the peer's
// report are compared with this text.
std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What went into one file, kept so that the peer's report can be checked against it.
struct Topic {
    std::string channel;
    std::string schema;
    std::vector<Bytes> messages;
};

// T decides both the schema stored in the file and the name expected back. The recorder is closed
// before returning, so the peer finds a finished file, and it is new for each call, so the
// sequence numbers start at 0.
template <class T>
Topic record(const std::filesystem::path& path, const std::string& channel, const std::vector<Bytes>& messages) {
    utility::ByteRecorder recorder;
    recorder.init<T>(path.string(), Level::DEFAULT, channel);
    for (const auto& m : messages) recorder.write(m);
    recorder.close();
    return {channel, T::descriptor()->full_name(), messages};
}

}  // namespace

TEST(McapPeer, McapCoreReadsAllFiveTopics) {
    test::TempDir dir;
    std::vector<Bytes> frames, encoded, clouds, imu;
    // The 20 odd frames at 60000 bytes make about 1.2 MB, more than the recorder's chunk size of
    // 786432, which is what spreads the video over several chunks.
    for (int i = 0; i < 40; ++i) frames.push_back(test::frameBytes(i, 1280, 800, i % 2 ? 60000 : 0));
    for (int i = 0; i < 12; ++i) {
        proto::encoded_frame::EncodedFrame e;
        e.set_data(std::string(1000 + i, static_cast<char>(i)));
        encoded.push_back(bytesOf(e.SerializeAsString()));
        proto::point_cloud_data::PointCloudData p;
        p.set_width(static_cast<std::uint32_t>(i));
        clouds.push_back(bytesOf(p.SerializeAsString()));
        proto::imu_data::IMUData u;
        u.add_packets();
        imu.push_back(bytesOf(u.SerializeAsString()));
    }
    // Building this list writes the files; all five are finished before the first peer process
    // starts.
    const std::vector<std::pair<std::filesystem::path, Topic>> files{
        {dir / "video.mcap", record<proto::img_frame::ImgFrame>(dir / "video.mcap", "video", frames)},
        {dir / "img.mcap", record<proto::img_frame::ImgFrame>(dir / "img.mcap", "img_frame", frames)},
        {dir / "enc.mcap", record<proto::encoded_frame::EncodedFrame>(dir / "enc.mcap", "encoded_frame", encoded)},
        {dir / "pc.mcap", record<proto::point_cloud_data::PointCloudData>(dir / "pc.mcap", "point_cloud", clouds)},
        {dir / "imu.mcap", record<proto::imu_data::IMUData>(dir / "imu.mcap", "imu", imu)},
    };
    std::size_t videoChunks = 0;
    for (const auto& [path, topic] : files) {
        SCOPED_TRACE(topic.channel);
        const auto out = nlohmann::json::parse(peer("read '" + path.string() + "'"));
        if (topic.channel == "video") videoChunks = out["chunkIndexes"].size();
        EXPECT_EQ(out["header"]["profile"], "protobuf");
        EXPECT_EQ(out["header"]["library"], "tarvik3.12.1");
        ASSERT_EQ(out["schemas"].size(), 1u);
        EXPECT_EQ(out["schemas"][0]["name"], topic.schema);
        EXPECT_EQ(out["schemas"][0]["encoding"], "protobuf");
        ASSERT_EQ(out["channels"].size(), 1u);
        EXPECT_EQ(out["channels"][0]["topic"], topic.channel);
        EXPECT_EQ(out["channels"][0]["messageEncoding"], "protobuf");
        EXPECT_TRUE(out["channels"][0]["metadata"].empty());
        // The peer gives the count as text, so 40 messages are compared as "40".
        EXPECT_EQ(out["statistics"]["messageCount"], std::to_string(topic.messages.size()));
        for (const auto& chunk : out["chunkIndexes"]) EXPECT_EQ(chunk["compression"], "lz4");
        EXPECT_EQ(out["summaryOffsets"].size(), 4u);
        EXPECT_TRUE(out["streamDone"].get<bool>());
        // A CRC of 0 means in MCAP that none was computed, so the match on the next line proves
        // something only when the value is not 0.
        EXPECT_NE(out["dataSectionCrc"].get<std::uint32_t>(), 0u);
        EXPECT_TRUE(out["dataSectionCrcMatches"].get<bool>());
        // The report holds the messages twice, once per way of reading, and both must give the
        // same bytes in recording order.
        for (const char* pass : {"indexed", "streamed"}) {
            ASSERT_EQ(out[pass].size(), topic.messages.size()) << pass;
            for (std::size_t i = 0; i < topic.messages.size(); ++i) {
                EXPECT_EQ(out[pass][i]["sequence"], i);
                EXPECT_EQ(out[pass][i]["logTime"], out[pass][i]["publishTime"]);
                EXPECT_EQ(out[pass][i]["data"], hex(topic.messages[i])) << pass << " " << i;
            }
        }
    }
    // The large frames span several chunks.
    EXPECT_GT(videoChunks, 1u);
}

TEST(McapPeer, OurReaderReadsMcapCoreFiles) {
    test::TempDir dir;
    const std::string schema = utility::fdSet(proto::img_frame::ImgFrame::descriptor());
    // The schema is binary, so it reaches the peer as a file and not as a command-line argument.
    test::writeFile(dir / "schema.bin", bytesOf(schema));
    for (const std::string compression : {"none", "lz4", "zstd"}) {
        SCOPED_TRACE(compression);
        const auto path = dir / (compression + ".mcap");
        peer("write '" + path.string() + "' " + compression + " 300 '" + (dir / "schema.bin").string() + "'");

        mcap::McapReader reader;
        ASSERT_TRUE(reader.open(path.string()).ok());
        EXPECT_EQ(reader.header().library, "npm-peer");
        ASSERT_TRUE(reader.hasSummary());
        // More than one chunk, so that the loop below has to cross from one chunk to the next.
        EXPECT_GT(reader.chunkIndexes().size(), 1u);
        for (const auto& chunk : reader.chunkIndexes()) EXPECT_EQ(chunk.compression, compression == "none" ? "" : compression);
        std::uint32_t i = 0;
        const auto view = reader.readMessages();
        // Message i carries log time 1000 + i and publish time 2000 + i, so the last one has 1299
        // and 2299; the different bases would expose a reader that swaps the two.
        for (auto it = view.begin(); it != view.end(); ++it, ++i) {
            EXPECT_EQ(it->message.sequence, i);
            EXPECT_EQ(it->message.logTime, 1000u + i);
            EXPECT_EQ(it->message.publishTime, 2000u + i);
            EXPECT_EQ(it->channel->topic, "img_frame");
            ASSERT_TRUE(it->schema);
            EXPECT_EQ(Bytes(it->schema->data.begin(), it->schema->data.end()), bytesOf(schema));
        }
        // The loop also ends quietly when messages are missing, so the count is checked on its
        // own.
        EXPECT_EQ(i, 300u);

        utility::BytePlayer player;
        EXPECT_EQ(player.init(path.string()), "tavk.proto.img_frame.ImgFrame");
        // Frame n is n + 1 wide and twice that high: the first is 1 x 2, the size getVideoSize
        // must report below, and the last is 300 x 600.
        for (std::uint32_t n = 0; n < 300; ++n) {
            const auto frame = player.next<proto::img_frame::ImgFrame>();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->fb().width(), n + 1);
            EXPECT_EQ(frame->fb().height(), 2 * (n + 1));
        }
        EXPECT_FALSE(player.next<proto::img_frame::ImgFrame>());
        EXPECT_EQ(utility::BytePlayer::getVideoSize(path.string()), std::make_tuple(1u, 2u));
    }
}
