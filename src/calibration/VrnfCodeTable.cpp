#include "calibration/VrnfCodeTable.hpp"

namespace tavk::node {

const std::map<std::uint32_t, std::string>& vrnfCodeTable() {
    static const std::map<std::uint32_t, std::string> table = {
        {0x00000, "No error"},
        {0xA9000, "New calibration does not have a significant impact"},
        {0xE1001, "Recalibration unfinished"},
        {0xE1002, "Recalibration failed"},
        {0xE1003, "Recalibration did not converge"},
        {0xE1004, "Recalibration got no data"},
        {0xE1005, "Recalibration placed too many points behind the cameras"},
        {0xE2001, "Calibration check median error too high"},
        {0xE2002, "Calibration check insufficient coverage"},
        {0xE4000, "Loading stereo image failed"},
        {0xE4001, "Triangulation of stereo image failed"},
        {0xE4002, "Reprojection of stereo image failed"},
        {0xE4003, "Filtering stereo image failed"},
        {0xE4004, "Median computation for stereo image failed"},
        {0xE5001, "Ceres solver unfinished"},
        {0xE5002, "Ceres solver failed"},
        {0xE5003, "Ceres solver did not converge"},
        {0xE5004, "Ceres got no data"},
        {0xE5005, "The optimization can not be performed with zero translation"},
        {0xE5006, "Invalid baseline-adjustment input"},
        {0xE5007, "Ceres received non-finite optimization input"},
        {0xE5008, "Ceres received too few matched points"},
        {0xE5009, "Invalid world constraints input"},
        {0xE500A, "A world constraint does not depend on the vergence of any sensor"},
        {0xE500B, "Too few reliable matched points reconstruct in front of both cameras"},
        {0xE500C, "Invalid Ceres cheirality parameters"},
        {0xE6001, "No data for computing median"},
        {0xE7001, "No data for computing MAD"},
        {0xE7101, "No data for computing variance"},
        {0xE8000, "Sensor not found in VernierFit"},
        {0xE9000, "Not enough data"},
        {0xE9001, "Not enough coverage"},
        {0xE9002, "Find new calibration failed"},
        {0xE9003, "No data"},
        {0xE9004, "Invalid multisensor sensor input"},
        {0xE9005, "Invalid multisensor unique sensor input"},
        {0xE9006, "Invalid multisensor device input"},
        {0xE9007, "Invalid multisensor unique device input"},
        {0xE9008, "Requested sensors are not connected by measurement pairs"},
        {0xE9009, "A multisensor pairwise recalibration substep failed"},
        {0xE900A, "A multisensor pairwise recalibration changed the translation direction by 15 degrees or more"},
        {0xE900B, "Invalid world constraints"},
        {0xE900C,
         "Too few reliable points reconstruct in front of both cameras; the scene may be planar or have insufficient "
         "parallax"},
        {0xEA000, "Charuco board was not found."},
        {0xEA101, "Metric data are empty"},
        {0xEA102, "Data are empty"},
        {0xEB000, "Invalid device or device sensor map"},
        {0xEB001, "Invalid multi-image input"},
        {0xEC000, "Invalid computeCalibrationConfidence calibration input"},
        {0xEC001, "Invalid computeCalibrationConfidence sensor input"},
        {0xED000, "Invalid multi-device calibration request"},
        {0xED001, "Invalid multi-device calibration device"},
        {0xED002, "Invalid multi-device calibration sensor"},
        {0xED003, "Invalid multi-device calibration rigid transform"},
        {0xED004, "Invalid multi-device calibration constraint"},
        {0xED005, "Multi-device calibration optimization failed"},
        {0xEE000, "Invalid image for marker detection"},
        {0xEE001, "Unsupported marker type"},
    };
    return table;
}

// Built when the library loads, like the calibration library's own table.
[[maybe_unused]] static const bool builtAtLoad = (vrnfCodeTable(), true);

std::string vrnfCodeMessage(std::uint32_t code) {
    const auto& table = vrnfCodeTable();
    const auto it = table.find(code);
    return it == table.end() ? std::string("Unknown error code") : it->second;
}

}  // namespace tavk::node
