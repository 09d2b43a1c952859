#include "tavk/common/EepromData.hpp"

#include <nlohmann/json.hpp>

#include "common/MatrixMath.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/JsonDisplay.hpp"

namespace tavk {
namespace {

template <class T>
std::string display(const T& record) {
    return utility::jsonDisplay(utility::serialization::toJsonValue(record), 0, 4);
}

}  // namespace

std::string toString(CameraBoardSocket socket) {
    return impl::mat::socketName(socket);
}

std::string CameraInfo::str() const {
    return display(*this);
}
std::string StereoPair::str() const {
    return display(*this);
}
std::string AccelAxisNoiseParams::str() const {
    return display(*this);
}
std::string GyroAxisNoiseParams::str() const {
    return display(*this);
}
std::string AccelerometerNoiseParams::str() const {
    return display(*this);
}
std::string GyroscopeNoiseParams::str() const {
    return display(*this);
}
std::string ImuNoiseParameters::str() const {
    return display(*this);
}
std::string ImuCalibrationParams::str() const {
    return display(*this);
}

}  // namespace tavk
