/*
 * Keeps the settings of a mono camera node in one properties struct. Setters write into it,
 * getters derive socket, size and rate values from it, and getProperties merges in the separately
 * held initial control before handing it out.
 */
#include "tavk/pipeline/node/MonoCamera.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "pipeline/node/camera/CameraSockets.hpp"

namespace tavk::node {

MonoCamera::~MonoCamera() = default;

void MonoCamera::setCamId(std::int64_t id) {
    properties.boardSocket = camera::socketOfCamId(id);
}

std::tuple<int, int> MonoCamera::getResolutionSize() const {
    using R = MonoCameraProperties::SensorResolution;
    // No default case: a value outside these seven leaves the switch and gets the 1280x720 below.
    switch (properties.resolution) {
        case R::RES_1280X720: return {1280, 720};
        case R::RES_1280X800: return {1280, 800};
        case R::RES_640X400: return {640, 400};
        case R::RES_640X480: return {640, 480};
        case R::RES_1920X1200: return {1920, 1200};
        case R::RES_4000X3000: return {4000, 3000};
        case R::RES_4224X3136: return {4224, 3136};
    }
    return {1280, 720};
}

float MonoCamera::getFps() const {
    return camera::fpsOrDefault(properties.fps);
}

void MonoCamera::setMockIspSize(int width, int height) {
    properties.mockIspWidth = width;
    properties.mockIspHeight = height;
}

MonoCameraProperties& MonoCamera::getProperties() {
    // Refreshed on each call, so later changes to initialControl show up at the next read.
    properties.initialControl = initialControl;
    return properties;
}

NodeRecordParams MonoCamera::getNodeRecordParams() const {
    return camera::recordParams(properties.boardSocket);
}

}  // namespace tavk::node
