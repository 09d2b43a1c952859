#pragma once
// The frame a depth-scene sensor (the thermal camera, the ToF engine) sends of one of its images:
// the pixels as they are, the view's intrinsics, the socket, and the numbers and times given.

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/emulator/scene/SyntheticScene.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::emulator {

std::shared_ptr<ImgFrame> sensorFrame(const cv::Mat& image, ImgFrame::Type type, const scene::Camera& view,
                                      CameraBoardSocket socket, std::int64_t sequence, ImgFrame::SteadyTime timestamp,
                                      ImgFrame::SteadyTime deviceTimestamp);

}  // namespace tavk::emulator
