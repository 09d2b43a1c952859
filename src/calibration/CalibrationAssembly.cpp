/*
 * Turns a set of solved camera poses into a complete calibration based on the current one. Cameras
 * without a solved pose are first placed relative to an observed anchor camera, using the
 * extrinsics of the reference calibration. The completed poses are then converted into relative
 * extrinsics between neighbours in the socket chain, and optionally into the housing's extrinsics.
 * Poses are in metres, while the stored translations are in centimetres.
 */
#include "calibration/CalibrationAssembly.hpp"

#include <optional>
#include <stdexcept>

#include "tavk/utility/Matrix.hpp"

namespace tavk::node::detail {

namespace {

// Alignments 0 and 3 name no single camera, so they throw instead of picking a side.
CameraBoardSocket referenceCamera(const StereoPair& pair, StereoDepthConfig::AlgorithmControl::DepthAlign align) {
    switch (static_cast<int>(align)) {
        case 1:
        case 4: return pair.right;
        case 2:
        case 5: return pair.left;
        case 0:
        case 3: throw std::invalid_argument("Stereo depth alignment has no single reference camera.");
        default: throw std::invalid_argument("Invalid stereo depth alignment.");
    }
}

// Works on a copy, so the caller's pose stays usable for the next link.
Transform inverted(Transform transform) {
    matrix::invertSe3Matrix4x4InPlace(transform);
    return transform;
}

}  // namespace

CalibrationHandler assembleVernierFit(const CalibrationHandler& current, const CalibrationHandler& reference,
                                      const std::vector<CameraBoardSocket>& socketChain,
                                      const std::map<CameraBoardSocket, Transform>& poses, bool housingBase,
                                      const std::vector<StereoPair>& stereoPairs, Platform platform) {
    if (poses.empty()) throw std::invalid_argument("VernierFit has no calibrated camera poses.");
    auto all = poses;

    // The first stereo pair whose reference camera has a solved pose wins; the order of
    // stereoPairs therefore matters.
    std::optional<CameraBoardSocket> anchor;
    for (const auto& pair : stereoPairs) {
        const auto camera = referenceCamera(pair, defaultStereoDepthAlignment(pair, current, platform));
        if (poses.count(camera)) {
            anchor = camera;
            break;
        }
    }
    for (const auto socket : socketChain) {
        if (poses.count(socket)) continue;
        if (stereoPairs.empty()) {
            throw std::invalid_argument(
                "VernierFit requires a stereo pair to anchor unobserved cameras to factory extrinsics.");
        }
        if (!anchor) {
            throw std::invalid_argument(
                "VernierFit requires a stereo pair whose default depth reference camera is a calibration input to "
                "anchor unobserved cameras to factory extrinsics.");
        }
        const auto factory = reference.getCameraExtrinsics(*anchor, socket, false, LengthUnit::METER);
        all[socket] = matrix::matMul(factory, poses.at(*anchor));
    }

    CalibrationHandler result = current;
    for (std::size_t j = 0; j + 1 < socketChain.size(); ++j) {
        const auto a = socketChain[j];
        const auto b = socketChain[j + 1];
        // Goes from camera a back to the common frame, then into camera b. A chain of n sockets
        // gives n - 1 such links.
        const auto aToB = matrix::matMul(all.at(b), inverted(all.at(a)));
        auto translation = matrix::extractTranslationVector(aToB);
        // Metres to centimetres: 0.075 becomes 7.5.
        for (auto& value : translation) value *= 100.0f;
        result.updateCameraExtrinsics(a, b, matrix::extractRotationMatrix(aToB), translation);
    }

    if (housingBase) {
        const auto housingSocket = current.getEepromData().housingExtrinsics.toCameraSocket;
        const auto& pose = all.at(housingSocket);
        // Taken from result, not current, so the links just written are kept.
        auto data = result.getEepromData();
        data.housingExtrinsics.rotationMatrix = matrix::extractRotationMatrix(pose);
        data.housingExtrinsics.translation = Point3f(pose[0][3] * 100.0f, pose[1][3] * 100.0f, pose[2][3] * 100.0f);
        result = CalibrationHandler(data);
    }
    return result;
}

}  // namespace tavk::node::detail
