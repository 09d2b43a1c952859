// The origin camera a device's own calibration implies, by platform, and how walks over the
// links a device reports end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "pipelinecal/CalibrationRecords.hpp"
#include "tavk/beta/LocalCalibration.hpp"

namespace tavk::test {
namespace {

using S = CameraBoardSocket;
using beta::describeLocalCalibration;

// Folds both outcomes into one string, so a table column can hold either a socket name or an error
// text. Only std::runtime_error is turned into text; an exception of another kind escapes and
// fails the test.
std::string resolveText(const beta::LocalCalibrationOrigin& origin, S start) {
    try {
        return toString(origin.resolveOrigin(start));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(LocalCalibrationOrigin, WithoutCalibrationNothingIsAvailable) {
    for (const auto platform : {Platform::QRNC2, Platform::QRNC4}) {
        const auto origin = describeLocalCalibration(std::nullopt, platform);
        EXPECT_FALSE(origin.available);
        EXPECT_FALSE(origin.hasSocket);
        // This tests the callable itself and does not call it. Without a record both hasSocket and
        // resolveOrigin are empty, so a caller has to look at available before using either.
        EXPECT_FALSE(origin.resolveOrigin);
        EXPECT_EQ(origin.description, nullptr);
    }
}

TEST(LocalCalibrationOrigin, Qrnc2TakesTheLowestSocketWhateverTheStart) {
    beta::LocalCalibrationOrigin origin;
    {
        // The record goes before the origin is asked: the origin keeps its own copy.
        std::optional<EepromData> record = linkedCameras({{S::CAM_C, S::AUTO}, {S::CAM_B, S::CAM_C}});
        origin = describeLocalCalibration(record, Platform::QRNC2);
    }
    ASSERT_TRUE(origin.available);
    EXPECT_STREQ(origin.description, "lowest-id socket");
    EXPECT_TRUE(origin.hasSocket(S::CAM_B));
    EXPECT_TRUE(origin.hasSocket(S::CAM_C));
    EXPECT_FALSE(origin.hasSocket(S::CAM_A));
    // CAM_B links to CAM_C, so following links would end at CAM_C; the expected CAM_B shows that
    // links play no part here. The start is not looked up either: CAM_A is not in the record and
    // AUTO names no camera, yet both resolve.
    for (const auto start : {S::CAM_A, S::CAM_B, S::CAM_C, S::AUTO}) EXPECT_EQ(origin.resolveOrigin(start), S::CAM_B);

    // A record without cameras is not the same as no record: available is true and the callables
    // exist, and the failure shows only when the origin is resolved.
    const auto empty = describeLocalCalibration(EepromData{}, Platform::QRNC2);
    EXPECT_TRUE(empty.available);
    EXPECT_FALSE(empty.hasSocket(S::CAM_A));
    EXPECT_EQ(resolveText(empty, S::CAM_A), "No camera data available in the calibration data.");
}

TEST(LocalCalibrationOrigin, LaterPlatformsFollowTheLinksToTheChainRoot) {
    const std::string cyclic = "Cyclic extrinsics detected in device calibration data.";
    struct Case {
        const char* name;
        std::vector<std::pair<S, S>> links;
        S start;
        std::string expected;
    };
    // In the tail case the walk goes CAM_C, CAM_A, CAM_B, CAM_A: it never returns to its start, so
    // comparing each step with the start alone would not end it. For a broken link the error names
    // the socket that is not held, CAM_D, and not CAM_C, which points to it.
    const std::vector<Case> cases = {
        {"root itself", {{S::CAM_A, S::AUTO}}, S::CAM_A, "CAM_A"},
        {"two steps", {{S::CAM_A, S::AUTO}, {S::CAM_B, S::CAM_A}, {S::CAM_C, S::CAM_B}}, S::CAM_C, "CAM_A"},
        {"root is not the lowest socket", {{S::CAM_A, S::CAM_C}, {S::CAM_C, S::AUTO}}, S::CAM_A, "CAM_C"},
        {"two cameras naming each other", {{S::CAM_A, S::CAM_B}, {S::CAM_B, S::CAM_A}}, S::CAM_A, cyclic},
        {"a tail into a cycle", {{S::CAM_A, S::CAM_B}, {S::CAM_B, S::CAM_A}, {S::CAM_C, S::CAM_A}}, S::CAM_C, cyclic},
        {"a camera naming itself", {{S::CAM_B, S::CAM_B}}, S::CAM_B, cyclic},
        {"a link to a socket not held",
         {{S::CAM_A, S::AUTO}, {S::CAM_C, S::CAM_D}},
         S::CAM_C,
         "Invalid camera link detected at camera CAM_D in the calibration data."},
        {"a start not held", {{S::CAM_A, S::AUTO}}, S::CAM_E,
         "Invalid camera link detected at camera CAM_E in the calibration data."},
    };
    for (const auto& c : cases) {
        for (const auto platform : {Platform::QRNC3, Platform::QRNC4}) {
            const auto origin = describeLocalCalibration(linkedCameras(c.links), platform);
            EXPECT_STREQ(origin.description, "extrinsics chain root") << c.name;
            EXPECT_EQ(resolveText(origin, c.start), c.expected) << c.name;
        }
    }
}

TEST(LocalCalibrationOrigin, EveryCycleThroughAllCamerasEnds) {
    // Ten cameras in one ring: the longest walk a record can hold.
    std::vector<std::pair<S, S>> ring;
    // The modulo closes the ring: socket 9 links back to socket 0, so no camera links to AUTO and
    // no walk can find a root.
    for (int i = 0; i < 10; ++i) ring.emplace_back(static_cast<S>(i), static_cast<S>((i + 1) % 10));
    const auto origin = describeLocalCalibration(linkedCameras(ring), Platform::QRNC4);
    // Whatever the start, the walk passes all ten cameras before it meets one again, so a step
    // limit set too low or a check of neighbours only would show here.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(resolveText(origin, static_cast<S>(i)), "Cyclic extrinsics detected in device calibration data.");
    }
}

}  // namespace
}  // namespace tavk::test
