// Our protobuf bytes and schema pairs against two independent readers (Python's protobuf runtime
// from Debian's python3-protobuf, and npm protobufjs): each loads a schema pair by itself,
// decodes our bytes, and encodes messages that our parser reads back.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "proto/ProtoSamples.hpp"
#include "runtime/TestFiles.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
using nlohmann::json;

// The files one peer run exchanges, all in one temporary directory. Members are initialized in
// declaration order, so dir must stay ahead of the paths built from it.
struct PeerFiles {
    TempDir dir;
    std::string schema = (dir.path / "schema.bin").string();
    std::string message = (dir.path / "message.bin").string();
    std::string encoded = (dir.path / "encoded.bin").string();
};

// Wraps text in single quotes for a shell command. A single quote inside closes the string, adds
// an escaped quote and opens it again, so it's becomes 'it'\''s'. The decoded JSON needs this,
// since it is full of double quotes and may hold spaces.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// Decodes our bytes with the peer, has the peer encode what it decoded, and checks that our
/// parser reads the peer's bytes back into the same message. Returns the peer's decoding.
template <class T>
json peerRoundTrip(PeerReader peer, const T& message, bool metadataOnly = false) {
    PeerFiles files;
    // The peer gets nothing but this schema and the type name, so a schema that lacked an imported
    // file would fail to load here.
    const auto pair = message.serializeSchema();
    writeFile(files.schema, Bytes(pair.schema.begin(), pair.schema.end()));
    const auto bytes = message.serializeProto(metadataOnly);
    writeFile(files.message, bytes);
    const auto decoded = runPeer(peer, "decode " + files.schema + " " + pair.schemaName + " " + files.message);
    // The peer encodes its own decoding, so anything it lost or misread on the way in is missing
    // from the bytes read back below.
    runPeer(peer, "encode " + files.schema + " " + pair.schemaName + " " + quoted(decoded) + " " + files.encoded);
    T back;
    back.deserializeProto(readFile(files.encoded));
    // The peer's bytes are not compared directly, because another encoder may order or write
    // fields differently. Writing the parsed message again with our serializer puts both sides in
    // the same form. The check does not stop the function, so the caller still gets the decoding.
    EXPECT_EQ(back.serializeProto(metadataOnly), bytes) << pair.schemaName;
    return json::parse(decoded);
}

// The parameter is the reader, so each TEST_P below runs once for every value listed at the end of
// the file.
class ProtoPeer : public ::testing::TestWithParam<PeerReader> {};

TEST_P(ProtoPeer, DecodesEveryKindAndEncodesWhatWeRead) {
    const PeerReader peer = GetParam();
    {
        const auto j = peerRoundTrip(peer, sampleImgFrame());
        // The JSON form of protobuf writes 64-bit integers as strings, so that no digits are lost
        // in a double, and 32-bit ones as numbers. That is why the sequence number is "101" while
        // the stride is 4. Enum values are expected as numbers too, such as 22 for the frame type.
        EXPECT_EQ(j["sequenceNum"], "101");
        EXPECT_EQ(j["ts"]["nsec"], "345678901");
        EXPECT_EQ(j["tsSystem"]["sec"], "1700000000");
        EXPECT_EQ(j["fb"]["type"], 22);
        EXPECT_EQ(j["fb"]["stride"], 4);
        // An unset optional field must be missing from the peer's output, not shown as 0; the
        // contains checks in this test rely on that.
        EXPECT_FALSE(j["sourceFb"].contains("stride"));
        EXPECT_EQ(j["cam"]["sensorTemperatureC"], 41.5);
        EXPECT_EQ(j["cam"]["fsync"], 1);
        EXPECT_FALSE(j.contains("HFovDegrees"));
        EXPECT_EQ(j["transformation"]["extrinsics"]["toCameraSocket"], -1);
        EXPECT_EQ(j["transformation"]["extrinsics"]["lengthUnit"], 2);
        EXPECT_EQ(j["transformation"]["srcWidth"], 640);
        EXPECT_EQ(j["data"], "AQgPFh0kKzI5QEdO");  // base64 of the 12 pattern bytes
        // The metadata-only form drops the data field but must leave the frame description
        // identical.
        const auto meta = peerRoundTrip(peer, sampleImgFrame(), true);
        EXPECT_FALSE(meta.contains("data"));
        EXPECT_EQ(meta["fb"], j["fb"]);
    }
    {
        const auto j = peerRoundTrip(peer, sampleEncodedFrame());
        EXPECT_EQ(j["type"], 3);
        EXPECT_EQ(j["profile"], 2);
        EXPECT_EQ(j["sequenceNum"], "202");
        EXPECT_FALSE(j["cam"].contains("sensorTemperatureC"));
    }
    {
        const auto j = peerRoundTrip(peer, sampleSegmentationMask());
        EXPECT_EQ(j["width"], "4");  // int64: the peer sees 64-bit sizes
        EXPECT_EQ(j["labels"], json({"road", "car", "person"}));
    }
    {
        const auto j = peerRoundTrip(peer, sampleNNData());
        EXPECT_EQ(j["tensors"][0]["name"], "scores");
        EXPECT_EQ(j["tensors"][1]["order"], 16915);
        EXPECT_EQ(j["tensors"][0]["dataType"], 3);
        EXPECT_EQ(j["batchSize"], 2);
    }
    {
        const auto j = peerRoundTrip(peer, sampleImgDetections());
        EXPECT_EQ(j["detections"][0]["labelName"], "person");
        EXPECT_EQ(j["detections"][0]["boundingBox"]["center"]["normalized"], true);
        EXPECT_EQ(j["detections"][0]["keypoints"]["edges"][0]["dst"], 1);
        EXPECT_FALSE(j["detections"][2].contains("boundingBox"));
        EXPECT_EQ(j["segmentationMaskHeight"], "2");
    }
    {
        const auto j = peerRoundTrip(peer, sampleSpatialImgDetections());
        EXPECT_EQ(j["unit"], 3);
        EXPECT_EQ(j["detections"][0]["spatialCoordinates"]["z"], 1500.0);
        // Keypoints of a spatial detection sit beside the nested detection, not inside it, so the
        // inner message must not carry them.
        EXPECT_FALSE(j["detections"][0]["detection"].contains("keypoints"));
        EXPECT_EQ(j["detections"][0]["keypoints"]["unit"], 2);
        EXPECT_EQ(j["detections"][0]["boundingBoxMapping"]["depthThresholds"]["lowerThreshold"], 200);
    }
    {
        const auto j = peerRoundTrip(peer, sampleIMUData());
        EXPECT_EQ(j["packets"].size(), 2u);
        EXPECT_EQ(j["packets"][0]["accelerometer"]["report"]["accuracy"], 3);
        EXPECT_EQ(j["packets"][0]["accelerometer"]["report"]["tsSystem"]["nsec"], "30");
        EXPECT_FALSE(j["packets"][0]["rotationVector"].contains("rotationVectorAccuracy"));
    }
    {
        const auto j = peerRoundTrip(peer, samplePointCloud());
        EXPECT_EQ(j["sparse"], true);
        EXPECT_EQ(j["width"], 2);
        EXPECT_EQ(j["maxz"], 6.0);
    }
    {
        const auto j = peerRoundTrip(peer, sampleRGBD());
        EXPECT_TRUE(j.contains("colorImgFrame"));
        // Colour and depth use different frame kinds in this sample, so both an ImgFrame and an
        // EncodedFrame field are exercised, and the metadata-only pass below has to reach into
        // each of them.
        EXPECT_TRUE(j.contains("depthEncodedFrame"));
        EXPECT_EQ(j["depthEncodedFrame"]["sequenceNum"], "202");
        const auto meta = peerRoundTrip(peer, sampleRGBD(), true);
        EXPECT_FALSE(meta["colorImgFrame"].contains("data"));
        EXPECT_FALSE(meta["depthEncodedFrame"].contains("data"));
    }
    {
        const auto j = peerRoundTrip(peer, sampleImgAnnotations());
        const auto& a = j["annotations"][0];
        EXPECT_EQ(a["texts"][0]["text"], "hello");
        EXPECT_EQ(a["points"][0]["type"], 3);
        EXPECT_EQ(a["points"][0]["points"][1]["normalized"], false);  // present and false
        EXPECT_FALSE(a["points"][0]["points"][0].contains("normalized"));
        EXPECT_EQ(a["circles"][0]["fillColor"]["a"], 0.5);
    }
}

/// The descriptor content the peer decodes from a schema pair, built the same way from the
/// library's registered descriptors.
json describeMessage(const google::protobuf::DescriptorProto& m) {
    json fields = json::array();
    for (const auto& f : m.field()) {
        // The oneof index is looked up only when it is set, because an unset index reads as 0,
        // which is also the first real oneof. A proto3 optional field sits in a oneof generated
        // for it, so the proto3_optional flag is recorded to tell the two uses apart.
        fields.push_back({{"name", f.name()},
                          {"number", f.number()},
                          {"type", static_cast<int>(f.type())},
                          {"label", static_cast<int>(f.label())},
                          {"type_name", f.type_name()},
                          {"oneof", f.has_oneof_index() ? m.oneof_decl(f.oneof_index()).name() : ""},
                          {"proto3_optional", f.proto3_optional()}});
    }
    // Starting from json::array() matters: a message without oneofs or nested types then compares
    // as an empty list, where a default json value would be null.
    json oneofs = json::array(), nested = json::array();
    for (const auto& o : m.oneof_decl()) oneofs.push_back(o.name());
    // Nested types are described recursively. Map fields appear here as well, as generated entry
    // types marked by map_entry.
    for (const auto& n : m.nested_type()) nested.push_back(describeMessage(n));
    return {{"name", m.name()},
            {"fields", fields},
            {"oneofs", oneofs},
            {"nested", nested},
            {"map_entry", m.options().map_entry()}};
}

// Describes the named files in the order given, and since the result is compared as an array, that
// order is part of the check. Each name must belong to a file registered in this process, because
// the lookup result is used directly.
json describeFiles(const std::vector<std::string>& names) {
    json files = json::array();
    for (const auto& name : names) {
        google::protobuf::FileDescriptorProto f;
        google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name)->CopyTo(&f);
        json messages = json::array(), enums = json::array();
        for (const auto& m : f.message_type()) messages.push_back(describeMessage(m));
        for (const auto& e : f.enum_type()) {
            json values = json::array();
            // The target is already an array, so each push adds a [name, number] list and not an
            // object member.
            for (const auto& v : e.value()) values.push_back({v.name(), v.number()});
            enums.push_back({{"name", e.name()}, {"allow_alias", e.options().allow_alias()}, {"values", values}});
        }
        files.push_back({{"name", f.name()},
                         {"package", f.package()},
                         {"syntax", f.syntax()},
                         {"dependencies", f.dependency()},
                         {"messages", messages},
                         {"enums", enums},
                         {"has_options", f.has_options()}});
    }
    return files;
}

// Each case lists the files its schema must contain, the message's own file first and then its
// imports, each once. For RGBD, common.proto is needed by several files but is expected a single
// time, at the end. A missing, extra or reordered file makes the arrays differ.
TEST_P(ProtoPeer, SchemaPairsAreSelfContainedAndDecodeToTheRegisteredDescriptors) {
    const std::pair<ProtoSerializable::SchemaPair, std::vector<std::string>> cases[] = {
        {sampleRGBD().serializeSchema(), {"RGBDData.proto", "ImgFrame.proto", "EncodedFrame.proto", "common.proto"}},
        {sampleSpatialImgDetections().serializeSchema(),
         {"SpatialImgDetections.proto", "common.proto", "ImgDetections.proto"}},
        {sampleImgAnnotations().serializeSchema(), {"ImageAnnotations.proto", "common.proto"}},
        {sampleIMUData().serializeSchema(), {"IMUData.proto", "common.proto"}},
        {sampleNNData().serializeSchema(), {"NNData.proto", "common.proto"}},
        {samplePointCloud().serializeSchema(), {"PointCloudData.proto", "common.proto"}},
        {sampleSegmentationMask().serializeSchema(), {"SegmentationMask.proto", "common.proto"}},
    };
    for (const auto& [pair, names] : cases) {
        SCOPED_TRACE(pair.schemaName);
        PeerFiles files;
        writeFile(files.schema, Bytes(pair.schema.begin(), pair.schema.end()));
        // Both sides are compared as parsed JSON, so spacing and key order in the peer's output do
        // not matter, while list order does.
        EXPECT_EQ(json::parse(runPeer(GetParam(), "describe " + files.schema)), describeFiles(names));
    }
}

// The last argument gives each instance the reader's name in place of a number. GoogleTest
// requires these names to be unique and made of letters, digits and underscores, which a new
// reader's name has to respect.
INSTANTIATE_TEST_SUITE_P(Readers, ProtoPeer, ::testing::Values(PeerReader::python, PeerReader::protobufjs),
                         [](const auto& info) { return std::string(peerName(info.param)); });

}  // namespace
