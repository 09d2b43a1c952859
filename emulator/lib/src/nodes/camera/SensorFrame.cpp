#include "nodes/camera/SensorFrame.hpp"

namespace tavk::emulator {

std::shared_ptr<ImgFrame> sensorFrame(const cv::Mat& image, ImgFrame::Type type, const scene::Camera& view,
                                      CameraBoardSocket socket, std::int64_t sequence, ImgFrame::SteadyTime timestamp,
                                      ImgFrame::SteadyTime deviceTimestamp) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(type);
    frame->setSize(static_cast<std::uint32_t>(image.cols), static_cast<std::uint32_t>(image.rows));
    frame->setStride(static_cast<std::uint32_t>(image.cols * image.elemSize()));
    frame->sourceFb = frame->fb;
    ImgTransformation t(static_cast<std::uint64_t>(image.cols), static_cast<std::uint64_t>(image.rows));
    const auto& k = view.cameraMatrix;
    t.setIntrinsicMatrix({{{static_cast<float>(k(0, 0)), 0.0f, static_cast<float>(k(0, 2))},
                           {0.0f, static_cast<float>(k(1, 1)), static_cast<float>(k(1, 2))},
                           {0.0f, 0.0f, 1.0f}}});
    frame->transformation = t;
    frame->setInstanceNum(static_cast<std::uint32_t>(socket));
    frame->setSequenceNum(sequence);
    frame->setTimestamp(timestamp);
    frame->setTimestampDevice(deviceTimestamp);
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    frame->setData(std::vector<std::uint8_t>(packed.data, packed.data + packed.total() * packed.elemSize()));
    return frame;
}

}  // namespace tavk::emulator
