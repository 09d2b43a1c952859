// A pipeline that is built and then dropped without ever starting leaves its device as it found
// it: the link stays up, the device keeps answering, and the close once the application lets go
// of the device finds nothing amiss (no wait for a crash dump). Stopping is what closes devices,
// so a node the application keeps past the pipeline keeps its device open until it goes too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "support/EmulatedSession.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace tavk::test {
namespace {

using S = CameraBoardSocket;

enum class Calibration { None, Inserted, Own };

TEST(UnstartedPipeline, DroppingABuiltPipelineKeepsTheDeviceLink) {
    // The build inserts an AutoCalibration node unless told otherwise.
    unsetenv("TARVIK_AUTOCALIBRATION");
    struct Case {
        const char* name;
        Calibration calibration;
        bool keepNode;  // the application holds the AutoCalibration node past the pipeline
    };
    const Case cases[] = {
        {"cameras only", Calibration::None, false},
        {"AutoCalibration inserted by the build", Calibration::Inserted, false},
        {"AutoCalibration of the application", Calibration::Own, false},
        {"AutoCalibration node kept past the pipeline", Calibration::Inserted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryLogCapture log;
        ProfileSession session("qrnc2-stereo");
        std::shared_ptr<node::AutoCalibration> kept;
        {
            Pipeline pipeline(session.device);
            auto left = pipeline.create<node::Camera>()->build(S::CAM_B);
            auto right = pipeline.create<node::Camera>()->build(S::CAM_C);
            if (c.calibration == Calibration::None) pipeline.setAutoCalibrationMode(PipelineAutoCalibrationMode::OFF);
            if (c.calibration == Calibration::Own) pipeline.create<node::AutoCalibration>()->build(left, right);
            pipeline.build();
            std::shared_ptr<node::AutoCalibration> calibration;
            for (const auto& node : pipeline.getAllNodes()) {
                if (auto a = std::dynamic_pointer_cast<node::AutoCalibration>(node)) calibration = a;
            }
            ASSERT_EQ(calibration != nullptr, c.calibration != Calibration::None);
            if (c.keepNode) kept = calibration;
        }
        EXPECT_FALSE(session.device->isClosed());
        EXPECT_TRUE(session.emulated->hasOpenLink());
        // Still answering on the same link.
        EXPECT_NO_THROW(session.device->getConnectedCameras());

        // Dropping the application's last reference closes the device; a close that suspected a
        // crash would wait for its dump.
        const std::weak_ptr<Device> weak = session.device;
        bool heldOpen = false;
        auto closing = std::async(std::launch::async, [&] {
            session.device.reset();
            heldOpen = !weak.expired();
            kept.reset();
        });
        ASSERT_EQ(closing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(heldOpen, c.keepNode);
        EXPECT_TRUE(weak.expired()) << "something still holds the device";
        EXPECT_TRUE(session.emulated->waitForState(ZIP_RAIL_BOOTED, 10000));
        EXPECT_FALSE(log.contains("Shutdown error")) << log.text();
        EXPECT_FALSE(log.contains("shutdown call error")) << log.text();
        EXPECT_FALSE(log.contains("Getting crash dump")) << log.text();
    }
}

}  // namespace
}  // namespace tavk::test
