// Texts and small helpers of the health check's records.
#include <cmath>
#include <sstream>

#include "tavk/device/HealthCheck.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

// Turns the values of a health check into text, tests matrices and gives requested checks their
// failed values. The enum functions feed the issue list, and the issue list feeds both the full
// metrics text and the warning logged when a prerequisite fails. Values outside the known
// enumerators get a fallback text instead of an error. The stop helper turns the caller's callback
// into an exception that ends the running check.
UsbGeneration usbSpeedToGeneration(UsbSpeed speed) {
    const auto value = static_cast<std::int32_t>(speed);
    // The enum values are converted by number, which relies on 1 to 5 meaning the same generation
    // in both enums. A speed of 0 or 6 gives UNKNOWN. Changing the order of either enum would
    // break this without a compile error.
    if (value >= 1 && value <= 5) return static_cast<UsbGeneration>(value);
    return UsbGeneration::UNKNOWN;
}

std::string usbGenerationToString(UsbGeneration generation) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new one. A value outside the enum leaves the switch and reads UNKNOWN.
    switch (generation) {
        case UsbGeneration::USB_1_0: return "USB 1.0";
        case UsbGeneration::USB_1_1: return "USB 1.1";
        case UsbGeneration::USB_2_0: return "USB 2.0";
        case UsbGeneration::USB_3_0: return "USB 3.0";
        case UsbGeneration::USB_3_1: return "USB 3.1";
        case UsbGeneration::UNKNOWN: break;
    }
    return "UNKNOWN";
}

std::string healthCheckResultToString(HealthCheckResult result) {
    switch (result) {
        case HealthCheckResult::PASS: return "pass";
        case HealthCheckResult::FAIL: return "fail";
        // NOT_RUN shares the fallback text, so a value outside the enum also reads as not run.
        case HealthCheckResult::NOT_RUN: break;
    }
    return "not run";
}

std::string healthCheckIssueTypeToString(HealthCheckIssueType type) {
    switch (type) {
        case HealthCheckIssueType::WARNING: return "warning";
        case HealthCheckIssueType::ERROR: return "error";
    }
    return "unknown";
}

// These names mostly match the field names printed by toString. The power stage is an exception:
// it reads powerSupply here, while the field is printed as powerSupplyFunctionality.
std::string healthCheckIssueStageToString(HealthCheckIssueStage stage) {
    switch (stage) {
        case HealthCheckIssueStage::CONNECTION: return "connection";
        case HealthCheckIssueStage::DEVICE_AVAILABILITY: return "deviceAvailability";
        case HealthCheckIssueStage::USB_GENERATION: return "usbGeneration";
        case HealthCheckIssueStage::BANDWIDTH: return "bandwidth";
        case HealthCheckIssueStage::CAMERA_FUNCTIONALITY: return "cameraFunctionality";
        case HealthCheckIssueStage::CAMERA_CALIBRATION: return "cameraCalibration";
        case HealthCheckIssueStage::IMU_FUNCTIONALITY: return "imuFunctionality";
        case HealthCheckIssueStage::IMU_CALIBRATION: return "imuCalibration";
        case HealthCheckIssueStage::POWER_SUPPLY: return "powerSupply";
    }
    return "unknown";
}

// Gives the socket's number, not a name, so a socket with value 2 appears as "2" in the issue
// texts.
std::string socketToString(CameraBoardSocket socket) {
    return std::to_string(static_cast<int>(socket));
}

// The size of every row is compared, so a ragged matrix is rejected as well as one holding NaN or
// infinity. The calibration checks use it for 3x3 intrinsics, 4x4 extrinsics and 3x4 IMU matrices.
bool isFiniteMatrix(const std::vector<std::vector<float>>& matrix, std::uint64_t rows, std::uint64_t cols) {
    if (matrix.size() != rows) return false;
    for (const auto& row : matrix) {
        if (row.size() != cols) return false;
        for (const float value : row)
            if (!std::isfinite(value)) return false;
    }
    return true;
}

// Overwrites whatever the requested fields hold, so it belongs before the first check has produced
// a result. Checks that were not requested keep their values.
void setRequestedChecksFailed(HealthCheckMetrics& metrics, const HealthCheckConfig& config) {
    if (metrics.issues.empty()) {
        logger::warn("Requested health check diagnostics will be marked failed because a prerequisite failed.");
    } else {
        logger::warn("Requested health check diagnostics will be marked failed because a prerequisite failed: {}",
                     serializeIssues(metrics.issues));
    }
    // USB generation and bandwidth have no pass or fail value, so UNKNOWN and 0 stand for their
    // failure.
    if (config.usbGeneration) metrics.usbGeneration = UsbGeneration::UNKNOWN;
    if (config.bandwidth) metrics.bandwidthMbps = 0.0f;
    if (config.cameraFunctionality) metrics.cameraFunctionality = HealthCheckResult::FAIL;
    if (config.cameraCalibration) metrics.cameraCalibration = HealthCheckResult::FAIL;
    if (config.imuFunctionality) metrics.imuFunctionality = HealthCheckResult::FAIL;
    if (config.imuCalibration) metrics.imuCalibration = HealthCheckResult::FAIL;
    if (config.powerSupply) metrics.powerSupplyFunctionality = HealthCheckResult::FAIL;
}

void throwIfStopRequested(const HealthCheckStopCallback& stopRequested) {
    // An empty callback must be tested first, since calling an empty std::function throws
    // std::bad_function_call. Runs started without a callback pass through here.
    if (stopRequested && stopRequested()) throw HealthCheckStopRequested{};
}

namespace {

// The message in double quotes, with inner quotes and backslashes escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // The backslash is added before the character itself, so the message a"b comes out as
        // "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

// An empty list gives "[]". Further entries start on a new line after a comma, so the text can
// span several lines in a log.
std::string serializeIssues(const std::vector<HealthCheckIssue>& issues) {
    std::string out = "[";
    for (std::size_t i = 0; i < issues.size(); ++i) {
        if (i > 0) out += ",\n";
        out += "{type=" + healthCheckIssueTypeToString(issues[i].type) +
               ", stage=" + healthCheckIssueStageToString(issues[i].stage) + ", message=" + quoted(issues[i].message) +
               "}";
    }
    return out + "]";
}

std::string HealthCheckMetrics::toString() const {
    auto result = [](HealthCheckResult r) { return healthCheckResultToString(r); };
    auto flag = [](bool b) { return b ? "true" : "false"; };
    // The stream keeps its default precision of six significant digits, so a bandwidth of 1234.567
    // is printed as 1234.57.
    std::ostringstream out;
    out << "HealthCheckMetrics(\n"
        << "  usbGeneration=" << usbGenerationToString(usbGeneration) << ",\n"
        << "  bandwidthMbps=" << bandwidthMbps << ",\n"
        << "  cameraFunctionality=" << result(cameraFunctionality) << ",\n"
        << "  cameraCalibration=" << result(cameraCalibration) << ",\n"
        << "  imuFunctionality=" << result(imuFunctionality) << ",\n"
        << "  imuCalibration=" << result(imuCalibration) << ",\n"
        << "  powerSupplyFunctionality=" << result(powerSupplyFunctionality) << ",\n"
        << "  deviceInUse=" << flag(deviceInUse) << ",\n"
        << "  deviceInSetupMode=" << flag(deviceInSetupMode) << ",\n"
        << "  missingUdevRules=" << flag(missingUdevRules) << ",\n"
        << "  issues=" << serializeIssues(issues) << "\n"
        << ")";
    return out.str();
}

}  // namespace tavk
