// The multi-device extrinsics graph: edge checks, resolution to one origin per group, queries
// and the local-origin check. Expected transforms are computed here in double precision with
// OpenCV, independently of the graph's single-precision chain.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "multidevice/GraphFixtures.hpp"
#include "support/ErrorText.hpp"
#include "tavk/beta/MultiDeviceCalibrationHandler.hpp"
#include "tavk/pipeline/datatype/beta/MultiDeviceCalibrationMessages.hpp"

namespace tavk::test {
namespace {

using beta::LocalCalibrationOrigin;
using beta::MultiDeviceCalibrationHandler;

// Both the exception type and its text are tested: faulty edges, faulty graphs and mismatched
// socket queries must raise std::invalid_argument. Cases that expect acceptance compare with "no
// error".
template <typename F>
std::string invalidArgumentOf(F&& f) {
    return errorOfType<std::invalid_argument>(std::forward<F>(f));
}

// One table row: `change` damages an otherwise valid edge in place, and `message` is the exact
// text expected back.
struct EdgeCase {
    std::string name;
    std::function<void(MultiDeviceExtrinsics&)> change;
    std::string message;
};

// The handler's constructor does the checking. A row with one bad field pins a message; a row with
// two pins the order, as the field checked first decides the message.
TEST(ExtrinsicsGraph, EdgeChecksInOrder) {
    // An empty destination ID with a CUSTOM unit must name the ID, and an infinite measured
    // translation must be named before a NaN specification translation. The reflection has
    // perpendicular unit rows but determinant -1, so testing orthogonality alone would accept it.
    // In the scaled case 1.01 replaces cos 0.3 = 0.955, giving that row a length of about 1.052.
    const std::vector<EdgeCase> cases{
        {"empty source id", [](auto& e) { e.fromDeviceId.clear(); }, "Multi-device extrinsics source device ID cannot be empty."},
        {"AUTO source", [](auto& e) { e.fromSocket = CameraBoardSocket::AUTO; }, "Multi-device extrinsics source socket must be concrete."},
        {"source 11", [](auto& e) { e.fromSocket = static_cast<CameraBoardSocket>(11); }, "Multi-device extrinsics source socket must be concrete."},
        {"destination id checked before the unit", [](auto& e) { e.extrinsics.toDeviceId.clear(); e.extrinsics.lengthUnit = LengthUnit::CUSTOM; },
         "Multi-device extrinsics destination device ID cannot be empty."},
        {"AUTO destination", [](auto& e) { e.extrinsics.toCameraSocket = CameraBoardSocket::AUTO; }, "Multi-device extrinsics destination socket must be concrete."},
        {"CUSTOM unit", [](auto& e) { e.extrinsics.lengthUnit = LengthUnit::CUSTOM; }, "Multi-device extrinsics length unit is not supported."},
        {"unit 9", [](auto& e) { e.extrinsics.lengthUnit = static_cast<LengthUnit>(9); }, "Multi-device extrinsics length unit is not supported."},
        {"empty rotation", [](auto& e) { e.extrinsics.rotationMatrix.clear(); }, "Multi-device extrinsics rotation matrix must be a finite proper 3x3 rotation."},
        {"reflection", [](auto& e) { e.extrinsics.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}; },
         "Multi-device extrinsics rotation matrix must be a finite proper 3x3 rotation."},
        {"scaled rotation", [](auto& e) { e.extrinsics.rotationMatrix[0][0] = 1.01f; },
         "Multi-device extrinsics rotation matrix must be a finite proper 3x3 rotation."},
        {"NaN translation", [](auto& e) { e.extrinsics.translation.y = std::nanf(""); }, "Multi-device extrinsics translation must be finite."},
        {"infinite spec translation", [](auto& e) { e.extrinsics.specTranslation.z = INFINITY; },
         "Multi-device extrinsics specification translation must be finite."},
        {"measured translation checked first", [](auto& e) { e.extrinsics.translation.x = INFINITY; e.extrinsics.specTranslation.x = std::nanf(""); },
         "Multi-device extrinsics translation must be finite."},
        {"same device, other socket", [](auto& e) { e.extrinsics.toDeviceId = e.fromDeviceId; e.extrinsics.toCameraSocket = CameraBoardSocket::CAM_C; },
         "Multi-device extrinsics edges must connect different devices."},
        {"CBA is concrete", [](auto& e) { e.fromSocket = CameraBoardSocket::CBA; e.extrinsics.toCameraSocket = CameraBoardSocket::CBA; }, "no error"},
    };
    for (const auto& c : cases) {
        // A fresh valid edge in every pass keeps one row's change from reaching the next and makes
        // it the sole cause of an error.
        auto edge = graphEdge("d1", CameraBoardSocket::CAM_A, "d2", CameraBoardSocket::CAM_B, rotationZ(0.3), {0.1f, 0.0f, 0.0f});
        c.change(edge);
        EXPECT_EQ(invalidArgumentOf([&] { MultiDeviceCalibrationHandler handler({edge}); }), c.message) << c.name;
    }
}

// The edges pass the single-edge checks, so what is refused is their combination. Direction is
// ignored for duplicates, and a device must use one socket in all its edges.
TEST(ExtrinsicsGraph, DuplicatesCyclesAndOriginSockets) {
    const auto a = CameraBoardSocket::CAM_A;
    const auto b = CameraBoardSocket::CAM_B;
    const auto t = Point3f{0.1f, 0.0f, 0.0f};
    const auto i = rotationZ(0.0);
    const std::string duplicate = "Duplicate or reverse-duplicate multi-device extrinsics edge.";
    const std::string cycle = "Multi-device calibration graph must be a forest; a cycle was detected.";
    const std::string sockets = "A device cannot use multiple local calibration-origin sockets in the multi-device graph.";
    // A reversed pair also closes a loop of two edges, yet it has to be reported as a duplicate,
    // not as a cycle.
    EXPECT_EQ(invalidArgumentOf([&] { MultiDeviceCalibrationHandler({graphEdge("x", a, "y", a, i, t), graphEdge("y", a, "x", a, i, t)}); }), duplicate);
    EXPECT_EQ(invalidArgumentOf([&] { MultiDeviceCalibrationHandler({graphEdge("x", a, "y", a, i, t), graphEdge("x", a, "y", a, i, t)}); }), duplicate);
    // Three devices can be joined by at most two edges without a loop; here c and a are already
    // connected through b.
    EXPECT_EQ(invalidArgumentOf([&] {
                  MultiDeviceCalibrationHandler({graphEdge("a", a, "b", a, i, t), graphEdge("b", a, "c", a, i, t), graphEdge("c", a, "a", a, i, t)});
              }),
              cycle);
    // By device this is a plain tree; it is refused because x appears with CAM_A in one edge and
    // CAM_B in the other.
    EXPECT_EQ(invalidArgumentOf([&] { MultiDeviceCalibrationHandler({graphEdge("x", a, "y", a, i, t), graphEdge("x", b, "z", a, i, t)}); }), sockets);
    // One device with one socket towards two others is a star, not a conflict.
    MultiDeviceCalibrationHandler star({graphEdge("x", b, "y", a, i, t), graphEdge("x", b, "z", a, i, t)});
    EXPECT_EQ(star.getGraph().size(), 2u);
}

// With no edges, queries return no value instead of throwing, and even a default-constructed
// origin passes the check because the graph expects nothing of that device.
TEST(ExtrinsicsGraph, EmptyGraphAnswersNothing) {
    MultiDeviceCalibrationHandler handler(std::vector<MultiDeviceExtrinsics>{});
    EXPECT_TRUE(handler.getGraph().empty());
    EXPECT_FALSE(handler.getDeviceSocket("any").has_value());
    EXPECT_FALSE(handler.getExtrinsicsToOrigin("any", CameraBoardSocket::CAM_A).has_value());
    EXPECT_NO_THROW(handler.validateLocalOrigin("any", LocalCalibrationOrigin{}));
    EXPECT_EQ(handler.toJson().dump(), R"({"graph":[]})");
}

// The origin is d1, the smallest ID. An answer maps a device's coordinates into the origin's, so
// d3 needs both edges multiplied and the product inverted.
TEST(ExtrinsicsGraph, ChainResolvesToSmallestDevice) {
    // The two rotations have different axes and do not commute, so multiplying the edges in the
    // wrong order gives a different matrix.
    const auto e12 = graphEdge("d1", CameraBoardSocket::CAM_A, "d2", CameraBoardSocket::CAM_B, rotationZ(0.4), {0.20f, -0.05f, 0.01f});
    const auto e23 = graphEdge("d2", CameraBoardSocket::CAM_B, "d3", CameraBoardSocket::CAM_C, rotationAxis({0.3, 1.0, 0.2}, -0.7),
                               {-0.15f, 0.02f, 0.30f});
    // Given out of order: the handler sorts them.
    MultiDeviceCalibrationHandler handler({e23, e12});
    ASSERT_EQ(handler.getGraph().size(), 2u);
    EXPECT_EQ(handler.getGraph()[0].fromDeviceId, "d1");

    const auto origin = handler.getExtrinsicsToOrigin("d1", CameraBoardSocket::CAM_A);
    ASSERT_TRUE(origin.has_value());
    expectTransformNear(toCv(*origin), cv::Matx44d::eye(), 1e-6);
    EXPECT_EQ(origin->toDeviceId, "d1");

    const auto d3 = handler.getExtrinsicsToOrigin("d3", CameraBoardSocket::CAM_C);
    ASSERT_TRUE(d3.has_value());
    // e12 takes d1 to d2 and e23 takes d2 to d3, hence e23 * e12 takes d1 to d3 and its inverse
    // takes d3 to d1. The tolerance is wider than for the identity because rounding adds up along
    // the chain.
    expectTransformNear(toCv(*d3), (toCv(e23.extrinsics) * toCv(e12.extrinsics)).inv(), 1e-5);
    EXPECT_EQ(d3->toDeviceId, "d1");
    EXPECT_EQ(d3->toCameraSocket, CameraBoardSocket::CAM_A);
    EXPECT_EQ(d3->lengthUnit, LengthUnit::METER);
    EXPECT_EQ(handler.getDeviceSocket("d2"), CameraBoardSocket::CAM_B);

    // A known device queried with another socket is an error, while an unknown device gives an
    // empty answer; callers have to handle both.
    EXPECT_EQ(invalidArgumentOf([&] { (void)handler.getExtrinsicsToOrigin("d2", CameraBoardSocket::CAM_A); }),
              "Multi-device calibration local origin socket does not match the graph for device 'd2'.");
    EXPECT_FALSE(handler.getExtrinsicsToOrigin("d9", CameraBoardSocket::CAM_A).has_value());
}

// Each group's origin is its smallest ID, here p and a, although both are destinations of their
// edges. The answer carries the socket the origin has in the graph, so a comes with CAM_B.
TEST(ExtrinsicsGraph, DisconnectedGroupsHaveTheirOwnOrigins) {
    MultiDeviceCalibrationHandler handler({graphEdge("q", CameraBoardSocket::CAM_A, "p", CameraBoardSocket::CAM_A, rotationZ(0.1), {1, 0, 0}),
                                           graphEdge("b", CameraBoardSocket::CAM_C, "a", CameraBoardSocket::CAM_B, rotationZ(0.2), {0, 1, 0})});
    EXPECT_EQ(handler.getExtrinsicsToOrigin("q", CameraBoardSocket::CAM_A)->toDeviceId, "p");
    EXPECT_EQ(handler.getExtrinsicsToOrigin("b", CameraBoardSocket::CAM_C)->toDeviceId, "a");
    EXPECT_EQ(handler.getExtrinsicsToOrigin("b", CameraBoardSocket::CAM_C)->toCameraSocket, CameraBoardSocket::CAM_B);
    // b -> a is the edge itself.
    expectTransformNear(toCv(*handler.getExtrinsicsToOrigin("b", CameraBoardSocket::CAM_C)), toCv(handler.getGraph()[0].extrinsics), 1e-6);
}

// 10 mm and 20 mm go in, 0.01 m and 0.02 m are held, and toJson writes 1.0 and 2.0, a hundred
// times the metre values. Both translations must be scaled along with the unit.
TEST(ExtrinsicsGraph, LengthsAreHeldInMetres) {
    auto edge = graphEdge("d1", CameraBoardSocket::CAM_A, "d2", CameraBoardSocket::CAM_A, rotationZ(0.0), {10.0f, 0.0f, 0.0f});
    edge.extrinsics.lengthUnit = LengthUnit::MILLIMETER;
    edge.extrinsics.specTranslation = {20.0f, 0.0f, 0.0f};
    MultiDeviceCalibrationHandler handler({edge});
    const auto& held = handler.getGraph().at(0).extrinsics;
    EXPECT_EQ(held.lengthUnit, LengthUnit::METER);
    EXPECT_FLOAT_EQ(held.translation.x, 0.01f);
    EXPECT_FLOAT_EQ(held.specTranslation.x, 0.02f);
    const auto written = handler.toJson().at("graph").at(0).at("extrinsics");
    EXPECT_EQ(written.at("lengthUnit"), 1);
    EXPECT_NEAR(written.at("translation").at("x").get<double>(), 1.0, 1e-6);
    EXPECT_NEAR(written.at("specTranslation").at("x").get<double>(), 2.0, 1e-6);
}

// The check goes from general to specific: local data exist, the graph's socket is calibrated, and
// the calibration resolves to that same socket. Failures are std::runtime_error, unlike the graph
// errors.
TEST(ExtrinsicsGraph, LocalOriginMessages) {
    MultiDeviceCalibrationHandler handler(
        {graphEdge("dev-a", CameraBoardSocket::CAM_B, "dev-b", CameraBoardSocket::CAM_A, rotationZ(0.0), {0.1f, 0, 0})});
    const auto yes = [](CameraBoardSocket) { return true; };
    // Builds a resolver that ignores the socket it is asked about; `s` is captured by value
    // because it must outlive the outer call.
    const auto to = [](CameraBoardSocket s) { return [s](CameraBoardSocket) { return s; }; };
    struct Case {
        LocalCalibrationOrigin origin;
        std::string message;
    };
    // An empty callback counts as a negative answer: without the second one the socket is
    // uncalibrated, and without the third one the origin resolves to AUTO. The text at the end is
    // added in brackets on a mismatch; a null pointer leaves the brackets out.
    const std::vector<Case> cases{
        {{false, yes, to(CameraBoardSocket::CAM_B), nullptr}, "Multi-device calibration requires local calibration data for device 'dev-a'."},
        {{true, {}, to(CameraBoardSocket::CAM_B), nullptr}, "Multi-device calibration requires local calibration socket CAM_B on device 'dev-a'."},
        {{true, [](CameraBoardSocket) { return false; }, {}, nullptr},
         "Multi-device calibration requires local calibration socket CAM_B on device 'dev-a'."},
        {{true, yes, {}, nullptr},
         "Multi-device calibration local origin mismatch for device 'dev-a': graph expects socket CAM_B, local calibration resolves to AUTO."},
        {{true, yes, to(CameraBoardSocket::CAM_C), "extrinsics chain root"},
         "Multi-device calibration local origin mismatch for device 'dev-a': graph expects socket CAM_B, local calibration resolves to CAM_C "
         "(extrinsics chain root)."},
        {{true, yes, to(CameraBoardSocket::CAM_B), "lowest-id socket"}, "no error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOfType<std::runtime_error>([&] { handler.validateLocalOrigin("dev-a", c.origin); }), c.message);
    }
    EXPECT_NO_THROW(handler.validateLocalOrigin("elsewhere", LocalCalibrationOrigin{}));
}

// The message builds its handler from `graph` on request: no graph gives no handler, and a bad
// graph throws the constructor's error from getHandler.
TEST(ExtrinsicsGraph, ResultMessageGivesItsHandler) {
    beta::MultiDeviceCalibrationResult result;
    EXPECT_FALSE(result.getHandler().has_value());
    result.graph = std::vector<MultiDeviceExtrinsics>{
        graphEdge("b", CameraBoardSocket::CAM_A, "a", CameraBoardSocket::CAM_A, rotationZ(0.1), {0.5f, 0, 0})};
    const auto handler = result.getHandler();
    ASSERT_TRUE(handler.has_value());
    EXPECT_EQ(handler->getDeviceSocket("a"), CameraBoardSocket::CAM_A);
    // A handler was already obtained above, so the error below shows that getHandler reads the
    // graph anew.
    result.graph->push_back(result.graph->front());
    EXPECT_EQ(invalidArgumentOf([&] { (void)result.getHandler(); }), "Duplicate or reverse-duplicate multi-device extrinsics edge.");
}

}  // namespace
}  // namespace tavk::test
