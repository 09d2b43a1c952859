// Stereo pairs from a calibration: candidate cameras, their geometry, and which one is left.
#include "tavk/device/StereoPairs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "device/session/DeviceBaseImpl.hpp"

namespace tavk {

namespace detail {

namespace {

using Vec3 = std::array<float, 3>;

float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float norm(const Vec3& v) {
    return std::sqrt(dot(v, v));
}

bool isFourByFour(const std::vector<std::vector<float>>& m) {
    return m.size() == 4 && std::all_of(m.begin(), m.end(), [](const auto& row) { return row.size() == 4; });
}

bool supportsColorOrMono(const CameraFeatures& camera) {
    return std::any_of(camera.supportedTypes.begin(), camera.supportedTypes.end(), [](CameraSensorType type) {
        return static_cast<int>(type) == 0 || static_cast<int>(type) == 1;
    });
}

}  // namespace

std::optional<float> stereoPairPositionDeltaInView(const std::vector<std::vector<float>>& a,
                                                   const std::vector<std::vector<float>>& b, bool vertical) {
    if (!isFourByFour(a) || !isFourByFour(b)) return std::nullopt;
    // The shared viewing direction: the sum of both optical axes.
    Vec3 forward{a[0][2] + b[0][2], a[1][2] + b[1][2], a[2][2] + b[2][2]};
    const float forwardLength = norm(forward);
    if (forwardLength <= 1e-6f) return std::nullopt;
    for (auto& c : forward) c /= forwardLength;
    // Up: the Y axis made perpendicular to the view.
    Vec3 up{-forward[0] * forward[1], 1.0f - forward[1] * forward[1], -forward[2] * forward[1]};
    const float upLength = norm(up);
    if (upLength <= 1e-6f) return std::nullopt;
    for (auto& c : up) c /= upLength;
    const Vec3 right{up[1] * forward[2] - up[2] * forward[1], up[2] * forward[0] - up[0] * forward[2],
                     up[0] * forward[1] - up[1] * forward[0]};
    const Vec3 delta{b[0][3] - a[0][3], b[1][3] - a[1][3], b[2][3] - a[2][3]};
    const float value = vertical ? dot(delta, up) : dot(delta, right);
    if (std::fabs(value) <= 1e-6f) return std::nullopt;
    return value;
}

bool stereoPairFirstCameraIsLeft(const CalibrationHandler& calibration, CameraBoardSocket first,
                                 CameraBoardSocket second, bool vertical, float fallback) {
    const bool byFallback = fallback < 0;
    try {
        CameraBoardSocket firstOrigin = CameraBoardSocket::AUTO;
        CameraBoardSocket secondOrigin = CameraBoardSocket::AUTO;
        const auto a = calibration.getExtrinsicsToOrigin(first, false, firstOrigin);
        const auto b = calibration.getExtrinsicsToOrigin(second, false, secondOrigin);
        if (firstOrigin != secondOrigin) return byFallback;
        const auto delta = stereoPairPositionDeltaInView(a, b, vertical);
        return delta ? *delta > 0 : byFallback;
    } catch (const std::exception&) {
        return byFallback;
    }
}

std::vector<StereoPair> StereoPairCalculator::find(const CalibrationHandler& calibration,
                                                   const std::vector<CameraFeatures>& features) {
    std::vector<const CameraFeatures*> candidates;
    for (const auto& camera : features) {
        if (supportsColorOrMono(camera)) candidates.push_back(&camera);
    }
    const float pi = std::acos(-1.0f);
    std::vector<StereoPair> pairs;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            const auto a = candidates[i]->socket;
            const auto b = candidates[j]->socket;
            if (!calibration.hasCameraCalibration(a) || !calibration.hasCameraCalibration(b)) continue;
            if (!calibration.checkExtrinsicsLink(a, b) && !calibration.checkExtrinsicsLink(b, a)) continue;
            if (candidates[i]->sensorName != candidates[j]->sensorName) continue;
            float halfView = std::min(calibration.getFov(a, false), calibration.getFov(b, false)) * pi / 180.0f * 0.5f;
            if (halfView == 0.0f) halfView = pi / 4.0f;
            if (calibration.getCameraZAxisAngle(a, b) > halfView) continue;
            const auto t = calibration.getCameraTranslationVector(a, b, false, LengthUnit::CENTIMETER);
            const bool vertical = std::fabs(t[1]) > std::fabs(t[0]);
            if (std::fabs(t[2]) > std::max(std::fabs(t[0]), std::fabs(t[1]))) continue;
            const float component = vertical ? t[1] : t[0];
            StereoPair pair;
            const bool aIsLeft = stereoPairFirstCameraIsLeft(calibration, a, b, vertical, component);
            pair.left = aIsLeft ? a : b;
            pair.right = aIsLeft ? b : a;
            pair.baseline = std::fabs(component);
            pair.isVertical = vertical;
            pairs.push_back(pair);
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const StereoPair& x, const StereoPair& y) { return x.baseline > y.baseline; });
    return pairs;
}

}  // namespace detail

std::vector<StereoPair> DeviceBase::getStereoPairs() {
    CalibrationHandler calibration;
    try {
        calibration = getCalibration();
        if (calibration.getEepromData().cameraData.empty()) throw std::runtime_error("No camera data found.");
    } catch (const std::exception&) {
        try {
            calibration = readFactoryCalibration();
        } catch (const std::exception&) {
            pimpl->sessionLogger->info("No calibration found.");
            return {};
        }
    }
    try {
        return detail::StereoPairCalculator::find(calibration, getConnectedCameraFeatures());
    } catch (const std::exception&) {
        pimpl->sessionLogger->warn("No stereo pairs found: check calibration.");
        return {};
    }
}

std::vector<StereoPair> DeviceBase::getAvailableStereoPairs() {
    return getStereoPairs();
}

}  // namespace tavk
