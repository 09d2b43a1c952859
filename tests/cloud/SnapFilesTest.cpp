// Snap files: what each kind of FileData holds, how files are named on disk and read back, and
// checksums against sha256sum; detections decoded by an independent protobuf reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <thread>

#include "Event.pb.h"
#include "proto/ProtoSamples.hpp"
#include "support/EventsServiceStandIn.hpp"
#include "support/LibraryLogCapture.hpp"
#include "support/PythonPeer.hpp"
#include "support/TempFiles.hpp"
#include "tavk/utility/FileGroup.hpp"
#include "BuildPaths.hpp"

using namespace tavk;
using namespace tavk::utility;
namespace fs = std::filesystem;
using tavk::test::TempDir;

namespace {

const std::string ANNOTATION_TYPE = "application/x-protobuf; proto=SnapAnnotation";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string sha256sum(const fs::path& path) {
    FILE* pipe = ::popen(("sha256sum '" + path.string() + "'").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run sha256sum (coreutils)");
    char digest[65] = {0};
    const auto got = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, got);
}

std::shared_ptr<ImgFrame> frameOf(ImgFrame::Type type, int width = 64, int height = 48) {
    cv::Mat bgr(height, width, CV_8UC3);
    cv::randu(bgr, 0, 255);
    auto frame = std::make_shared<ImgFrame>();
    frame->setCvFrame(bgr, type);
    return frame;
}

std::shared_ptr<EncodedFrame> encodedOf(EncodedFrame::Profile profile, const std::string& payload) {
    auto frame = std::make_shared<EncodedFrame>();
    frame->setProfile(profile);
    frame->setData(std::vector<std::uint8_t>(payload.begin(), payload.end()));
    return frame;
}

}  // namespace

TEST(SnapFiles, KindsOfFilesTable) {
    TempDir dir;
    writeText(dir / "shot.JPG", "upper");
    writeText(dir / "shot.jpeg", "jpeg");
    writeText(dir / "anim.gif", "gif");
    writeText(dir / "boxes.annotation", "ann");
    writeText(dir / "README", "none");
    struct Case {
        const char* what;
        std::shared_ptr<FileData> file;
        std::string mime;
        int classification;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"strings keep their type, never classified", std::make_shared<FileData>("xyz", "n", "image/jpeg"), "image/jpeg",
         FileClass::UNKNOWN_FILE, "xyz"},
        {"empty strings", std::make_shared<FileData>("", "n", "text/plain"), "text/plain", FileClass::UNKNOWN_FILE, ""},
        {"lookups are case-sensitive", std::make_shared<FileData>(dir / "shot.JPG", "n"), "application/octet-stream",
         FileClass::UNKNOWN_FILE, "upper"},
        {".jpeg is an image", std::make_shared<FileData>(dir / "shot.jpeg", "n"), "image/jpeg", FileClass::IMAGE_COLOR, "jpeg"},
        {"gif is not an upload image", std::make_shared<FileData>(dir / "anim.gif", "n"), "image/gif", FileClass::UNKNOWN_FILE,
         "gif"},
        {"annotation", std::make_shared<FileData>(dir / "boxes.annotation", "n"), ANNOTATION_TYPE, FileClass::ANNOTATION, "ann"},
        {"no extension", std::make_shared<FileData>(dir / "README", "n"), "application/octet-stream", FileClass::UNKNOWN_FILE,
         "none"},
        {"JPEG encoded frame: its whole payload", std::make_shared<FileData>(encodedOf(EncodedFrame::Profile::JPEG, "\xFF\xD8jpeg"), "n"),
         "image/jpeg", FileClass::IMAGE_COLOR, "\xFF\xD8jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.file->fileName, "n");  // the given name, never the one on disk
        EXPECT_EQ(c.file->mimeType, c.mime);
        EXPECT_EQ(static_cast<int>(c.file->classification), c.classification);
        EXPECT_EQ(c.file->data, c.data);
        EXPECT_EQ(c.file->size, static_cast<std::int64_t>(c.data.size()));
        EXPECT_EQ(c.file->checksum, tavk::test::EventsServiceStandIn::sha256(c.data));
    }
    EXPECT_EQ(FileData("", "n", "text/plain").checksum, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(FileData(dir / "missing.png", "n"), std::runtime_error);
}

TEST(SnapFiles, ImageFramesBecomeDecodableJpegs) {
    // A large noisy picture first: every later encoding is shorter and must carry none of its bytes.
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 256);
    auto big = std::make_shared<ImgFrame>();
    big->setCvFrame(noise, ImgFrame::Type::BGR888i);
    std::vector<std::uint8_t> bigJpeg;
    ASSERT_TRUE(cv::imencode(".jpg", noise, bigJpeg));
    EXPECT_EQ(FileData(big, "Big").data, std::string(bigJpeg.begin(), bigJpeg.end()));

    for (const auto type : {ImgFrame::Type::GRAY8, ImgFrame::Type::NV12, ImgFrame::Type::BGR888i}) {
        SCOPED_TRACE(static_cast<int>(type));
        const auto frame = frameOf(type);
        const FileData file(frame, "Image");
        // Exactly OpenCV's encoding of the picture (converted to BGR where it is not encoded as it is).
        std::vector<std::uint8_t> expected;
        ASSERT_TRUE(cv::imencode(".jpg", type == ImgFrame::Type::NV12 ? frame->getCvFrame() : frame->getFrame(), expected));
        EXPECT_EQ(file.data, std::string(expected.begin(), expected.end()));
        EXPECT_EQ(file.mimeType, "image/jpeg");
        EXPECT_EQ(static_cast<int>(file.classification), FileClass::IMAGE_COLOR);
        const cv::Mat decoded = cv::imdecode(std::vector<std::uint8_t>(file.data.begin(), file.data.end()), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(decoded.cols, 64);
        EXPECT_EQ(decoded.rows, 48);
        EXPECT_EQ(decoded.channels(), type == ImgFrame::Type::GRAY8 ? 1 : 3);
    }
    auto empty = std::make_shared<ImgFrame>();
    EXPECT_THROW(FileData(empty, "Image"), std::runtime_error);
}

TEST(SnapFiles, GroupsCheckPointersAndLeaveOutFilesThatFail) {
    LibraryLogCapture log;
    FileGroup group;
    struct Null {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Null> nulls = {
        {[&] { group.addFile(std::nullopt, std::shared_ptr<EncodedFrame>()); }, "FileGroup::addFile called with null EncodedFrame"},
        {[&] { group.addFile(std::nullopt, std::shared_ptr<ImgFrame>()); }, "FileGroup::addFile called with null ImgFrame"},
        {[&] { group.addFile(std::nullopt, std::shared_ptr<ImgDetections>()); }, "FileGroup::addFile called with null ImgDetections"},
        {[&] { group.addImageDetectionsPair(std::nullopt, std::shared_ptr<ImgFrame>(), std::shared_ptr<ImgDetections>()); },
         "FileGroup::addImageDetectionsPair called with null ImgFrame"},
        {[&] { group.addImageDetectionsPair(std::nullopt, std::shared_ptr<EncodedFrame>(), std::shared_ptr<ImgDetections>()); },
         "FileGroup::addImageDetectionsPair called with null EncodedFrame"},
        {[&] { group.addImageDetectionsPair(std::nullopt, frameOf(ImgFrame::Type::GRAY8), std::shared_ptr<ImgDetections>()); },
         "FileGroup::addImageDetectionsPair called with null ImgDetections"},
    };
    for (const auto& n : nulls) {
        try {
            n.call();
            ADD_FAILURE() << "no exception for " << n.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), n.message);
        }
    }
    EXPECT_TRUE(group.fileData.empty());

    // Not JPEG: logged, left out, no exception.
    group.addFile(std::nullopt, encodedOf(EncodedFrame::Profile::AVC, "avc"));
    EXPECT_TRUE(group.fileData.empty());
    EXPECT_TRUE(log.contains("Failed to create FileData: Only JPEG encoded frames are supported"));

    // An image that cannot be encoded still leaves its detections.
    auto detections = std::make_shared<ImgDetections>(tavk::test::sampleImgDetections());
    group.addImageDetectionsPair(std::nullopt, std::make_shared<ImgFrame>(), detections);
    ASSERT_EQ(group.fileData.size(), 1u);
    EXPECT_EQ(group.fileData[0]->mimeType, ANNOTATION_TYPE);

    group.fileData.clear();
    group.addImageDetectionsPair(std::nullopt, frameOf(ImgFrame::Type::NV12), detections);
    ASSERT_EQ(group.fileData.size(), 2u);
    EXPECT_EQ(group.fileData[0]->fileName, "ImageDetection");
    EXPECT_EQ(group.fileData[0]->mimeType, "image/jpeg");
    EXPECT_EQ(group.fileData[1]->fileName, "ImageDetection");
    EXPECT_EQ(group.fileData[1]->mimeType, ANNOTATION_TYPE);
}

TEST(SnapFiles, DetectionsDecodeAsSnapAnnotationsWithTheSameDetections) {
    const auto detections = std::make_shared<ImgDetections>(tavk::test::sampleImgDetections());
    const FileData file(detections, "Detections");
    EXPECT_EQ(static_cast<int>(file.classification), FileClass::ANNOTATION);
    TempDir dir;
    writeText(dir / "body", file.data);
    const auto decoded = nlohmann::json::parse(tavk::test::runPythonPeer(
        std::string(TAVK_TEST_SOURCE_DIR) + "/tests/peers/decode_event_bodies.py",
        {std::string(TAVK_TEST_SOURCE_DIR) + "/src/proto/schema", "SnapAnnotations", (dir / "body").string()}));
    const auto& peer = decoded.at(0).at("detections");
    ASSERT_EQ(peer.at("detections").size(), 3u);
    EXPECT_EQ(peer["detections"][0]["labelName"], "person");
    EXPECT_EQ(peer["detections"][1]["labelName"], "car");
    EXPECT_EQ(peer["detections"][2]["label"], 7);
    EXPECT_EQ(peer["sequenceNum"], "505");

    // The same detections as the message's own protobuf form.
    proto::event::SnapAnnotations annotations;
    ASSERT_TRUE(annotations.ParseFromString(file.data));
    const auto own = detections->serializeProto(false);
    EXPECT_EQ(annotations.detections().SerializeAsString(), std::string(own.begin(), own.end()));

    // A null pointer, made directly, holds an empty annotation.
    EXPECT_EQ(FileData(std::shared_ptr<ImgDetections>(), "D").size, 0);
}

TEST(SnapFiles, ToFileNamesReadBackAndChecksums) {
    LibraryLogCapture log;
    TempDir dir;
    writeText(dir / "Image.jpg", "old");
    writeText(dir / "Image_1.jpg", "old");
    const FileData jpeg(frameOf(ImgFrame::Type::BGR888i), "Image");
    ASSERT_TRUE(jpeg.toFile(dir.path));
    EXPECT_EQ(readText(dir / "Image_2.jpg"), jpeg.data);
    EXPECT_TRUE(log.contains("File " + (dir / "Image.jpg").string() + " exists, trying a new name"));
    EXPECT_TRUE(log.contains("File " + (dir / "Image_1.jpg").string() + " exists, trying a new name"));

    const FileData detections(std::make_shared<ImgDetections>(tavk::test::sampleImgDetections()), "Detections");
    const FileData blob("\x01\x02", "blob", "application/octet-stream");
    const FileData odd("x", "odd", "application/x-unknown");
    ASSERT_TRUE(detections.toFile(dir.path));
    ASSERT_TRUE(blob.toFile(dir.path));
    ASSERT_TRUE(odd.toFile(dir.path));
    EXPECT_TRUE(fs::exists(dir / "Detections.annotation"));
    EXPECT_TRUE(fs::exists(dir / "blob"));
    EXPECT_TRUE(fs::exists(dir / "odd"));

    // Read back with the path form: the same type, class, bytes and checksum, equal to sha256sum.
    for (const auto& [original, name] : {std::pair{&jpeg, "Image_2.jpg"}, std::pair{&detections, "Detections.annotation"}}) {
        const FileData back(dir / name, "back");
        EXPECT_EQ(back.mimeType, original->mimeType);
        EXPECT_EQ(back.classification, original->classification);
        EXPECT_EQ(back.data, original->data);
        EXPECT_EQ(back.checksum, original->checksum);
        EXPECT_EQ(back.checksum, sha256sum(dir / name));
    }

    EXPECT_FALSE(FileData("x", "", "text/plain").toFile(dir.path));
    EXPECT_TRUE(log.contains("FileTag is empty"));
    EXPECT_FALSE(blob.toFile(dir / "missing"));
    EXPECT_TRUE(log.contains("Failed to open file for writing: " + (dir / "missing" / "blob").string()));
}

TEST(SnapFiles, NamesNeverLeaveTheFolder) {
    TempDir dir;
    fs::create_directory(dir / "in");
    for (const std::string name : {"../escaped", "..", "a/b", "/abs"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(FileData("x", name, "text/plain").toFile(dir / "in"));
    }
    std::set<std::string> inside;
    for (const auto& e : fs::directory_iterator(dir / "in")) inside.insert(e.path().filename().string());
    EXPECT_EQ(inside.size(), 4u);
    std::size_t outside = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path)) outside += e.path().parent_path() != dir / "in" ? 1 : 0;
    EXPECT_EQ(outside, 1u);  // only the folder "in" itself
}

TEST(SnapFiles, ConcurrentWritersNeverShareAFile) {
    TempDir dir;
    const FileData file(std::string(256 * 1024, 'q'), "Image", "image/jpeg");
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int i = 0; i < 8; ++i) writers.emplace_back([&] { written += file.toFile(dir.path) ? 1 : 0; });
    for (auto& t : writers) t.join();
    EXPECT_EQ(written, 8);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        names.insert(e.path().filename().string());
        EXPECT_EQ(fs::file_size(e.path()), file.data.size()) << e.path();
    }
    EXPECT_EQ(names.size(), 8u);
    EXPECT_TRUE(names.count("Image.jpg") && names.count("Image_7.jpg"));
}
