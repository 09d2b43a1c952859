/*
 * Wraps a rendered image as a camera frame. sensorFrame has imageFrame describe the pixels and the
 * camera, then adds the numbers, the times and the payload, which imagePayload copies from the
 * image unless the caller brings one.
 */
#include "nodes/camera/SensorFrame.hpp"

#include <array>

namespace tavk::emulator {

// Leaves data unset; the caller attaches the payload.
std::shared_ptr<ImgFrame> imageFrame(const cv::Mat& image, ImgFrame::Type type, const cv::Matx33d& intrinsics,
                                     CameraBoardSocket socket) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(type);
    frame->setSize(static_cast<std::uint32_t>(image.cols), static_cast<std::uint32_t>(image.rows));
    // The stride is in bytes: 640 columns of 16-bit pixels give 1280.
    frame->setStride(static_cast<std::uint32_t>(image.cols * image.elemSize()));
    // Copies the layout, so it has to follow the setters above.
    frame->sourceFb = frame->fb;
    ImgTransformation t(static_cast<std::uint64_t>(image.cols), static_cast<std::uint64_t>(image.rows));
    std::array<std::array<float, 3>, 3> k{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) k[i][j] = static_cast<float>(intrinsics(i, j));
    t.setIntrinsicMatrix(k);
    frame->transformation = t;
    frame->setInstanceNum(static_cast<std::uint32_t>(socket));
    return frame;
}

std::shared_ptr<Memory> imagePayload(const cv::Mat& image) {
    // A view into a larger image has gaps between its rows; cloning packs them to match the
    // stride.
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    return std::make_shared<VectorMemory>(
        std::vector<std::uint8_t>(packed.data, packed.data + packed.total() * packed.elemSize()));
}

std::shared_ptr<ImgFrame> sensorFrame(const cv::Mat& image, ImgFrame::Type type, const scene::Camera& view,
                                      CameraBoardSocket socket, std::int64_t sequence, ImgFrame::SteadyTime timestamp,
                                      ImgFrame::SteadyTime deviceTimestamp, std::shared_ptr<Memory> payload) {
    auto frame = imageFrame(image, type, view.cameraMatrix, socket);
    frame->setSequenceNum(sequence);
    frame->setTimestamp(timestamp);
    frame->setTimestampDevice(deviceTimestamp);
    // A given payload is shared, not copied, and must match the image's size and type.
    frame->data = payload ? std::move(payload) : imagePayload(image);
    return frame;
}

}  // namespace tavk::emulator
