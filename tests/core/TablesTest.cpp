/*
 * Pins lookup tables and small conversions to exact values, mostly by checking a table's size
 * together with a few chosen rows. Adding or removing a row in a table whose size is checked
 * therefore means updating the count here as well. Two tests touch process-wide state: one
 * attaches a log sink and detaches it again, the other sets the default model cache path and
 * leaves it set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "beta/VisualizationColors.hpp"
#include "device/gate/GatePaths.hpp"
#include "record/holistic/CameraSensorSizes.hpp"
#include "remote_connection/Capabilities.hpp"
#include "support/TextSink.hpp"
#include "tavk/common/Color.hpp"
#include "tavk/common/HousingCoordinates.hpp"
#include "tavk/device/OpenVINO.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/NodeNames.hpp"
#include "utility/media/MimeTypes.hpp"
#include "vrnf/ErrorCodes.hpp"

using namespace tavk;

namespace {

TEST(Tables, BlobVersions) {
    using V = OpenVINO::Version;
    EXPECT_EQ(OpenVINO::getBlobVersion(2021, 4), OpenVINO::VERSION_2021_4);
    // The arguments are the version numbers of the blob, which need not resemble the release they
    // map to: 6.0 belongs to 2022.1.
    EXPECT_EQ(OpenVINO::getBlobVersion(6, 0), OpenVINO::VERSION_2022_1);
    EXPECT_THROW(OpenVINO::getBlobVersion(2022, 2), std::out_of_range);
    // Vector equality includes order, so the versions must come back ascending from 1 to 7.
    EXPECT_EQ(OpenVINO::getBlobSupportedVersions(6, 0), (std::vector<V>{V(1), V(2), V(3), V(4), V(5), V(6), V(7)}));
    // An unknown blob version gives an empty list here, whereas getBlobVersion throws for a pair
    // it does not know.
    EXPECT_TRUE(OpenVINO::getBlobSupportedVersions(7, 0).empty());
    EXPECT_EQ(OpenVINO::getVersionName(OpenVINO::VERSION_UNIVERSAL), "universal");
    EXPECT_THROW(OpenVINO::getVersionName(V(8)), std::logic_error);
    EXPECT_EQ(OpenVINO::parseVersionName("2021.4"), OpenVINO::VERSION_2021_4);
    // Names do not all round-trip: "universal" is produced by getVersionName but refused by the
    // parser.
    EXPECT_THROW(OpenVINO::parseVersionName("universal"), std::logic_error);
}

TEST(Tables, BlobCompatibility) {
    // The pair 0 and 1 appears in both orders to show that swapping the arguments does not change
    // the answer.
    struct {
        int a, b;
        bool compatible;
    } cases[] = {{0, 1, false}, {1, 0, false}, {1, 6, true}, {0, 0, true}, {0, 7, true}, {7, 3, true}, {2, 5, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(OpenVINO::areVersionsBlobCompatible(OpenVINO::Version(c.a), OpenVINO::Version(c.b)), c.compatible)
            << c.a << "," << c.b;
    }
    const auto sink = std::make_shared<testsupport::TextSink>();
    // The sink has to be attached before the call, because the message is logged during it, and
    // detached afterwards so that it collects nothing from later tests.
    Logging::getInstance().addSink(sink);
    EXPECT_FALSE(OpenVINO::areVersionsBlobCompatible(OpenVINO::Version(8), OpenVINO::Version(9)));
    Logging::getInstance().removeSink(sink);
    EXPECT_NE(sink->text().find("OpenVINO - version compatibility check with invalid values or unknown blob version"),
              std::string::npos);
}

TEST(Tables, CalibrationErrorTexts) {
    EXPECT_EQ(vrnf::errorMessageTable().size(), 58u);
    EXPECT_EQ(vrnf::getStringFromErrCode(0xE9003), "No data");
    EXPECT_EQ(vrnf::getStringFromErrCode(0), "No error");
    EXPECT_EQ(vrnf::getStringFromErrCode(0xA9000), "New calibration does not have a significant impact");
    // A code without a row yields a fallback text rather than an exception.
    EXPECT_EQ(vrnf::getStringFromErrCode(0xE4005), "Unknown error code");
    // 0xA9000 is the only warning row.
    for (const auto& [code, text] : vrnf::errorMessageTable()) {
        // The mask keeps the fifth hex digit, which separates the classes of code: 0xA9000 gives
        // 0xA0000, while 0xE9003 gives 0xE0000.
        if ((code & 0xF0000) == 0xA0000) {
            EXPECT_EQ(code, 0xA9000u);
        }
    }
}

TEST(Tables, CameraRecordSizes) {
    struct {
        const char* sensor;
        uint32_t reqW, reqH, maxW, maxH, w, h;
    } cases[] = {
        {"OV9282", 1280, 720, 1280, 800, 1280, 800},
        {"IMX582", 1300, 700, 4056, 3040, 1440, 1080},
        {"UNLISTED", 640, 480, 4056, 3040, 4056, 3040},
        {"AR0234", 2000, 1080, 1920, 1200, 1920, 1200},  // nothing listed is large enough
    };
    for (const auto& c : cases) {
        // w and h are passed in holding the camera's maximum and are changed in place. An IMX582
        // asked for 1300x700 drops from 4056x3040 to 1440x1080, while a sensor that is not listed
        // keeps its maximum.
        uint32_t w = c.maxW, h = c.maxH;
        utility::limitToSensorSizes(c.sensor, c.reqW, c.reqH, w, h);
        EXPECT_EQ(w, c.w) << c.sensor;
        EXPECT_EQ(h, c.h) << c.sensor;
    }
    EXPECT_EQ(utility::cameraSensorResolutions.size(), 7u);
    EXPECT_EQ(utility::cameraSensorResolutions.at("OV64B40"), utility::cameraSensorResolutions.at("IMX766"));
}

TEST(Tables, NodeNamesMimeTypesAndCapabilities) {
    EXPECT_EQ(utility::tarvikNodesNames.size(), 41u);
    // A new node name has to go in at its sorted position, not at the end.
    EXPECT_TRUE(std::is_sorted(utility::tarvikNodesNames.begin(), utility::tarvikNodesNames.end()));
    EXPECT_EQ(utility::reportedNodeName("Camera", true), "Camera");
    EXPECT_EQ(utility::reportedNodeName("Tiling", false), "Tiling");
    // A name outside the list is replaced by a fixed word, so the custom name itself does not
    // appear in the result.
    EXPECT_EQ(utility::reportedNodeName("MyNode", false), "CUSTOM");

    EXPECT_EQ(utility::mimeTypeToExtension.size(), 14u);
    EXPECT_EQ(utility::extensionForMimeType("image/jpeg"), ".jpg");
    EXPECT_EQ(utility::extensionForMimeType("application/octet-stream"), "");
    EXPECT_EQ(utility::extensionForMimeType("video/mp4"), "");
    EXPECT_EQ(utility::extensionForMimeType("application/x-protobuf; proto=SnapAnnotation"), ".annotation");

    EXPECT_EQ(remote::capabilityByClientOperation.size(), 9u);
    // Subscribing and unsubscribing fall under one capability, so the value does not mirror the
    // operation's name.
    EXPECT_EQ(remote::capabilityByClientOperation.at("unsubscribeParameterUpdates"), "parametersSubscribe");
    EXPECT_EQ(remote::capabilityByClientBinaryOpcode.at(2), "services");

    EXPECT_EQ(device::gateApiBase, "/api/v1");
    EXPECT_EQ(device::gateSessionsPath, "/api/v1/sessions");
}

TEST(Tables, Colors) {
    // Components must lie in 0 to 1 with a small tolerance for rounding: 1.000001 and -0.000001
    // pass, while 1.01 and -0.001 are rejected.
    EXPECT_THROW(Color(0.5f, 1.01f, 0.0f, 0.0f), std::invalid_argument);
    EXPECT_THROW(Color(-0.001f, 0.0f, 0.0f, 0.0f), std::invalid_argument);
    EXPECT_NO_THROW(Color(1.000001f, -0.000001f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(beta::keypointsEdgeColor.g, 0.4980392f);
    // Exact comparison works here because 0 and 1 have exact float representations.
    EXPECT_EQ(beta::keypointsOutlineColor.r, 0.0f);
    EXPECT_EQ(beta::predictionsTextColor.a, 1.0f);
}

TEST(Tables, HousingCoordinates) {
    const auto& table = getHousingCoordinates();
    EXPECT_EQ(table.size(), 9u);
    std::multiset<std::size_t> sizes;
    for (const auto& [name, frames] : table) {
        sizes.insert(frames.size());
        // VESA_A is the origin of every housing's coordinates, so its point must be zero in each
        // table.
        EXPECT_EQ(frames.at(HousingCoordinateSystem::VESA_A), (std::array<float, 3>{0, 0, 0})) << name;
        // Housings with 8 frames have none of these four camera positions; asking for one gives
        // nullopt instead of throwing as at() would.
        if (frames.size() == 8) {
            for (auto missing : {HousingCoordinateSystem::CAM_B, HousingCoordinateSystem::CAM_C,
                                 HousingCoordinateSystem::FRONT_CAM_B, HousingCoordinateSystem::FRONT_CAM_C}) {
                EXPECT_EQ(getHousingPoint(name, missing), std::nullopt) << name << " " << toString(missing);
            }
        }
    }
    // Three housings with 8 frames and six with 12 make up the 9 entries. A multiset keeps the
    // repeats and makes the table's iteration order irrelevant.
    EXPECT_EQ(sizes, (std::multiset<std::size_t>{8, 8, 8, 12, 12, 12, 12, 12, 12}));
    EXPECT_EQ(getHousingPoint("no such housing", HousingCoordinateSystem::CAM_A), std::nullopt);
    EXPECT_EQ(toString(HousingCoordinateSystem::FRONT_CAM_C), "FRONT_CAM_C");
    EXPECT_EQ(toString(HousingCoordinateSystem::VESA_J), "VESA_J");
    EXPECT_EQ(toString(HousingCoordinateSystem::IMU), "IMU");
    // A value cast from outside the named enumerators still gets a printable text.
    EXPECT_EQ(toString(HousingCoordinateSystem(31)), "UNKNOWN");
}

TEST(Tables, ModelZooSettings) {
    // Read before the model cache path changes, so that the last check can show the two settings
    // are independent.
    const auto cacheDir = platform::getTavkCacheDir();
    EXPECT_EQ(modelzoo::getDefaultModelsPath(), std::filesystem::path("tarvik_models"));
    EXPECT_EQ(modelzoo::getDownloadEndpoint().rfind("https://", 0), 0u);
    EXPECT_TRUE(modelzoo::getHealthEndpoint().ends_with("/models/api/v1/health/"));
    // Setting the path on another thread and reading it here shows that the default is shared by
    // the process, not kept per thread. The join makes sure the write is finished before the read.
    std::thread([] { modelzoo::setDefaultCachePath("/elsewhere/models"); }).join();
    EXPECT_EQ(modelzoo::getDefaultCachePath(), std::filesystem::path("/elsewhere/models"));
    EXPECT_EQ(platform::getTavkCacheDir(), cacheDir);
}

}  // namespace
