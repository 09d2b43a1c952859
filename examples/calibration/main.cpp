// Finds and corrects a stereo calibration that drifted: the device's two mono cameras feed an
// AutoCalibration node, whose VernierFit child hands synchronised pairs to the calibration
// library (vernier_fit). In ON_START mode it first validates the calibration the device holds;
// when that fails it recalibrates from the scene, applies the result to the device and (with
// --flash) stores it in the EEPROM. The example prints the turn between the right camera's
// rotation in the stored and in the renewed calibration.
// Usage: tarvik-calibration --device ADDRESS [--flash]
// Against the emulator, whose profile qrnc2-calibration-drifted holds a calibration turned by a
// degree from the rig it renders:
//   build/emulator/app/tarvik-emulator --address 127.0.0.2 --profile qrnc2-calibration-drifted &
//   build/examples/calibration/tarvik-calibration --device 127.0.0.2
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "vrnf/version.hpp"

namespace {

using tavk::CameraBoardSocket;

// Angle in degrees of the rotation that takes the left-to-right rotation of `a` to that of `b`.
double turnDeg(const tavk::CalibrationHandler& a, const tavk::CalibrationHandler& b) {
    const auto ra = a.getCameraRotationMatrix(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
    const auto rb = b.getCameraRotationMatrix(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
    double trace = 0;  // trace of ra * rb^T
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += double(ra[i][k]) * double(rb[i][k]);
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address;
    bool flash = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--device" && i + 1 < argc) {
            address = argv[++i];
        } else if (arg == "--flash") {
            flash = true;
        } else {
            std::cerr << "usage: " << argv[0] << " --device ADDRESS [--flash]\n";
            return 2;
        }
    }
    if (address.empty()) {
        std::cerr << "usage: " << argv[0] << " --device ADDRESS [--flash]\n";
        return 2;
    }
    using namespace std::chrono_literals;
    try {
        std::cout << "calibration library vernier_fit " << vrnf::version() << "\n";
        const auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(address));
        const auto stored = device->getCalibration();

        tavk::Pipeline pipeline(device);
        auto left = pipeline.create<tavk::node::Camera>()->build(CameraBoardSocket::CAM_B, std::nullopt, 10.0f);
        auto right = pipeline.create<tavk::node::Camera>()->build(CameraBoardSocket::CAM_C, std::nullopt, 10.0f);
        auto calibration = pipeline.create<tavk::node::AutoCalibration>()->build(left, right);
        calibration->initialConfig->mode = tavk::AutoCalibrationConfig::Mode::ON_START;
        calibration->initialConfig->flashCalibration = flash;
        auto results = calibration->output.createOutputQueue(4, false);
        pipeline.start();
        std::cout << "validating the stored calibration, recalibrating if it fails\n";

        bool timedOut = false;
        const auto result = results->get<tavk::AutoCalibrationResult>(300s, timedOut);
        if (timedOut || !result) {
            std::cerr << "no calibration result within 300 s\n";
            return 1;
        }
        std::printf("result: %s, data confidence %.2f, calibration confidence %.2f\n",
                    result->passed ? "passed" : "not passed", result->dataConfidence, result->calibrationConfidence);
        if (!result->info.empty()) std::cout << "  " << result->info << "\n";
        if (!result->passed) return 1;
        std::printf("the renewed calibration turns the right camera by %.2f deg from the stored one\n",
                    turnDeg(stored, result->calibration));
        // The node hands the calibration to the device after it reports the result.
        double turned = turnDeg(stored, device->getCalibration());
        for (int i = 0; i < 300 && turned < 0.5 * turnDeg(stored, result->calibration); ++i) {
            std::this_thread::sleep_for(100ms);
            turned = turnDeg(stored, device->getCalibration());
        }
        std::printf("the device now holds a calibration turned by %.2f deg from the stored one%s\n", turned,
                    flash ? ", and its EEPROM too" : "; --flash also stores it");
        pipeline.stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
