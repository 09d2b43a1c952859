// Calibration handler: IMU extrinsics and parameters, housing coordinate systems.
#include <stdexcept>
#include <string>

#include "common/math/MatrixMath.hpp"
#include "device/calibration/CalibrationMath.hpp"
#include "tavk/common/HousingCoordinates.hpp"
#include "tavk/device/CalibrationHandler.hpp"

namespace tavk {
namespace {

using Matrix = CalibrationHandler::Matrix;

// Checks the shape only, not the values. An empty matrix fails as having 0 rows. The name goes
// into the message so that one check can serve both sensors.
void check3x4(const Matrix& m, const std::string& name) {
    if (m.size() != 3) {
        throw std::runtime_error(name + " calibration must contain exactly 3 rows for canonical 3x4 [Q|b] matrix");
    }
    for (const auto& row : m) {
        if (row.size() != 4) {
            throw std::runtime_error(name +
                                     " calibration must contain exactly 4 columns per row for canonical 3x4 [Q|b] "
                                     "matrix");
        }
    }
}

// The row count is tested first, and short-circuiting keeps m[0] to m[2] from being read on a
// smaller matrix.
bool is3x3(const Matrix& m) {
    return m.size() == 3 && m[0].size() == 3 && m[1].size() == 3 && m[2].size() == 3;
}

}  // namespace

// The IMU is calibrated against one camera. For any other camera, the transform between the two
// cameras is applied on top. Everything is computed in centimetres and converted once at the end.
Matrix CalibrationHandler::getImuToCameraExtrinsics(CameraBoardSocket cameraId, bool useSpecTranslation,
                                                    LengthUnit unit) const {
    const auto& imu = eepromData.imuExtrinsics;
    if (imu.rotationMatrix.empty() || imu.toCameraSocket == CameraBoardSocket::AUTO) {
        throw std::runtime_error("IMU calibration data is not available on device yet.");
    }
    if (!is3x3(imu.rotationMatrix)) throw std::runtime_error("Rotation Matrix size should always be 3x3 ");
    if (eepromData.cameraData.count(cameraId) == 0) {
        throw std::runtime_error("There is no Camera data available corresponding to the requested source cameraId");
    }
    const auto& t = useSpecTranslation ? imu.specTranslation : imu.translation;
    auto m = impl::calib::rigid(imu.rotationMatrix, t.x, t.y, t.z);
    // Scales centimetres to the requested unit. A multiplier of 100 leaves lengths unchanged,
    // while a multiplier of 1 turns 5.0 into 0.05.
    const float factor = getLengthUnitMultiplier(unit) / 100.0f;
    if (cameraId != imu.toCameraSocket) {
        const auto e = getCameraExtrinsics(imu.toCameraSocket, cameraId, useSpecTranslation, LengthUnit::CENTIMETER);
        // The right-hand matrix acts first: IMU to its reference camera, then that camera to
        // cameraId. Both must be in the same unit here, which is why centimetres are requested
        // above and scaling waits until after the product.
        m = impl::calib::matMul(e, m);
    }
    impl::calib::scaleTranslation(m, factor);
    return m;
}

Matrix CalibrationHandler::getCameraToImuExtrinsics(CameraBoardSocket cameraId, bool useSpecTranslation,
                                                    LengthUnit unit) const {
    auto m = getImuToCameraExtrinsics(cameraId, useSpecTranslation, unit);
    // Inverting after the unit conversion is fine, since the inverse of a rigid transform has its
    // translation in the same unit.
    impl::calib::invertSe3InPlace(m);
    return m;
}

// Both translations are taken as centimetres and stored without conversion. The sizes are checked
// before the record is touched, and the extrinsics are replaced as a whole, so nothing from an
// earlier IMU calibration remains in them.
void CalibrationHandler::setImuExtrinsics(CameraBoardSocket destCameraId, Matrix rotationMatrix,
                                          std::vector<float> translation, std::vector<float> specTranslation) {
    matrix::validateRotationMatrix3x3(rotationMatrix);
    if (translation.size() != 3) throw std::runtime_error("Translation vector size should always be 3x1");
    if (specTranslation.size() != 3) throw std::runtime_error("specTranslation vector size should always be 3x1");
    Extrinsics e;
    e.rotationMatrix = std::move(rotationMatrix);
    e.translation = Point3f(translation[0], translation[1], translation[2]);
    e.specTranslation = Point3f(specTranslation[0], specTranslation[1], specTranslation[2]);
    e.toCameraSocket = destCameraId;
    e.lengthUnit = LengthUnit::CENTIMETER;
    eepromData.imuExtrinsics = std::move(e);
}

// The noise is stored as given, while the two matrices go through their setters so that each has
// its shape checked.
void CalibrationHandler::setImuParameters(const ImuCalibrationParams& params) {
    eepromData.imuCalibrationParams.noise = params.noise;
    setAccelerometerCalibration(params.accelerometer);
    setGyroscopeCalibration(params.gyroscope);
}

void CalibrationHandler::setAccelerometerCalibration(const Matrix& calibration) {
    check3x4(calibration, "Accelerometer");
    eepromData.imuCalibrationParams.accelerometer = calibration;
}

void CalibrationHandler::setGyroscopeCalibration(const Matrix& calibration) {
    check3x4(calibration, "Gyroscope");
    eepromData.imuCalibrationParams.gyroscope = calibration;
}

// Gives the transform from a housing coordinate system to the housing's origin camera, and returns
// that camera through originSocket. The choice of housingCS has an effect only with
// useSpecTranslation; otherwise the stored rotation and translation are returned for every system.
Matrix CalibrationHandler::getHousingToHousingOriginExtrinsics(HousingCoordinateSystem housingCS,
                                                               bool useSpecTranslation, CameraBoardSocket& originSocket,
                                                               LengthUnit unit) const {
    const auto& housing = eepromData.housingExtrinsics;
    if (!is3x3(housing.rotationMatrix)) {
        throw std::runtime_error("Housing calibration data is not available on device yet.");
    }
    // Scale for the housing points, which differs from the factor for centimetres. A multiplier of
    // 100 gives 0.1, so a coordinate of 25 becomes 2.5.
    const float m = getLengthUnitMultiplier(unit) / 1000.0f;
    originSocket = housing.toCameraSocket;
    const auto& r = housing.rotationMatrix;
    const auto tCal = housing.getTranslationVector(false, unit);
    auto tSpec = housing.getTranslationVector(true, unit);
    const auto& product = eepromData.productName;
    if (useSpecTranslation) {
        // The cast relies on camera sockets and housing systems sharing their numbers. If the
        // product has no such point, the specification translation stored in the record is kept.
        if (const auto p0 = getHousingPoint(product, static_cast<HousingCoordinateSystem>(originSocket))) {
            const float x = -m * (*p0)[0], y = -m * (*p0)[1], z = -m * (*p0)[2];
            // Sets the translation to the rotated, negated origin point, so that this point itself
            // maps to zero. With an identity rotation, a scale of 0.1 and the point (10, 0, 0),
            // the translation is (-1, 0, 0).
            for (int i = 0; i < 3; ++i) tSpec[i] = r[i][0] * x + r[i][1] * y + r[i][2] * z;
        }
    }
    const auto& t = useSpecTranslation ? tSpec : tCal;
    auto result = impl::calib::rigid(r, t[0], t[1], t[2]);
    if (useSpecTranslation && housingCS != HousingCoordinateSystem::AUTO) {
        if (const auto p1 = getHousingPoint(product, housingCS)) {
            auto shift = impl::calib::identity4();
            for (int i = 0; i < 3; ++i) shift[i][3] = m * (*p1)[i];
            // The shift is on the right, so it acts first and moves from housingCS into the frame
            // of the housing points. Continuing the example, a point of (30, 0, 0) adds 3 to -1
            // and gives 2, the distance between the two points.
            result = impl::calib::matMul(result, shift);
        }
    }
    return result;
}

// Converts the translation to centimetres before storing it: with a multiplier of 1 the factor is
// 100, and 0.05 is kept as 5. The origin camera and the specification translation already in the
// record are left as they are.
void CalibrationHandler::setHousingToHousingOriginExtrinsics(Matrix rotationMatrix, std::vector<float> translation,
                                                             LengthUnit unit) {
    matrix::validateRotationMatrix3x3(rotationMatrix);
    if (translation.size() != 3) throw std::runtime_error("Translation vector size should always be 3x1");
    const float factor = 100.0f / getLengthUnitMultiplier(unit);
    if (factor != 1.0f)
        for (auto& v : translation) v *= factor;
    eepromData.housingExtrinsics.rotationMatrix = std::move(rotationMatrix);
    eepromData.housingExtrinsics.translation = Point3f(translation[0], translation[1], translation[2]);
}

// Gives the transform from a camera to a housing coordinate system by way of the camera at the end
// of the extrinsic chain, which the housing's origin camera and cameraId must share.
Matrix CalibrationHandler::getHousingCalibration(CameraBoardSocket cameraId, HousingCoordinateSystem housingCS,
                                                 bool useSpecTranslation, LengthUnit unit) const {
    if (eepromData.cameraData.count(cameraId) == 0) {
        throw std::runtime_error("There is no Camera data available corresponding to the requested source cameraId");
    }
    CameraBoardSocket origin = CameraBoardSocket::AUTO;
    // Must run before the chain lookups, because it fills in origin, the start of the first one.
    auto g = getHousingToHousingOriginExtrinsics(housingCS, useSpecTranslation, origin, LengthUnit::CENTIMETER);
    CameraBoardSocket originOfHousing = CameraBoardSocket::AUTO;
    CameraBoardSocket originOfCamera = CameraBoardSocket::AUTO;
    auto a = getExtrinsicsToOrigin(origin, useSpecTranslation, originOfHousing);
    const auto b = getExtrinsicsToOrigin(cameraId, useSpecTranslation, originOfCamera);
    // Chains that end at different cameras have no common frame, so their transforms cannot be
    // combined.
    if (originOfHousing != originOfCamera) {
        throw std::runtime_error("Missing extrinsic link from source camera to destination camera.");
    }
    impl::calib::invertSe3InPlace(g);
    impl::calib::invertSe3InPlace(a);
    // Read from right to left: b takes the camera to the end of its chain, the inverted a goes
    // back to the housing's origin camera, and the inverted g goes on to the housing.
    auto result = impl::calib::matMul(g, impl::calib::matMul(a, b));
    impl::calib::scaleTranslationFromCm(result, unit);
    return result;
}

}  // namespace tavk
