/*
 * Holds a table of output sizes per sensor name and uses it to pick a recording size no larger
 * than a request needs.
 */
#include "record/holistic/CameraSensorSizes.hpp"

#include <algorithm>

namespace tavk::utility {
namespace {

using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;

const Sizes IMX582_SIZES = {{320, 240},   {640, 480},   {960, 720},   {1280, 960},
                            {1440, 1080}, {1920, 1440}, {4000, 3000}, {8000, 6000}};
const Sizes IMX766_SIZES = {{320, 240}, {640, 480}, {960, 720}, {1280, 960}, {1440, 1080}, {1920, 1440}, {4000, 3000}};
const Sizes OV9282_SIZES = {{640, 400}, {1280, 800}};

}  // namespace

// The map copies the lists above, which must stay defined before it, since globals of one source
// file are initialized in order.
const std::map<std::string, Sizes> cameraSensorResolutions = {
    {"IMX582", IMX582_SIZES}, {"IMX586", IMX582_SIZES},  {"OV9282", OV9282_SIZES},   {"OV9782", OV9282_SIZES},
    {"IMX766", IMX766_SIZES}, {"OV64B40", IMX766_SIZES}, {"AR0234", {{1920, 1080}}},
};

void limitToSensorSizes(const std::string& sensorName, uint32_t requestedWidth, uint32_t requestedHeight,
                        uint32_t& width, uint32_t& height) {
    const auto sensor = cameraSensorResolutions.find(sensorName);
    if (sensor == cameraSensorResolutions.end()) return;
    for (const auto& [w, h] : sensor->second) {
        // For IMX582 and a request of 1000x700, the entries from 1280x960 upwards fit and the
        // minimum is 1280x960. If no entry fits, width and height stay as they came in.
        if (w >= requestedWidth && h >= requestedHeight) {
            width = std::min(width, w);
            height = std::min(height, h);
        }
    }
}

}  // namespace tavk::utility
