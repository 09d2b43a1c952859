// Transforms and odometry: conversions, wire bytes, JSON key sets.
#include <gtest/gtest.h>

#include <cmath>

#include "families/FamilyTestUtil.hpp"
#include "tavk/pipeline/datatype/TransformData.hpp"
#include "tavk/serialization/Wire.hpp"

using namespace familytest;
using nlohmann::json;
using tavk::Odometry;
using tavk::TransformData;

namespace {
// Checks that pose messages convert between Euler angles, quaternions and a 4x4 matrix, and that
// they survive the trip through packet metadata and through JSON. A case builds a TransformData or
// Odometry, reads it back through a getter, a parser or a JSON conversion, and compares the result
// with values worked out by hand or with exact bytes. The tests share no state apart from the
// helpers, which compare a rotation or a point within a tolerance.
constexpr double EPS = 1e-12;

// The 3x3 block is compared within EPS because sines, cosines and normalisation may round. The
// bottom row takes no part in the rotation and must be exactly 0, 0, 0, 1.
void expectIdentityRotation(const TransformData& t) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.transform.matrix[r][c], r == c ? 1.0 : 0.0, EPS) << r << "," << c;
    }
    EXPECT_EQ(t.transform.matrix[3], (std::array<double, 4>{0, 0, 0, 1}));
}

void expectPoint(const tavk::Point3d& p, double x, double y, double z, double eps = 1e-12) {
    EXPECT_NEAR(p.x, x, eps);
    EXPECT_NEAR(p.y, y, eps);
    EXPECT_NEAR(p.z, z, eps);
}
}  // namespace

TEST(TransformData, RollPitchYawConversions) {
    const TransformData t(1, 2, 3, 0, 0, 0);
    expectIdentityRotation(t);
    expectPoint(t.getTranslation(), 1, 2, 3);
    const auto q = t.getQuaternion();
    EXPECT_NEAR(q.qx, 0, EPS);
    EXPECT_NEAR(q.qy, 0, EPS);
    EXPECT_NEAR(q.qz, 0, EPS);
    EXPECT_NEAR(q.qw, 1, EPS);
    expectPoint(t.getRotationEuler(), 0, 0, 0);

    // Three different angles show up a swapped axis or a wrong order of composition, which the
    // zero angles above cannot: with them, every order gives the identity.
    expectPoint(TransformData(0, 0, 0, 0.1, 0.2, 0.3).getRotationEuler(), 0.1, 0.2, 0.3, 1e-12);

    // Gimbal lock: m20 = -1, pitch pi/2, yaw 0 and roll from atan2(-m01, m11).
    const TransformData locked(0, 0, 0, 0, M_PI / 2, 0);
    EXPECT_NEAR(locked.transform.matrix[2][0], -1.0, EPS);
    const auto euler = locked.getRotationEuler();
    // The tolerance is wider here because an angle is poorly determined by its sine near pi/2. An
    // error of 1e-16 in the sine moves the angle by about 1.5e-8, far more than 1e-12 allows.
    EXPECT_NEAR(euler.y, M_PI / 2, 1e-7);
    // Roll and yaw turn about the same line in this position and cannot be told apart, so yaw is
    // fixed at exactly zero and roll carries the whole turn.
    EXPECT_EQ(euler.z, 0.0);
    EXPECT_EQ(euler.x, std::atan2(-locked.transform.matrix[0][1], locked.transform.matrix[1][1]));

    // m20 outside [-1, 1]: pitch NaN takes the gimbal-lock branch too.
    TransformData bad;
    bad.transform.matrix[2][0] = 1.5;
    EXPECT_TRUE(std::isnan(bad.getRotationEuler().y));
    EXPECT_EQ(bad.getRotationEuler().z, 0.0);
}

TEST(TransformData, QuaternionConversions) {
    expectIdentityRotation(TransformData(0, 0, 0, 0, 0, 0, 2));  // normalised first

    // 180 degrees about x: trace -1, branch 2.
    const TransformData flip(
        std::array<std::array<double, 4>, 4>{{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}});
    const auto q = flip.getQuaternion();
    EXPECT_EQ(q.qx, 1.0);
    EXPECT_EQ(q.qw, 0.0);
    EXPECT_EQ(q.qy, 0.0);
    EXPECT_EQ(q.qz, 0.0);

    // Round trips through every branch of the matrix-to-quaternion conversion.
    const std::vector<std::array<double, 4>> quaternions{
        {0.1, 0.2, 0.3, 0.9}, {0.9, 0.1, 0.2, 0.1}, {0.1, 0.9, 0.2, 0.1}, {0.1, 0.2, 0.9, 0.1}};
    // The largest component is w, x, y and z in turn, which steers the conversion into a different
    // branch for each entry.
    for (const auto& [qx, qy, qz, qw] : quaternions) {
        // The inputs are not unit length, so the expected values are divided by the norm. For the
        // first entry the squares add up to 0.95, n is about 0.975, and qw should come back as
        // about 0.923.
        const double n = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
        const auto back = TransformData(4, 5, 6, qx, qy, qz, qw).getQuaternion();
        // A quaternion and its negative describe the same rotation, so either may come back. The
        // sign of qw decides, which works because no entry has a zero qw.
        const double sign = back.qw * qw < 0 ? -1 : 1;
        EXPECT_NEAR(back.qx * sign, qx / n, 1e-12);
        EXPECT_NEAR(back.qy * sign, qy / n, 1e-12);
        EXPECT_NEAR(back.qz * sign, qz / n, 1e-12);
        EXPECT_NEAR(back.qw * sign, qw / n, 1e-12);
    }
}

TEST(TransformData, WireForms) {
    const TransformData t(1, 2, 3, 0, 0, 0);
    tavk::DatatypeEnum datatype{};
    const auto bytes = metadataOf(t, &datatype);
    EXPECT_EQ(datatype, tavk::DatatypeEnum::TransformData);
    // 5 members, sequence number first; the matrix is an array of four arrays of four f64.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{0xB9, 0x05, 0x00}));
    const Bytes matrixStart{0xB9, 0x01, 0xBA, 0x04, 0xBA, 0x04, 0x89, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    // Offset 12 skips the struct header and the four base members that come before the transform.
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 12 + matrixStart.size()), matrixStart);
    // A row takes 2 bytes of header and four numbers of 9 bytes, a tag plus eight bytes of f64,
    // which makes 38. Four rows give 152, and with the 16 bytes before them the total is 168.
    EXPECT_EQ(bytes.size(), 12u + 4 + 4 * (2 + 4 * 9));

    const auto parsed = parseAs<TransformData>(packetOf(t));
    EXPECT_EQ(parsed->transform.matrix, t.transform.matrix);

    Odometry odometry;
    expectIdentityRotation(odometry);
    expectPoint(odometry.getTranslation(), 0, 0, 0);
    const auto odoBytes = metadataOf(odometry, &datatype);
    EXPECT_EQ(datatype, tavk::DatatypeEnum::Odometry);
    // The second byte is the member count: the five of TransformData plus the velocity.
    EXPECT_EQ(odoBytes[1], 0x06);
    const Bytes zeroVelocity{0xB9, 0x03, 0x89, 0, 0, 0,    0, 0, 0, 0, 0, 0x89, 0, 0, 0,
                             0,    0,    0,    0, 0, 0x89, 0, 0, 0, 0, 0, 0,    0, 0};
    // Velocity is the last member, so it is compared from the end and the size of what precedes it
    // does not matter.
    EXPECT_EQ(Bytes(odoBytes.end() - zeroVelocity.size(), odoBytes.end()), zeroVelocity);

    const Odometry moving(1, 2, 3, 0, 0, 0, 1, tavk::Point3d(0.5, 0, -1));
    const auto readOdometry = parseAs<Odometry>(packetOf(moving));
    expectPoint(readOdometry->velocity, 0.5, 0, -1);
    expectPoint(readOdometry->getTranslation(), 1, 2, 3);

    // An odometry packet is not a transform packet: one member too many.
    EXPECT_EQ(errorOf([&] { tavk::StreamMessageParser::parseMessage(rawPacket(odoBytes, 30)); }),
              "Invalid Member Count");
}

TEST(TransformData, JsonKeySets) {
    const TransformData t(1, 2, 3, 0, 0, 0);
    const json j = t;
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice",
                                                   "Buffer::tsSystem", "transform"}));
    // The JSON lists the matrix row by row, with the translation 1, 2, 3 in the last column.
    EXPECT_EQ(j["transform"]["matrix"], json::parse("[[1,0,0,1],[0,1,0,2],[0,0,1,3],[0,0,0,1]]"));
    EXPECT_EQ(j.get<TransformData>().transform.matrix, t.transform.matrix);

    const json k = Odometry{};
    EXPECT_EQ(keysOf(k),
              (std::vector<std::string>{"sequenceNum", "transform", "ts", "tsDevice", "tsSystem", "velocity"}));
    EXPECT_EQ(keysOf(k["velocity"]), (std::vector<std::string>{"x", "y", "z"}));
    // The base fields carry the Buffer:: prefix in one text and none in the other, and velocity is
    // absent, so a required key is not found.
    EXPECT_THROW(j.get<Odometry>(), json::out_of_range);  // a TransformData text is no Odometry

    json wide = j;
    wide["transform"]["matrix"] = json::parse("[[1,0,0,1,9],[0,1,0,2,9],[0,0,1,3,9],[0,0,0,1,9],[9,9,9,9,9]]");
    // Reading picks the first four elements of the first four rows; the surplus nines are ignored.
    EXPECT_EQ(wide.get<TransformData>().transform.matrix, t.transform.matrix);
    json narrow = j;
    narrow["transform"]["matrix"] = json::parse("[[1,0,0],[0,1,0],[0,0,1],[0,0,0]]");
    // These rows have three elements, so asking for the fourth is out of range. A short matrix is
    // refused instead of being filled up with zeros.
    EXPECT_THROW(narrow.get<TransformData>(), json::out_of_range);
    json notArray = j;
    notArray["transform"]["matrix"] = 1;
    EXPECT_NE(errorOf([&] { notArray.get<TransformData>(); }).find("type must be array, but is number"),
              std::string::npos);
}
