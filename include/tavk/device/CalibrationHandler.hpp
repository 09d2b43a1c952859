#pragma once

#include "tavk/utility/Export.hpp"
// Reads, edits, loads, saves and checks a device calibration record (tavk::EepromData).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/common/HousingCoordinateSystem.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/Size2f.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

namespace detail {
class StereoPairCalculator;
}

/// A calibration record with its queries. A plain value: copies are independent records.
///
/// Translations are stored in centimetres; getters that take a LengthUnit convert from them.
/// Matrices are row-major nested vectors; transforms are 4x4 [R t; 0 0 0 1] mapping points from
/// the source camera's frame into the destination's.
class TAVK_API CalibrationHandler {
public:
    using Matrix = std::vector<std::vector<float>>;

    /// Result of the extrinsic graph check.
    struct ExtrinsicGraphValidationResult {
        enum Status : std::int32_t { VALID = 0, CYCLE = 1, DANGLING_REFERENCE = 2, MISSING_LINK = 3 };
        std::int32_t status = VALID;
        CameraBoardSocket first = CameraBoardSocket::AUTO;
        CameraBoardSocket second = CameraBoardSocket::AUTO;
    };

    CalibrationHandler() = default;
    /// Copies the record; validates it (throwing) when `validate` holds true.
    explicit CalibrationHandler(const EepromData& data, std::optional<bool> validate = std::nullopt);
    /// Loads a calibration file (a JSON object). Non-finite values saved as "NaN", "Infinity"
    /// and "-Infinity" are read back as such. Throws std::runtime_error for a missing file or a
    /// top level that is not an object, and the JSON library's errors for malformed content.
    explicit CalibrationHandler(const std::string& calibrationFile, std::optional<bool> validate = std::nullopt);
    /// Imports the older 444-byte calibration data file with its board JSON ("board_config").
    CalibrationHandler(const std::string& calibrationDataFile, const std::string& boardConfigFile,
                       std::optional<bool> validate = std::nullopt);

    /// Reads the record from a JSON object (only present keys; absent keys keep their defaults).
    /// Throws std::runtime_error when `json` is not an object.
    static CalibrationHandler fromJson(const nlohmann::json& json, std::optional<bool> validate = std::nullopt);
    /// The record's JSON object (non-finite floats stay numbers in the value).
    nlohmann::json eepromToJson() const;
    /// Writes the record as JSON indented by 4 with a final newline. An existing regular file is
    /// replaced only once the new content is completely written. Non-finite floats are written
    /// as "NaN", "Infinity" or "-Infinity" so the file stays loadable. Returns false (and logs)
    /// when the file cannot be written.
    bool eepromToJsonFile(const std::string& destPath) const;
    EepromData getEepromData() const { return eepromData; }

    // Identity and board.
    void setBoardInfo(std::string deviceName, std::string productName, std::string boardName, std::string boardRev,
                      std::string boardConf, std::string hardwareConf, std::string batchName, std::uint64_t batchTime,
                      std::uint32_t boardOptions, std::string boardCustom = "");
    void setBoardInfo(std::string productName, std::string boardName, std::string boardRev, std::string boardConf,
                      std::string hardwareConf, std::string batchName, std::uint64_t batchTime,
                      std::uint32_t boardOptions, std::string boardCustom = "");
    void setBoardInfo(std::string boardName, std::string boardRev);
    void setDeviceName(std::string deviceName);
    void setProductName(std::string productName);

    // Validation.
    bool hasCalibrationData() const;
    /// Checks the extrinsic graph; throws std::runtime_error or prints a warning on a finding.
    void validateCalibrationHandler(bool throwOnError = true) const;
    /// Whether the cameras form one chain headed by CAM_B or CAM_C.
    bool validateCameraArray() const;

    // Intrinsics, distortion, field of view.
    bool hasCameraCalibration(CameraBoardSocket socket) const;
    Matrix getCameraIntrinsics(CameraBoardSocket socket, int resizeWidth = -1, int resizeHeight = -1,
                               Point2f topLeftPixelId = Point2f(), Point2f bottomRightPixelId = Point2f(),
                               bool keepAspectRatio = true) const;
    Matrix getCameraIntrinsics(CameraBoardSocket socket, std::tuple<int, int> destShape,
                               Point2f topLeftPixelId = Point2f(), Point2f bottomRightPixelId = Point2f(),
                               bool keepAspectRatio = true) const;
    Matrix getCameraIntrinsics(CameraBoardSocket socket, Size2f destShape, Point2f topLeftPixelId = Point2f(),
                               Point2f bottomRightPixelId = Point2f(), bool keepAspectRatio = true) const;
    std::tuple<Matrix, int, int> getDefaultIntrinsics(CameraBoardSocket socket) const;
    void setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics, int width, int height);
    void setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics, std::tuple<int, int> frameSize);
    void setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics, Size2f frameSize);
    std::uint32_t getSourceWidth(CameraBoardSocket socket) const;
    std::uint32_t getSourceHeight(CameraBoardSocket socket) const;
    std::vector<float> getDistortionCoefficients(CameraBoardSocket socket) const;
    void setDistortionCoefficients(CameraBoardSocket socket, std::vector<float> coefficients);
    CameraModel getDistortionModel(CameraBoardSocket socket) const;
    void setCameraType(CameraBoardSocket socket, CameraModel model);
    float getFov(CameraBoardSocket socket, bool useSpec = true) const;
    void setFov(CameraBoardSocket socket, float hfov);
    std::uint8_t getLensPosition(CameraBoardSocket socket) const;
    void setLensPosition(CameraBoardSocket socket, std::uint8_t lensPosition);

    // Extrinsics and stereo.
    Matrix getCameraExtrinsics(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera,
                               bool useSpecTranslation = false, LengthUnit unit = LengthUnit::CENTIMETER) const;
    std::vector<float> getCameraTranslationVector(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera,
                                                  bool useSpecTranslation = true,
                                                  LengthUnit unit = LengthUnit::CENTIMETER) const;
    Matrix getCameraRotationMatrix(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const;
    float getBaselineDistance(CameraBoardSocket cam1 = CameraBoardSocket::CAM_C,
                              CameraBoardSocket cam2 = CameraBoardSocket::CAM_B, bool useSpecTranslation = true,
                              LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// Transform from `socket` to the origin of its chain; the origin is written to `originSocket`.
    Matrix getExtrinsicsToOrigin(CameraBoardSocket socket, bool useSpecTranslation,
                                 CameraBoardSocket& originSocket) const;
    CameraBoardSocket getCameraWithLowestId() const;
    /// Stores a link. Throws (and leaves the record as it was) when the rotation or a translation
    /// is malformed or when the link would close a cycle.
    void setCameraExtrinsics(CameraBoardSocket srcCameraId, CameraBoardSocket destCameraId, Matrix rotationMatrix,
                             std::vector<float> translation, std::vector<float> specTranslation = {0, 0, 0});
    void updateCameraExtrinsics(CameraBoardSocket srcCameraId, CameraBoardSocket destCameraId, Matrix rotationMatrix,
                                std::vector<float> translation);
    CameraBoardSocket getStereoLeftCameraId() const;
    CameraBoardSocket getStereoRightCameraId() const;
    Matrix getStereoLeftRectificationRotation() const;
    Matrix getStereoRightRectificationRotation() const;
    void setStereoLeft(CameraBoardSocket cameraId, Matrix rectifiedRotation);
    void setStereoRight(CameraBoardSocket cameraId, Matrix rectifiedRotation);

    // IMU and housing.
    Matrix getImuToCameraExtrinsics(CameraBoardSocket cameraId, bool useSpecTranslation = false,
                                    LengthUnit unit = LengthUnit::CENTIMETER) const;
    Matrix getCameraToImuExtrinsics(CameraBoardSocket cameraId, bool useSpecTranslation = false,
                                    LengthUnit unit = LengthUnit::CENTIMETER) const;
    void setImuExtrinsics(CameraBoardSocket destCameraId, Matrix rotationMatrix, std::vector<float> translation,
                          std::vector<float> specTranslation = {0, 0, 0});
    ImuCalibrationParams getImuParameters() const { return eepromData.imuCalibrationParams; }
    /// Stores noise, then accelerometer, then gyroscope; a failing shape check keeps what came before.
    void setImuParameters(const ImuCalibrationParams& params);
    ImuNoiseParameters getImuNoiseParameters() const { return eepromData.imuCalibrationParams.noise; }
    Matrix getAccelerometerCalibration() const { return eepromData.imuCalibrationParams.accelerometer; }
    Matrix getGyroscopeCalibration() const { return eepromData.imuCalibrationParams.gyroscope; }
    void setAccelerometerCalibration(const Matrix& calibration);
    void setGyroscopeCalibration(const Matrix& calibration);
    /// Transform from the camera `cameraId` to the housing coordinate system `housingCS`.
    Matrix getHousingCalibration(CameraBoardSocket cameraId, HousingCoordinateSystem housingCS,
                                 bool useSpecTranslation = true, LengthUnit unit = LengthUnit::CENTIMETER) const;

protected:
    // The stereo-pair search weighs the angle between optical axes and the chain links.
    friend class detail::StereoPairCalculator;

    float getCameraZAxisAngle(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const;
    bool checkExtrinsicsLink(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const;
    Matrix getHousingToHousingOriginExtrinsics(HousingCoordinateSystem housingCS, bool useSpecTranslation,
                                               CameraBoardSocket& originSocket, LengthUnit unit) const;
    void setHousingToHousingOriginExtrinsics(Matrix rotationMatrix, std::vector<float> translation, LengthUnit unit);
    ExtrinsicGraphValidationResult validateExtrinsicGraph() const;
    void validateIntrinsicsMatrix(CameraBoardSocket socket) const;
    bool checkSrcLinks(CameraBoardSocket headSocket) const;
    Matrix computeExtrinsicMatrix(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera,
                                  bool useSpecTranslation) const;

    EepromData eepromData;

private:
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

public:
    TAVK_MEMBER_LIST(CalibrationHandler, eepromData)
};

/// A handler of a single camera kept under the socket CBA.
class TAVK_API CBACalibrationHandler : public CalibrationHandler {
public:
    CBACalibrationHandler() = default;
    /// Throws std::runtime_error unless the record holds exactly one camera; moves it under CBA.
    explicit CBACalibrationHandler(const EepromData& data, std::optional<bool> validate = std::nullopt);
    static CBACalibrationHandler fromJson(const nlohmann::json& json, std::optional<bool> validate = std::nullopt);

    bool hasCameraCalibration() const { return CalibrationHandler::hasCameraCalibration(CameraBoardSocket::CBA); }
    Matrix getCameraIntrinsics(int resizeWidth = -1, int resizeHeight = -1, Point2f topLeftPixelId = Point2f(),
                               Point2f bottomRightPixelId = Point2f(), bool keepAspectRatio = true) const;
    Matrix getCameraIntrinsics(std::tuple<int, int> destShape, Point2f topLeftPixelId = Point2f(),
                               Point2f bottomRightPixelId = Point2f(), bool keepAspectRatio = true) const;
    Matrix getCameraIntrinsics(Size2f destShape, Point2f topLeftPixelId = Point2f(),
                               Point2f bottomRightPixelId = Point2f(), bool keepAspectRatio = true) const;
    std::tuple<Matrix, int, int> getDefaultIntrinsics() const;
    void setCameraIntrinsics(Matrix intrinsics, int width, int height);
    void setCameraIntrinsics(Matrix intrinsics, std::tuple<int, int> frameSize);
    void setCameraIntrinsics(Matrix intrinsics, Size2f frameSize);
    std::uint32_t getSourceWidth() const;
    std::uint32_t getSourceHeight() const;
    std::vector<float> getDistortionCoefficients() const;
    void setDistortionCoefficients(const std::vector<float>& coefficients);
    CameraModel getDistortionModel() const;
    void setCameraType(CameraModel model);
    float getFov(bool useSpec = true) const;
    void setFov(float hfov);
    std::uint8_t getLensPosition() const;
    void setLensPosition(std::uint8_t lensPosition);
};

}  // namespace tavk
