// Protobuf messages from recordings and files: each message kind rebuilt from its encoding (or
// from a message file), then read through the accessors that interpret the payload by what the
// encoding declared (frame sizes, mask sizes, tensor layouts, point counts), and written again.
#include <opencv2/core.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "FuzzHarness.hpp"
#include "proto/ProtoSamples.hpp"
#include "tavk/pipeline/datatype/NNDataXtensor.hpp"

namespace {

using fuzz::Bytes;

// Runs for each decoded kind as the last step of decodeProto. Nothing here is caught, so an
// exception from writing an accepted message leaves decodeProto instead of being noted through
// fuzz::refused.
template <class T>
void readBack(const T& message) {
    (void)message.serializeProto(false);
    (void)message.serializeProto(true);
    (void)message.serializeSchema();
}

// The stride and plane getters run outside any try, so a throw from them is not taken as a
// refusal. Only the two conversions below may refuse a frame.
void readFrame(const tavk::ImgFrame& frame) {
    (void)frame.getStride();
    (void)frame.getPlaneStride(1);
    (void)frame.getPlaneHeight();
    try {
        (void)frame.getCvFrame();
    } catch (const std::exception& e) {
        fuzz::refused("proto frame conversion", e);
    }
    // A try of its own, so getFrame still runs on a frame that getCvFrame refused.
    try {
        (void)frame.getFrame();
    } catch (const std::exception& e) {
        fuzz::refused("proto frame view", e);
    }
}

void readMask(const tavk::SegmentationMask& mask) {
    (void)mask.getMaskData();
    // The indices come from the mask's own data, so each lookup asks for an index the mask
    // reported as present. A mask that reports none skips the loop.
    for (const auto index : mask.getUniqueIndices()) {
        (void)mask.getMaskByIndex(index);
        (void)mask.getArea(index);
        (void)mask.getCentroid(index);
        // One refusal ends the geometry of this index only: if getContour throws, both box calls
        // are skipped, and the loop goes on with the next index.
        try {
            (void)mask.getContour(index);
            (void)mask.getBoundingBoxes(index, true);
            (void)mask.getBoundingBoxes(index, false);
        } catch (const std::exception& e) {
            fuzz::refused("proto mask geometry", e);
        }
    }
    for (const auto& label : mask.getLabels()) (void)mask.getMaskByLabel(label);
    try {
        (void)mask.getFrame();
        (void)mask.getCvMask();
    } catch (const std::exception& e) {
        fuzz::refused("proto mask frame", e);
    }
}

void readTensors(const tavk::NNData& data) {
    // The try sits inside both loops, so a refused layer costs neither its other dequantize
    // setting nor the layers after it. Within one setting, a throw from the first getTensor skips
    // the NCHW read.
    for (const auto& name : data.getAllLayerNames()) {
        for (const bool dequantize : {false, true}) {
            try {
                (void)data.getTensor<float>(name, dequantize);
                (void)data.getTensor<float>(name, tavk::TensorInfo::StorageOrder::NCHW, dequantize);
            } catch (const std::exception& e) {
                fuzz::refused("proto tensor", e);
            }
        }
    }
}

// Shared by ImgDetections and SpatialImgDetections; it needs only a detections member whose
// elements have these four getters.
template <class Detections>
void readDetections(const Detections& message) {
    for (const auto& detection : message.detections) {
        (void)detection.getKeypoints();
        (void)detection.getEdges();
        // The try is per detection, so one refused box does not keep the later detections from
        // being read.
        try {
            (void)detection.getBoundingBox();
            (void)detection.getOuterBoundingBox();
        } catch (const std::exception& e) {
            fuzz::refused("proto detection box", e);
        }
    }
}

// Three things can leave nothing to read: no frame set, a variant holding another alternative than
// ImgFrame, or a null pointer inside it. The first has to be tested before *frame is dereferenced.
void readFrameVariant(const std::optional<tavk::RGBDData::FrameVariant>& frame) {
    if (!frame) return;
    if (const auto* image = std::get_if<std::shared_ptr<tavk::ImgFrame>>(&*frame); image && *image) readFrame(**image);
}

// Decodes into a default-made T, reads it through the helper for its kind, then writes it again. A
// refused input returns before any read, since a decode that threw may leave the message half
// filled.
template <class T>
void decodeProto(const Bytes& bytes, bool asFile) {
    T message;
    try {
        if (asFile) {
            // load takes a path, so the bytes go through a scratch file first; deserializeProto
            // takes the same bytes from memory.
            message.load(fuzz::writeScratchFile("message.tavk", bytes.data(), bytes.size()));
        } else {
            message.deserializeProto(bytes);
        }
    } catch (const std::exception& e) {
        fuzz::refused("proto decode", e);
        return;
    }
    // These tests are if constexpr because the branches must not be compiled for other kinds:
    // readFrame(message) has no meaning for an IMUData. IMUData and ImgAnnotations match none of
    // them and go straight to readBack.
    if constexpr (std::is_same_v<T, tavk::ImgFrame>) readFrame(message);
    if constexpr (std::is_same_v<T, tavk::EncodedFrame>) (void)message.getImgFrameMeta();
    if constexpr (std::is_same_v<T, tavk::SegmentationMask>) readMask(message);
    if constexpr (std::is_same_v<T, tavk::NNData>) readTensors(message);
    if constexpr (std::is_same_v<T, tavk::ImgDetections> || std::is_same_v<T, tavk::SpatialImgDetections>)
        readDetections(message);
    if constexpr (std::is_same_v<T, tavk::PointCloudData>) {
        (void)message.getPoints();
        try {
            (void)message.getPointsRGB();
        } catch (const std::exception& e) {
            fuzz::refused("proto colored points", e);
        }
    }
    if constexpr (std::is_same_v<T, tavk::RGBDData>) {
        readFrameVariant(message.getRGBFrame());
        readFrameVariant(message.getDepthFrame());
    }
    readBack(message);
}

constexpr int PROTO_KINDS = 10;

// First byte: the message kind (low four bits) and, bit 4, the message-file form; then the bytes.
void runProtoMessage(const std::uint8_t* data, std::size_t size) {
    // Must come before data[0] and data + 1 are used. An input of one byte passes and decodes an
    // empty payload.
    if (size < 1) return;
    const Bytes bytes(data + 1, data + size);
    const bool asFile = (data[0] & 0x10) != 0;
    // The low four bits reach 15, so 10 to 15 wrap round to kinds 0 to 5. Byte 0x1C, for example,
    // has bit 4 set and 12 % 10 = 2, which loads a SegmentationMask from a file.
    switch ((data[0] & 0x0F) % PROTO_KINDS) {
        case 0: decodeProto<tavk::ImgFrame>(bytes, asFile); break;
        case 1: decodeProto<tavk::EncodedFrame>(bytes, asFile); break;
        case 2: decodeProto<tavk::SegmentationMask>(bytes, asFile); break;
        case 3: decodeProto<tavk::NNData>(bytes, asFile); break;
        case 4: decodeProto<tavk::ImgDetections>(bytes, asFile); break;
        case 5: decodeProto<tavk::SpatialImgDetections>(bytes, asFile); break;
        case 6: decodeProto<tavk::IMUData>(bytes, asFile); break;
        case 7: decodeProto<tavk::PointCloudData>(bytes, asFile); break;
        case 8: decodeProto<tavk::RGBDData>(bytes, asFile); break;
        // Takes kind 9, the one remainder without a case. The numbers here must agree with those
        // in protoMessageSeeds, or a seed is decoded as another kind.
        default: decodeProto<tavk::ImgAnnotations>(bytes, asFile); break;
    }
}

// Adds two seeds per message: the bare encoding under the kind byte, and the saved file under the
// same byte with bit 4 set, so kind 3 gives 0x03 and 0x13. The kind must stay below 16 to leave
// that bit free.
template <class T>
void addProtoSeeds(std::vector<Bytes>& out, std::uint8_t kind, const T& message) {
    out.push_back(fuzz::withPrefix({kind}, message.serializeProto()));
    // The message-file form, as save writes it.
    const auto path = fuzz::scratchDirectory() / "seed.tavk";
    message.save(path);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.push_back(fuzz::withPrefix({static_cast<std::uint8_t>(kind | 0x10)}, file));
}

std::vector<Bytes> protoMessageSeeds() {
    using namespace tavk::test;
    std::vector<Bytes> out;
    addProtoSeeds(out, 0, sampleImgFrame());
    addProtoSeeds(out, 1, sampleEncodedFrame());
    addProtoSeeds(out, 2, sampleSegmentationMask());
    addProtoSeeds(out, 3, sampleNNData());
    addProtoSeeds(out, 4, sampleImgDetections());
    addProtoSeeds(out, 5, sampleSpatialImgDetections());
    addProtoSeeds(out, 6, sampleIMUData());
    addProtoSeeds(out, 7, samplePointCloud());
    addProtoSeeds(out, 8, sampleRGBD());
    addProtoSeeds(out, 9, sampleImgAnnotations());
    return out;
}

TARVIK_FUZZ_HARNESS(proto_message, runProtoMessage, protoMessageSeeds)

}  // namespace
