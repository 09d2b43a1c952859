#pragma once
// The frames the depth-scene nodes (the thermal camera, the ToF engine, stereo depth) send of one
// of their images.

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/emulator/scene/SyntheticScene.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::emulator {

/// A frame of `image`'s size, type and stride, with these intrinsics and socket; no numbers,
/// times or pixels yet.
std::shared_ptr<ImgFrame> imageFrame(const cv::Mat& image, ImgFrame::Type type, const cv::Matx33d& intrinsics,
                                     CameraBoardSocket socket);

/// The bytes of `image`, rows packed, as one payload: the frames of an image that does not
/// change share it (no node writes into a frame it received).
std::shared_ptr<Memory> imagePayload(const cv::Mat& image);

/// The same with the pixels as they are (in `payload` when one is given, else a copy of the
/// image's) and the numbers and times given.
std::shared_ptr<ImgFrame> sensorFrame(const cv::Mat& image, ImgFrame::Type type, const scene::Camera& view,
                                      CameraBoardSocket socket, std::int64_t sequence, ImgFrame::SteadyTime timestamp,
                                      ImgFrame::SteadyTime deviceTimestamp, std::shared_ptr<Memory> payload = nullptr);

}  // namespace tavk::emulator
