/*
 * Builds fixed messages for the serialization tests and runs external scripts that read the same
 * format independently. The sample functions use constants alone, so two calls give equal messages
 * and a test can compare a loaded object with a freshly built one. They share stampBuffer for the
 * sequence number and times, pattern for payload bytes and, in most kinds, sampleTransformation
 * for geometry; sampleRGBD is put together from two other samples. runPeer blocks until its script
 * ends and turns a failed run into an exception that carries the script's output.
 */
#pragma once

// Filled messages of the ten protobuf-serializable kinds, every member away from its default,
// and a runner for the independent protobuf reader (Debian's python3-protobuf).

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "BuildPaths.hpp"

namespace tavk::test {

// Each byte is 7 more than the one before, modulo 256, so pattern(4, 2) gives 2, 9, 16, 23. Since
// 7 and 256 share no factor, the values repeat only after 256 bytes, which makes shifted or
// truncated payloads visible.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// The three times differ in both seconds and nanoseconds, so a conversion that mixes up two of
// them changes the result. Each sample passes its own sequence number.
inline void stampBuffer(Buffer& message, std::int64_t seq) {
    message.sequenceNum = seq;
    message.ts = {12, 345678901};
    message.tsDevice = {7, 123456789};
    message.tsSystem = Timestamp{1700000000, 987654321};
}

inline ImgTransformation sampleTransformation() {
    // The two diagonal scale values differ, as do the two offsets, so swapped or transposed matrix
    // elements do not go unnoticed.
    ImgTransformation::Matrix3 k{{{800.0f, 0.0f, 320.0f}, {0.0f, 810.0f, 240.0f}, {0.0f, 0.0f, 1.0f}}};
    Extrinsics extrinsics;
    extrinsics.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The two translations agree in the first component and differ in the others, so storing one
    // in place of the other is detected.
    extrinsics.translation = {-7.5f, 0.25f, 1.0f};
    extrinsics.specTranslation = {-7.5f, 0.0f, 0.0f};
    // The schema numbers AUTO as -1, so this covers a negative enum value.
    extrinsics.toCameraSocket = CameraBoardSocket::AUTO;
    extrinsics.lengthUnit = LengthUnit::MILLIMETER;
    extrinsics.toDeviceId = "dev-42";
    ImgTransformation t(640, 480, k, CameraModel::Fisheye, {0.1f, -0.2f, 0.01f, 0.0f}, extrinsics);
    t.addCrop(10, 20, 300, 200);
    return t;
}

inline ImgFrame sampleImgFrame() {
    ImgFrame frame;
    stampBuffer(frame, 101);
    frame.fb = {ImgFrame::Type::NV12, 4, 2, 0, 1, 0, 8, 0};
    frame.sourceFb = {ImgFrame::Type::RAW10, 640, 480, 0, 2, 0, 0, 0};
    frame.cam = {8000, 400, 120, 5600, 0.5f, ImgFrame::Fsync::INPUT, 3, 30.0f, 41.5f};
    frame.category = 6;
    frame.instanceNum = 2;
    frame.transformation = sampleTransformation();
    // A 4 by 2 NV12 image has 8 luma bytes and 4 chroma bytes, which gives the 12 bytes set here.
    // Keep the size above and this count in step.
    frame.setData(pattern(12));
    return frame;
}

inline EncodedFrame sampleEncodedFrame() {
    EncodedFrame frame;
    stampBuffer(frame, 202);
    frame.cam.exposureTimeUs = 1000;
    // Left empty on purpose, so that the absence of an optional value has to survive a round trip
    // too.
    frame.cam.sensorTemperatureC.reset();
    frame.instanceNum = 1;
    frame.width = 1920;
    frame.height = 1080;
    frame.quality = 90;
    frame.bitrate = 8000000;
    frame.profile = EncodedFrame::Profile::HEVC;
    frame.lossless = true;
    frame.type = EncodedFrame::FrameType::UNKNOWN;
    // The offset of 4 and the size of 16 end exactly at the 20 bytes of data set below.
    frame.frameOffset = 4;
    frame.frameSize = 16;
    frame.transformation = sampleTransformation();
    frame.setData(pattern(20, 9));
    return frame;
}

inline SegmentationMask sampleSegmentationMask() {
    SegmentationMask mask;
    stampBuffer(mask, 303);
    // One byte per pixel: 4 times 3 matches the 12 bytes of the pattern.
    mask.setMask(pattern(12, 3), 4, 3);
    mask.setLabels({"road", "car", "person"});
    mask.transformation = sampleTransformation();
    return mask;
}

inline NNData sampleNNData() {
    NNData data;
    stampBuffer(data, 404);
    data.addTensor<float>("scores", {0.25f, 0.5f, 0.75f});
    data.addTensor<std::uint8_t>("classes", {1, 2, 3, 4});
    // The indexes follow the order of the two addTensor calls, so "scores" gets the quantization
    // values and "classes" the storage order. Swapping the calls would swap these settings.
    data.tensors[0].quantization = true;
    data.tensors[0].qpScale = 0.5f;
    data.tensors[0].qpZp = 3.0f;
    data.tensors[1].order = TensorInfo::StorageOrder::NHWC;
    data.batchSize = 2;
    data.transformation = sampleTransformation();
    return data;
}

inline ImgDetections sampleImgDetections() {
    ImgDetections detections;
    stampBuffer(detections, 505);
    // The three detections cover three states of the box: given as a normalized rotated rectangle,
    // given through the four edge fields, and not given at all.
    ImgDetection withBox(RotatedRect(Point2f(0.5f, 0.5f, true), Size2f(0.2f, 0.1f, true), 30.0f), "person", 0.9f, 1);
    // The edge holds positions in the keypoint list, 0 for "nose" and 1 for "eye", so it has to be
    // updated if keypoints are removed.
    withBox.setKeypoints({Keypoint{{0.1f, 0.2f, 0.0f}, 0.8f, 3, "nose"}, Keypoint{{0.3f, 0.4f, 0.0f}, 0.7f, 4, "eye"}},
                         {KeypointEdge{0, 1}});
    ImgDetection fromEdges;
    fromEdges.label = 2;
    fromEdges.labelName = "car";
    fromEdges.confidence = 0.6f;
    fromEdges.xmin = 0.1f;
    fromEdges.ymin = 0.2f;
    fromEdges.xmax = 0.3f;
    fromEdges.ymax = 0.4f;
    ImgDetection bare;  // no box, no keypoints
    bare.label = 7;
    detections.detections = {withBox, fromEdges, bare};
    detections.setSegmentationMask(pattern(6, 5), 3, 2);
    detections.transformation = sampleTransformation();
    return detections;
}

inline SpatialImgDetections sampleSpatialImgDetections() {
    SpatialImgDetections detections;
    stampBuffer(detections, 606);
    // Unlike the plain detections, this box is given in values far above 1 and without the
    // normalized flag, which covers the other form of the same rectangle type.
    SpatialImgDetection d(RotatedRect(Point2f(100.0f, 80.0f), Size2f(40.0f, 20.0f), 0.0f),
                          Point3f{10.0f, -20.0f, 1500.0f}, "bottle", 0.8f, 44);
    d.setKeypoints({SpatialKeypoint{{1, 2, 0}, 0.5f, 1, "cap", {3, 4, 5}},
                    SpatialKeypoint{{6, 7, 0}, 0.4f, 2, "base", {8, 9, 10}}},
                   {KeypointEdge{1, 0}});
    d.boundingBoxMapping.roi = Rect(0.1f, 0.2f, 0.3f, 0.4f, true);
    d.boundingBoxMapping.depthThresholds = {200, 5000};
    d.boundingBoxMapping.calculationAlgorithm = SpatialLocationCalculatorAlgorithm::MIN;
    d.boundingBoxMapping.stepSize = 2;
    SpatialImgDetection plain;
    plain.label = 3;
    detections.detections = {d, plain};
    // Differs from the MILLIMETER used inside the transformation, so the two units cannot be
    // confused unnoticed.
    detections.unit = LengthUnit::INCH;
    detections.setSegmentationMask(pattern(4, 2), 2, 2);
    detections.transformation = sampleTransformation();
    return detections;
}

inline IMUData sampleIMUData() {
    IMUData imu;
    stampBuffer(imu, 707);
    IMUPacket packet;
    packet.acceleroMeter.x = 0.1f;
    packet.acceleroMeter.y = 9.8f;
    packet.acceleroMeter.z = -0.2f;
    packet.acceleroMeter.sequence = 11;
    packet.acceleroMeter.accuracy = IMUReport::Accuracy::HIGH;
    packet.acceleroMeter.timestamp = {5, 10};
    packet.acceleroMeter.tsDevice = {6, 20};
    packet.acceleroMeter.tsSystem = Timestamp{7, 30};
    packet.gyroscope.z = 1.5f;
    packet.magneticField.x = 30.0f;
    packet.rotationVector.i = 0.1f;
    packet.rotationVector.j = 0.2f;
    packet.rotationVector.k = 0.3f;
    packet.rotationVector.real = 0.9f;
    packet.rotationVector.rotationVectorAccuracy = 0.05f;
    packet.rotationVector.accuracy = IMUReport::Accuracy::MEDIUM;
    // The list holds two copies of the packet. Changing the gyroscope sequence of the second one
    // afterwards makes them differ, so a reader that repeats or reorders packets is caught.
    imu.packets = {packet, packet};
    imu.packets[1].gyroscope.sequence = 12;
    return imu;
}

inline PointCloudData samplePointCloud() {
    PointCloudData cloud;
    stampBuffer(cloud, 808);
    cloud.setPoints({{1, 2, 3}, {4, 5, 6}});
    cloud.setSize(2, 1);
    cloud.setInstanceNum(3);
    // Called once the points are in place, because the box is derived from them.
    cloud.updateBoundingBox();
    return cloud;
}

inline RGBDData sampleRGBD() {
    RGBDData rgbd;
    stampBuffer(rgbd, 909);
    // One side holds a raw frame and the other an encoded one, so both message types allowed for a
    // frame are exercised. The nested frames keep their own sequence numbers, 101 and 202, next to
    // 909 on the outside.
    rgbd.setRGBFrame(std::make_shared<ImgFrame>(sampleImgFrame()));
    rgbd.setDepthFrame(std::make_shared<EncodedFrame>(sampleEncodedFrame()));
    return rgbd;
}

inline ImgAnnotations sampleImgAnnotations() {
    ImgAnnotations annotations;
    stampBuffer(annotations, 1010);
    ImgAnnotation a;
    CircleAnnotation circle;
    circle.position = Point2f(0.5f, 0.5f, true);
    circle.diameter = 0.1f;
    circle.thickness = 2.0f;
    circle.fillColor = Color(1.0f, 0.0f, 0.0f, 0.5f);
    circle.outlineColor = Color(0.0f, 1.0f, 0.0f, 1.0f);
    a.circles.push_back(circle);
    PointsAnnotation points;
    points.type = PointsAnnotationType::LINE_STRIP;
    // One point leaves the normalized flag out and the other passes false, while the circle above
    // passes true.
    points.points = {Point2f(1, 2), Point2f(3, 4, false)};
    points.outlineColor = Color(0, 0, 1, 1);
    points.outlineColors = {Color(0.25f, 0.25f, 0.25f, 1), Color(0.75f, 0.75f, 0.75f, 1)};
    points.fillColor = Color(0, 0, 0, 0.25f);
    points.thickness = 3.0f;
    a.points.push_back(points);
    TextAnnotation text;
    text.position = Point2f(10, 20);
    text.text = "hello";
    text.fontSize = 14.0f;
    text.textColor = Color(1, 1, 1, 1);
    text.backgroundColor = Color(0, 0, 0, 1);
    a.texts.push_back(text);
    // The annotation is copied into the list here, so later changes to the local object would not
    // reach the message.
    annotations.annotations = {a};
    annotations.transformation = sampleTransformation();
    return annotations;
}

/// The two independent protobuf readers the tests check our bytes and schemas against.
enum class PeerReader { python, protobufjs };

// Any value other than python is reported as protobufjs. A third reader needs a branch here and in
// the command choice of runPeer.
inline const char* peerName(PeerReader peer) {
    return peer == PeerReader::python ? "python" : "protobufjs";
}
// GoogleTest finds this function through the namespace of its argument and uses it to print the
// reader, so it has to stay in the same namespace as the enum.
inline void PrintTo(PeerReader peer, std::ostream* os) {
    *os << peerName(peer);
}

/// Runs a protobuf peer script with `args`; returns its standard output, throws on failure.
/// Python's runtime is the one Debian's python3-protobuf installs for /usr/bin/python3;
/// protobufjs is pinned with the other npm peers in tests/peers.
inline std::string runPeer(PeerReader peer, const std::string& args) {
    // The shell sees args unchanged, so an argument with spaces has to arrive already quoted.
    const std::string dir = std::string(TAVK_TEST_SOURCE_DIR) + "/proto/peer/";
    const std::string program =
        peer == PeerReader::python ? "/usr/bin/python3 " + dir + "proto_peer.py" : "node " + dir + "proto_peer.js";
    // Error output is merged into the same pipe, so it ends up in the exception text. It also
    // means that a warning printed by a successful run is part of the returned string.
    const std::string command = program + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // popen returns null when the pipe or the shell process cannot be created. A missing
    // interpreter is noticed later, through the exit status of the shell.
    if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
    std::string output;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
    // The output has been read to its end before this point, so the script cannot be stuck on a
    // full pipe while pclose waits for it. The status is nonzero for a failing exit code and for
    // death by a signal.
    const int status = pclose(pipe);
    if (status != 0) {
        throw std::runtime_error(
            "protobuf peer failed (scripts/install-deps.sh installs python3-protobuf and the npm peers): " + command + "\n" + output);
    }
    return output;
}

}  // namespace tavk::test
