#include "tavk/pipeline/node/AutoCalibration.hpp"

namespace tavk::node {

AutoCalibration::AutoCalibration(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)), left(sync->inputs["left"]), right(sync->inputs["right"]) {}

AutoCalibration::~AutoCalibration() = default;

}  // namespace tavk::node
