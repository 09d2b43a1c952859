// Single-message files: path completion, the envelope, schema checks and failed saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "common.pb.h"
#include "proto/ProtoSamples.hpp"
#include "support/ErrorText.hpp"
#include "runtime/TestFiles.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
namespace fs = std::filesystem;

using testsupport::errorOf;

// The order in which a directory iterator yields entries is unspecified, so the names are sorted
// to let callers compare against a fixed list. Subdirectories are listed by name but not entered.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProtoFile, PathCompletion) {
    TempDir dir;
    const auto frame = sampleImgFrame();
    struct Case {
        const char* given;
        const char* written;
    };
    // The suffix is added when the name has no extension. A trailing dot counts as one, so
    // "frame." stays as given, while the leading dot of ".config" does not, and a name with a
    // colon is completed even though a dot follows. The six written names are all different, which
    // the count after the loop relies on.
    for (const auto& c : {Case{"frame", "frame.tavk"}, Case{"frame.bin", "frame.bin"}, Case{"frame.", "frame."},
                          Case{".config", ".config.tavk"}, Case{"a.b.c", "a.b.c"}, Case{"x:y.z", "x:y.z.tavk"}}) {
        frame.save(dir.path / c.given);
        EXPECT_TRUE(fs::is_regular_file(dir.path / c.written)) << c.given;
        ImgFrame back;
        back.load(dir.path / c.given);  // loading completes the same way
        EXPECT_EQ(back.sequenceNum, frame.sequenceNum);
    }
    EXPECT_EQ(entries(dir.path).size(), 6u);  // nothing else left behind

    // Joining with "" leaves a path that ends in a separator, so it has no filename, and the other
    // two name directories. The error quotes the path as given, before any completion.
    for (const auto& bad : {dir.path / "", dir.path / ".", dir.path / ".."}) {
        const auto text = bad.string();
        EXPECT_EQ(errorOf([&] { frame.save(bad); }), "Path must contain a valid filename: " + text);
    }
}

TEST(ProtoFile, EnvelopeHoldsNameFlagAndTheMessageBytes) {
    TempDir dir;
    const auto frame = sampleImgFrame();
    frame.save(dir.path / "meta", true);
    proto::common::ProtoSerializableMessage envelope;
    const auto bytes = readFile(dir.path / "meta.tavk");
    // A fatal assertion, since the checks below would otherwise read fields of an envelope that
    // was not parsed.
    ASSERT_TRUE(envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(envelope.schema_name(), "tavk.proto.img_frame.ImgFrame");
    EXPECT_TRUE(envelope.metadata_only());
    const auto expected = frame.serializeProto(true);
    EXPECT_EQ(envelope.proto_message(), std::string(expected.begin(), expected.end()));

    // A metadata-only file loads with the metadata and an empty payload.
    ImgFrame back = sampleImgFrame();
    // The target starts as a full frame with a payload, so the load has to clear old data as well
    // as fill in the metadata. Zeroing the sequence number shows that it is restored from the
    // file.
    back.sequenceNum = 0;
    back.load(dir.path / "meta");
    auto expectedFrame = sampleImgFrame();
    // The loaded frame is expected to hold the stride that getStride() returns, not the raw value
    // the sample stores, so the expected frame is adjusted before the comparison.
    expectedFrame.fb.stride = expectedFrame.getStride();
    EXPECT_EQ(StreamMessageParser::serializeMetadata(back), StreamMessageParser::serializeMetadata(expectedFrame));
    EXPECT_TRUE(back.getData().empty());
}

TEST(ProtoFile, LoadRefusals) {
    TempDir dir;
    sampleImgDetections().save(dir.path / "detections");
    SpatialImgDetections spatial;
    // A schema mismatch quotes the path as the caller gave it, without ".tavk", whereas the open
    // and parse errors further down quote the completed path.
    EXPECT_EQ(errorOf([&] { spatial.load(dir.path / "detections"); }),
              "Schema mismatch when reading file: " + (dir.path / "detections").string() +
                  ". Expected: tavk.proto.spatial_img_detections.SpatialImgDetections, got: "
                  "tavk.proto.img_detections.ImgDetections");

    // Zero bytes are a valid protobuf message with every field at its default. The envelope
    // therefore parses, and the load stops at the schema check with nothing after "got: ".
    writeFile(dir.path / "empty.tavk", {});
    ImgFrame frame;
    EXPECT_EQ(errorOf([&] { frame.load(dir.path / "empty.tavk"); }),
              "Schema mismatch when reading file: " + (dir.path / "empty.tavk").string() +
                  ". Expected: tavk.proto.img_frame.ImgFrame, got: ");

    EXPECT_EQ(errorOf([&] { frame.load(dir.path / "missing"); }),
              "Failed to open file for reading: " + (dir.path / "missing.tavk").string());
    // On POSIX systems a directory can be opened for reading, so this case has to be refused
    // explicitly to give the same error as a missing file.
    fs::create_directory(dir.path / "folder.tavk");
    EXPECT_EQ(errorOf([&] { frame.load(dir.path / "folder"); }),
              "Failed to open file for reading: " + (dir.path / "folder.tavk").string());
    // The length after the first byte never ends, because the last 0xff still announces another
    // byte, so the envelope itself cannot be parsed.
    writeFile(dir.path / "garbage.tavk", {0x0a, 0xff, 0xff});
    EXPECT_EQ(errorOf([&] { frame.load(dir.path / "garbage"); }),
              "Failed to parse protobuf message: " + (dir.path / "garbage.tavk").string());

    // The right envelope around bytes that are not an ImgFrame.
    proto::common::ProtoSerializableMessage envelope;
    envelope.set_schema_name("tavk.proto.img_frame.ImgFrame");
    // The inner message promises five bytes and holds none. With the schema name correct, the load
    // gets past the envelope and fails in ImgFrame's own parser, whose error carries no path.
    envelope.set_proto_message("\x0a\x05");
    const auto encoded = envelope.SerializeAsString();
    writeFile(dir.path / "bad.tavk", Bytes(encoded.begin(), encoded.end()));
    EXPECT_EQ(errorOf([&] { frame.load(dir.path / "bad"); }), "Failed to parse ImgFrame protobuf");
}

TEST(ProtoFile, FailedSaveThrowsAndLeavesNoPartialFile) {
    TempDir dir;
    const auto frame = sampleImgFrame();
    EXPECT_EQ(errorOf([&] { frame.save(dir.path / "missing" / "frame"); }),
              "Failed to open file for writing: " + (dir.path / "missing" / "frame.tavk").string());
    fs::create_directory(dir.path / "folder.tavk");
    EXPECT_EQ(errorOf([&] { frame.save(dir.path / "folder"); }),
              "Failed to open file for writing: " + (dir.path / "folder.tavk").string());

    // A write cut short (here by the file-size limit, as a full disk would) keeps the old file.
    auto big = sampleImgFrame();
    big.setData(pattern(64 * 1024));
    // The small frame is saved before the limit is lowered, so there is a good file for the failed
    // save to preserve.
    frame.save(dir.path / "kept");
    const auto before = readFile(dir.path / "kept.tavk");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit returns
    // an error that save can report.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowering just the soft limit lets the old value be restored without privileges. The 64 KiB
    // payload is well beyond 4096 bytes.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    // The error is kept and checked after the limit is restored, so that test output written to a
    // file is not cut short as well.
    const auto error = errorOf([&] { big.save(dir.path / "kept"); });
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(error, "Failed to write protobuf message: " + (dir.path / "kept.tavk").string());
    EXPECT_EQ(readFile(dir.path / "kept.tavk"), before);
    // The exact listing would expose a leftover temporary file under whatever name it had.
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"folder.tavk", "kept.tavk"}));
}

TEST(ProtoFile, EveryKindSavesAndLoads) {
    TempDir dir;
    const auto check = [&](const auto& message, auto empty) {
        // Each kind is saved under the same name, so a save also has to replace the file of the
        // previous kind. If it did not, the load would report a schema mismatch.
        message.save(dir.path / "m");
        empty.load(dir.path / "m");
        EXPECT_EQ(empty.serializeProto(), message.serializeProto());
    };
    check(sampleEncodedFrame(), EncodedFrame{});
    check(sampleSegmentationMask(), SegmentationMask{});
    check(sampleNNData(), NNData{});
    check(sampleImgDetections(), ImgDetections{});
    check(sampleSpatialImgDetections(), SpatialImgDetections{});
    check(sampleIMUData(), IMUData{});
    check(samplePointCloud(), PointCloudData{});
    check(sampleRGBD(), RGBDData{});
    check(sampleImgAnnotations(), ImgAnnotations{});
}

}  // namespace
