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
    /// A matrix as rows of floats (row-major).
    using Matrix = std::vector<std::vector<float>>;

    /// Result of the extrinsic graph check.
    struct ExtrinsicGraphValidationResult {
        /// What the check found (the first finding only).
        enum Status : std::int32_t {
            VALID = 0,               ///< every chain ends at one common origin camera
            CYCLE = 1,               ///< a chain comes back to a camera: first links to second
            DANGLING_REFERENCE = 2,  ///< first links to second, which has no calibration
            MISSING_LINK = 3         ///< two chains end at different origins, first and second
        };
        std::int32_t status = VALID;                         ///< a Status value
        CameraBoardSocket first = CameraBoardSocket::AUTO;   ///< first camera of the finding; AUTO when VALID
        CameraBoardSocket second = CameraBoardSocket::AUTO;  ///< second camera of the finding; AUTO when VALID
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
    /// A copy of the calibration record.
    EepromData getEepromData() const { return eepromData; }

    // Identity and board.
    /// Sets the device name and the board identity below.
    void setBoardInfo(std::string deviceName, std::string productName, std::string boardName, std::string boardRev,
                      std::string boardConf, std::string hardwareConf, std::string batchName, std::uint64_t batchTime,
                      std::uint32_t boardOptions, std::string boardCustom = "");
    /// Sets product, board name and revision, board and hardware configuration, batch time (seconds
    /// since the epoch), board option bits and custom text; raises the record version to 7.
    /// `batchName` is no longer stored (a non-empty one logs a warning).
    void setBoardInfo(std::string productName, std::string boardName, std::string boardRev, std::string boardConf,
                      std::string hardwareConf, std::string batchName, std::uint64_t batchTime,
                      std::uint32_t boardOptions, std::string boardCustom = "");
    /// Sets board name and revision only (the version is kept).
    void setBoardInfo(std::string boardName, std::string boardRev);
    /// Sets the device name; raises the record version to 7.
    void setDeviceName(std::string deviceName);
    /// Sets the product name; raises the record version to 7.
    void setProductName(std::string productName);

    // Validation.
    /// Whether the record (version 4 or later) holds at least one camera.
    bool hasCalibrationData() const;
    /// Checks the extrinsic graph; throws std::runtime_error or prints a warning on a finding.
    void validateCalibrationHandler(bool throwOnError = true) const;
    /// Whether the cameras form one chain headed by CAM_B or CAM_C.
    bool validateCameraArray() const;

    // Intrinsics, distortion, field of view.
    /// Whether the record (version 4 or later) holds the camera on `socket`.
    bool hasCameraCalibration(CameraBoardSocket socket) const;
    /// The 3x3 camera matrix [fx 0 cx; 0 fy cy; 0 0 1] in pixels of the camera on `socket`, for an
    /// image resized to `resizeWidth` x `resizeHeight` pixels (-1 for both: the calibrated size; -1
    /// for one: kept in proportion). With `keepAspectRatio` the image is scaled evenly and the overflow
    /// cropped symmetrically (a wide sensor read into a near-square image is fitted and centred
    /// instead); without it each axis is scaled on its own. Then the principal point is moved by the
    /// crop whose corners are `topLeftPixelId` and `bottomRightPixelId` (pixels of the resized image).
    /// Throws std::runtime_error for a record older than version 4, a camera without intrinsics, or a
    /// crop outside the image or with its corners swapped.
    Matrix getCameraIntrinsics(CameraBoardSocket socket, int resizeWidth = -1, int resizeHeight = -1,
                               Point2f topLeftPixelId = Point2f(), Point2f bottomRightPixelId = Point2f(),
                               bool keepAspectRatio = true) const;
    /// As above, the size given as (width, height).
    Matrix getCameraIntrinsics(CameraBoardSocket socket, std::tuple<int, int> destShape,
                               Point2f topLeftPixelId = Point2f(), Point2f bottomRightPixelId = Point2f(),
                               bool keepAspectRatio = true) const;
    /// As above, the size given as a Size2f (cut to whole pixels).
    Matrix getCameraIntrinsics(CameraBoardSocket socket, Size2f destShape, Point2f topLeftPixelId = Point2f(),
                               Point2f bottomRightPixelId = Point2f(), bool keepAspectRatio = true) const;
    /// The stored camera matrix with the width and height in pixels it was calibrated at. Throws
    /// std::runtime_error when the camera has no (valid) intrinsics.
    std::tuple<Matrix, int, int> getDefaultIntrinsics(CameraBoardSocket socket) const;
    /// Stores the 3x3 camera matrix and the size it belongs to (1 to 65535 pixels each); adds the
    /// camera when it is missing. Throws std::runtime_error for a malformed matrix or size.
    void setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics, int width, int height);
    /// As above, the size given as (width, height).
    void setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics, std::tuple<int, int> frameSize);
    /// As above; the size must be whole numbers of pixels.
    void setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics, Size2f frameSize);
    /// The width in pixels the camera was calibrated at; throws std::runtime_error without the camera.
    std::uint32_t getSourceWidth(CameraBoardSocket socket) const;
    /// The height in pixels the camera was calibrated at; throws std::runtime_error without the camera.
    std::uint32_t getSourceHeight(CameraBoardSocket socket) const;
    /// The distortion coefficients as stored (k1, k2, p1, p2, k3, k4, k5, k6, s1..s4, τx, τy for the
    /// perspective model); a fisheye camera gives exactly k1..k4, missing ones 0. Throws
    /// std::runtime_error when the camera has no (valid) intrinsics.
    std::vector<float> getDistortionCoefficients(CameraBoardSocket socket) const;
    /// Stores up to 14 coefficients (more throw std::runtime_error); adds the camera when missing.
    void setDistortionCoefficients(CameraBoardSocket socket, std::vector<float> coefficients);
    /// The lens model of the camera; throws std::runtime_error without the camera.
    CameraModel getDistortionModel(CameraBoardSocket socket) const;
    /// Sets the lens model of the camera; adds the camera when missing.
    void setCameraType(CameraBoardSocket socket, CameraModel model);
    /// Horizontal field of view in degrees: the design value with `useSpec`, else computed from the
    /// calibrated width and fx. Throws std::runtime_error without the camera.
    float getFov(CameraBoardSocket socket, bool useSpec = true) const;
    /// Sets the design horizontal field of view in degrees; adds the camera when missing.
    void setFov(CameraBoardSocket socket, float hfov);
    /// The focus lens position (0 to 255) the camera was calibrated at; throws without the camera.
    std::uint8_t getLensPosition(CameraBoardSocket socket) const;
    /// Sets the focus lens position of the calibration; adds the camera when missing.
    void setLensPosition(CameraBoardSocket socket, std::uint8_t lensPosition);

    // Extrinsics and stereo.
    /// The 4x4 transform of points from `srcCamera`'s frame into `dstCamera`'s, through their
    /// chains' common origin; translation in `unit`, from the measured translations or, with
    /// `useSpecTranslation`, the design ones. Throws std::runtime_error when either camera is
    /// missing or their chains do not meet.
    Matrix getCameraExtrinsics(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera,
                               bool useSpecTranslation = false, LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// The translation (x, y, z) of getCameraExtrinsics, in `unit`; the design values by default.
    std::vector<float> getCameraTranslationVector(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera,
                                                  bool useSpecTranslation = true,
                                                  LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// The 3x3 rotation of getCameraExtrinsics.
    Matrix getCameraRotationMatrix(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const;
    /// The distance between the two cameras in `unit` (the length of their translation); by default
    /// between CAM_C and CAM_B from the design values.
    float getBaselineDistance(CameraBoardSocket cam1 = CameraBoardSocket::CAM_C,
                              CameraBoardSocket cam2 = CameraBoardSocket::CAM_B, bool useSpecTranslation = true,
                              LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// Transform from `socket` to the origin of its chain; the origin is written to `originSocket`.
    Matrix getExtrinsicsToOrigin(CameraBoardSocket socket, bool useSpecTranslation,
                                 CameraBoardSocket& originSocket) const;
    /// The calibrated camera with the lowest socket number; throws std::runtime_error when there is none.
    CameraBoardSocket getCameraWithLowestId() const;
    /// Stores a link. Throws (and leaves the record as it was) when the rotation or a translation
    /// is malformed or when the link would close a cycle.
    void setCameraExtrinsics(CameraBoardSocket srcCameraId, CameraBoardSocket destCameraId, Matrix rotationMatrix,
                             std::vector<float> translation, std::vector<float> specTranslation = {0, 0, 0});
    /// Replaces rotation and translation (centimetres) of the existing link from `srcCameraId` to
    /// `destCameraId`, keeping its design translation. Throws std::runtime_error when the camera has
    /// no link, or links to another camera.
    void updateCameraExtrinsics(CameraBoardSocket srcCameraId, CameraBoardSocket destCameraId, Matrix rotationMatrix,
                                std::vector<float> translation);
    /// The left camera of the stored stereo rectification.
    CameraBoardSocket getStereoLeftCameraId() const;
    /// The right camera of the stored stereo rectification.
    CameraBoardSocket getStereoRightCameraId() const;
    /// The 3x3 rectifying rotation of the left camera; throws std::runtime_error when none is stored.
    Matrix getStereoLeftRectificationRotation() const;
    /// The 3x3 rectifying rotation of the right camera; throws std::runtime_error when none is stored.
    Matrix getStereoRightRectificationRotation() const;
    /// Sets the left camera and its 3x3 rectifying rotation (another shape throws std::runtime_error).
    void setStereoLeft(CameraBoardSocket cameraId, Matrix rectifiedRotation);
    /// Sets the right camera and its 3x3 rectifying rotation (another shape throws std::runtime_error).
    void setStereoRight(CameraBoardSocket cameraId, Matrix rectifiedRotation);

    // IMU and housing.
    /// The 4x4 transform of points from the IMU's frame into `cameraId`'s (through the IMU's linked
    /// camera), translation in `unit`. Throws std::runtime_error when the record has no IMU
    /// extrinsics or no such camera.
    Matrix getImuToCameraExtrinsics(CameraBoardSocket cameraId, bool useSpecTranslation = false,
                                    LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// The inverse of getImuToCameraExtrinsics: from `cameraId`'s frame into the IMU's.
    Matrix getCameraToImuExtrinsics(CameraBoardSocket cameraId, bool useSpecTranslation = false,
                                    LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// Stores the IMU's link to `destCameraId`: rotation (3x3) and measured and design translations
    /// in centimetres. Throws std::runtime_error for a malformed rotation or translation.
    void setImuExtrinsics(CameraBoardSocket destCameraId, Matrix rotationMatrix, std::vector<float> translation,
                          std::vector<float> specTranslation = {0, 0, 0});
    /// The IMU's noise and sensor calibration.
    ImuCalibrationParams getImuParameters() const { return eepromData.imuCalibrationParams; }
    /// Stores noise, then accelerometer, then gyroscope; a failing shape check keeps what came before.
    void setImuParameters(const ImuCalibrationParams& params);
    /// The IMU's noise parameters.
    ImuNoiseParameters getImuNoiseParameters() const { return eepromData.imuCalibrationParams.noise; }
    /// The accelerometer's 3x4 [Q|b] correction (Q scale and axis alignment, b bias).
    Matrix getAccelerometerCalibration() const { return eepromData.imuCalibrationParams.accelerometer; }
    /// The gyroscope's 3x4 [Q|b] correction.
    Matrix getGyroscopeCalibration() const { return eepromData.imuCalibrationParams.gyroscope; }
    /// Stores the accelerometer's 3x4 [Q|b] correction; another shape throws std::runtime_error.
    void setAccelerometerCalibration(const Matrix& calibration);
    /// Stores the gyroscope's 3x4 [Q|b] correction; another shape throws std::runtime_error.
    void setGyroscopeCalibration(const Matrix& calibration);
    /// Transform from the camera `cameraId` to the housing coordinate system `housingCS`.
    Matrix getHousingCalibration(CameraBoardSocket cameraId, HousingCoordinateSystem housingCS,
                                 bool useSpecTranslation = true, LengthUnit unit = LengthUnit::CENTIMETER) const;

protected:
    // The stereo-pair search weighs the angle between optical axes and the chain links.
    friend class detail::StereoPairCalculator;

    /// Angle in radians between the two cameras' optical axes.
    float getCameraZAxisAngle(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const;
    /// Whether following `srcCamera`'s chain reaches `dstCamera`.
    bool checkExtrinsicsLink(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const;
    /// Transform between the housing point `housingCS` and the housing extrinsics' camera (written to
    /// `originSocket`), translation in `unit`.
    Matrix getHousingToHousingOriginExtrinsics(HousingCoordinateSystem housingCS, bool useSpecTranslation,
                                               CameraBoardSocket& originSocket, LengthUnit unit) const;
    /// Stores the housing extrinsics' rotation and translation (given in `unit`).
    void setHousingToHousingOriginExtrinsics(Matrix rotationMatrix, std::vector<float> translation, LengthUnit unit);
    /// The first finding of the extrinsic graph check.
    ExtrinsicGraphValidationResult validateExtrinsicGraph() const;
    /// Throws std::runtime_error unless the camera has a size and a well-formed camera matrix.
    void validateIntrinsicsMatrix(CameraBoardSocket socket) const;
    /// Whether one chain without loops from `headSocket` reaches every calibrated camera.
    bool checkSrcLinks(CameraBoardSocket headSocket) const;
    /// The transform along `srcCamera`'s chain until `dstCamera` (in centimetres).
    Matrix computeExtrinsicMatrix(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera,
                                  bool useSpecTranslation) const;

    /// The calibration record.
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
    /// As CalibrationHandler::fromJson, then as the record constructor (one camera, moved under CBA).
    static CBACalibrationHandler fromJson(const nlohmann::json& json, std::optional<bool> validate = std::nullopt);

    /// Whether the record holds the camera.
    bool hasCameraCalibration() const { return CalibrationHandler::hasCameraCalibration(CameraBoardSocket::CBA); }
    /// CalibrationHandler::getCameraIntrinsics of the camera.
    Matrix getCameraIntrinsics(int resizeWidth = -1, int resizeHeight = -1, Point2f topLeftPixelId = Point2f(),
                               Point2f bottomRightPixelId = Point2f(), bool keepAspectRatio = true) const;
    /// CalibrationHandler::getCameraIntrinsics of the camera, size as (width, height).
    Matrix getCameraIntrinsics(std::tuple<int, int> destShape, Point2f topLeftPixelId = Point2f(),
                               Point2f bottomRightPixelId = Point2f(), bool keepAspectRatio = true) const;
    /// CalibrationHandler::getCameraIntrinsics of the camera, size as a Size2f.
    Matrix getCameraIntrinsics(Size2f destShape, Point2f topLeftPixelId = Point2f(),
                               Point2f bottomRightPixelId = Point2f(), bool keepAspectRatio = true) const;
    /// CalibrationHandler::getDefaultIntrinsics of the camera.
    std::tuple<Matrix, int, int> getDefaultIntrinsics() const;
    /// CalibrationHandler::setCameraIntrinsics of the camera.
    void setCameraIntrinsics(Matrix intrinsics, int width, int height);
    /// CalibrationHandler::setCameraIntrinsics of the camera, size as (width, height).
    void setCameraIntrinsics(Matrix intrinsics, std::tuple<int, int> frameSize);
    /// CalibrationHandler::setCameraIntrinsics of the camera, size as a Size2f.
    void setCameraIntrinsics(Matrix intrinsics, Size2f frameSize);
    /// The calibrated width in pixels.
    std::uint32_t getSourceWidth() const;
    /// The calibrated height in pixels.
    std::uint32_t getSourceHeight() const;
    /// CalibrationHandler::getDistortionCoefficients of the camera.
    std::vector<float> getDistortionCoefficients() const;
    /// Stores up to 14 distortion coefficients.
    void setDistortionCoefficients(const std::vector<float>& coefficients);
    /// The lens model.
    CameraModel getDistortionModel() const;
    /// Sets the lens model.
    void setCameraType(CameraModel model);
    /// Horizontal field of view in degrees (see CalibrationHandler::getFov).
    float getFov(bool useSpec = true) const;
    /// Sets the design horizontal field of view in degrees.
    void setFov(float hfov);
    /// The focus lens position of the calibration.
    std::uint8_t getLensPosition() const;
    /// Sets the focus lens position of the calibration.
    void setLensPosition(std::uint8_t lensPosition);
};

}  // namespace tavk
