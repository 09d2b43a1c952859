/*
 * Builds, inverts, chains and compares the rotation and translation that lead to a target socket
 * on a device. Matrices are assembled on request from rotationMatrix, one of the two translations
 * and lengthUnit, and nothing is cached. The matrix getters first check the rotation's shape and
 * then take the translation through getTranslationInUnit, so the result is in the unit asked for.
 * Two extrinsics can be chained when both lead to the same device and the same concrete socket.
 */
#include "tavk/common/Extrinsics.hpp"

#include <cmath>
#include <stdexcept>

#include "common/math/MatrixMath.hpp"

namespace tavk {

// Gives the number of units in one metre, so converting from one unit to another multiplies by the
// target's value and divides by the source's.
float getLengthUnitMultiplier(LengthUnit unit) {
    switch (unit) {
        case LengthUnit::METER:
            return 1.0f;
        case LengthUnit::CENTIMETER:
            return 100.0f;
        case LengthUnit::MILLIMETER:
            return 1000.0f;
        case LengthUnit::INCH:
            return 39.3701f;
        case LengthUnit::FOOT:
            return 3.28084f;
        // CUSTOM is scaled like METER.
        case LengthUnit::CUSTOM:
            return 1.0f;
    }
    return 1.0f;
}

namespace {

// The row count is tested first, so the && chain stops before indexing a row that does not exist.
bool isThreeByThree(const std::vector<std::vector<float>>& r) {
    return r.size() == 3 && r[0].size() == 3 && r[1].size() == 3 && r[2].size() == 3;
}

std::string describeTarget(const Extrinsics& e) {
    return "deviceId '" + e.toDeviceId + "', socket " + impl::mat::socketName(e.toCameraSocket);
}

}  // namespace

// Leaves toDeviceId and specTranslation at their defaults; rebaseExtrinsics, for one, assigns the
// device ID afterwards.
Extrinsics::Extrinsics(const Matrix4& transform, CameraBoardSocket toSocket, LengthUnit unit)
    : toCameraSocket(toSocket) {
    setTransformationMatrix(transform, unit);
}

Extrinsics::Extrinsics(const std::vector<std::vector<float>>& transform, CameraBoardSocket toSocket, LengthUnit unit)
    : toCameraSocket(toSocket) {
    setTransformationMatrix(transform, unit);
}

Extrinsics::Extrinsics(std::vector<std::vector<float>> rotation, const Point3f& translation, CameraBoardSocket toSocket,
                       LengthUnit unit)
    : translation(translation), toCameraSocket(toSocket), lengthUnit(unit) {
    if (!isThreeByThree(rotation)) throw std::runtime_error("Rotation matrix must be 3x3.");
    rotationMatrix = std::move(rotation);
}

// Looks at the shape and not the values. hasValidRotationMatrix is the stricter test.
bool Extrinsics::validRotationMatrix() const {
    return isThreeByThree(rotationMatrix);
}

std::vector<std::vector<float>> Extrinsics::getInverseRotationMatrix() const {
    if (!validRotationMatrix())
        throw std::runtime_error(
            "Cannot compute inverse of invalid extrinsics rotation matrix. Please ensure the rotation matrix is "
            "properly set and is a valid rotation matrix.");
    impl::mat::Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = rotationMatrix[i][j];
    // A general inverse is used rather than a transpose, because the shape check above does not
    // prove that the rows are orthonormal.
    const auto inv = matrix::getMatrixInverse(r);
    return {{inv[0][0], inv[0][1], inv[0][2]}, {inv[1][0], inv[1][1], inv[1][2]}, {inv[2][0], inv[2][1], inv[2][2]}};
}

Point3f Extrinsics::getTranslationInUnit(bool useSpecTranslation, LengthUnit unit) const {
    // From centimetres to millimetres the factor is 1000 / 100 = 10, so 7.5 becomes 75.
    const float factor = getLengthUnitMultiplier(unit) / getLengthUnitMultiplier(lengthUnit);
    const Point3f& t = useSpecTranslation ? specTranslation : translation;
    return {t.x * factor, t.y * factor, t.z * factor};
}

std::vector<float> Extrinsics::getTranslationVector(bool useSpecTranslation, LengthUnit unit) const {
    const auto t = getTranslationInUnit(useSpecTranslation, unit);
    return {t.x, t.y, t.z};
}

Extrinsics::Matrix4 Extrinsics::getTransformationMatrix(bool useSpecTranslation, LengthUnit unit) const {
    if (!validRotationMatrix())
        throw std::runtime_error(
            "The full extrinsics transformation matrix can only be obtained if both the rotation matrix and the "
            "translation vector are properly set. Please ensure that the rotation matrix is a valid rotation matrix "
            "and that the translation vector is set.");
    const auto t = getTranslationInUnit(useSpecTranslation, unit);
    const auto& r = rotationMatrix;
    return {{{r[0][0], r[0][1], r[0][2], t.x},
             {r[1][0], r[1][1], r[1][2], t.y},
             {r[2][0], r[2][1], r[2][2], t.z},
             {0.0f, 0.0f, 0.0f, 1.0f}}};
}

Extrinsics::Matrix4 Extrinsics::getInverseTransformationMatrix(bool useSpecTranslation, LengthUnit unit) const {
    return matrix::invertSe3Matrix4x4(getTransformationMatrix(useSpecTranslation, unit));
}

Extrinsics::Matrix4 Extrinsics::getExtrinsicsTransformationTo(const Extrinsics& to, bool useSpecTranslation,
                                                              LengthUnit unit) const {
    // hasCompatibleCoordinateSystem treats AUTO as a match for any socket, but chaining needs a
    // known common frame, so AUTO is refused separately.
    if (!hasCompatibleCoordinateSystem(to) || toCameraSocket == CameraBoardSocket::AUTO ||
        to.toCameraSocket == CameraBoardSocket::AUTO) {
        throw std::runtime_error("Cannot get extrinsics between different target coordinate systems. Source target: " +
                                 describeTarget(*this) + ". Destination target: " + describeTarget(to) + ".");
    }
    const auto a = getTransformationMatrix(useSpecTranslation, unit);
    const auto b = to.getTransformationMatrix(useSpecTranslation, unit);
    // A point goes through a to the shared target and then through the inverse of b to the other
    // camera, so a stands on the right. Both matrices must use the same unit or their translations
    // could not be combined.
    return matrix::matMul(matrix::invertSe3Matrix4x4(b), a);
}

Extrinsics Extrinsics::withLengthUnit(LengthUnit unit) const {
    Extrinsics result = *this;
    // Both translations share one lengthUnit and must be converted together. They are read from
    // this object, whose unit is still the old one.
    result.translation = getTranslationInUnit(false, unit);
    result.specTranslation = getTranslationInUnit(true, unit);
    result.lengthUnit = unit;
    return result;
}

// Device IDs must be identical, and two empty IDs match. AUTO on either side accepts whatever
// socket the other has.
bool Extrinsics::hasCompatibleCoordinateSystem(const Extrinsics& other) const {
    if (toDeviceId != other.toDeviceId) return false;
    return toCameraSocket == other.toCameraSocket || toCameraSocket == CameraBoardSocket::AUTO ||
           other.toCameraSocket == CameraBoardSocket::AUTO;
}

bool Extrinsics::isEqualExtrinsics(const Extrinsics& other, float tolerance) const {
    const auto& a = rotationMatrix;
    const auto& b = other.rotationMatrix;
    if (a.size() != b.size()) return false;
    // Two empty rotations count as equal. Otherwise each row must be as long as the first row of
    // a, which keeps the indexing below within bounds.
    if (!a.empty()) {
        const std::size_t columns = a[0].size();
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].size() != columns || b[i].size() != columns) return false;
            for (std::size_t j = 0; j < columns; ++j)
                if (!(std::fabs(a[i][j] - b[i][j]) <= tolerance)) return false;
        }
    }
    if (toCameraSocket != other.toCameraSocket) return false;
    if (toDeviceId != other.toDeviceId) return false;
    // Comparing in centimetres makes 0.1 m equal to 10 cm. The tolerance is therefore in
    // centimetres here, while for the rotation it applies to the bare entries.
    const auto ta = getTranslationInUnit(false, LengthUnit::CENTIMETER);
    const auto tb = other.getTranslationInUnit(false, LengthUnit::CENTIMETER);
    return std::fabs(ta.x - tb.x) <= tolerance && std::fabs(ta.y - tb.y) <= tolerance &&
           std::fabs(ta.z - tb.z) <= tolerance;
}

// Turns the exception of the validator into false, so it can be used as a plain query.
bool Extrinsics::hasValidRotationMatrix() const {
    try {
        matrix::validateRotationMatrix3x3(rotationMatrix);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Extrinsics::setTransformationMatrix(const Matrix4& transform, LengthUnit unit) {
    rotationMatrix = {{transform[0][0], transform[0][1], transform[0][2]},
                      {transform[1][0], transform[1][1], transform[1][2]},
                      {transform[2][0], transform[2][1], transform[2][2]}};
    translation = {transform[0][3], transform[1][3], transform[2][3]};
    lengthUnit = unit;
}

void Extrinsics::setTransformationMatrix(const std::vector<std::vector<float>>& transform, LengthUnit unit) {
    if (transform.size() != 4 || transform[0].size() != 4 || transform[1].size() != 4 || transform[2].size() != 4)
        throw std::runtime_error("Extrinsics transformation matrix must be 4x4.");
    // The exact comparison also covers the length of the last row, which the size test above
    // leaves out.
    if (transform[3] != std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f})
        throw std::runtime_error("Extrinsics transformation matrix must have last row [0 0 0 1].");
    Matrix4 m{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = transform[i][j];
    setTransformationMatrix(m, unit);
}

void Extrinsics::setTranslationVector(const Point3f& value, LengthUnit unit, bool useSpecTranslation) {
    (useSpecTranslation ? specTranslation : translation) = value;
    lengthUnit = unit;
}

}  // namespace tavk
