// Calibration and EEPROM access of a session against the emulated firmware's calibration
// memory: permissions, reads, writes, raw memory, and stereo pairs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include <unistd.h>

#include "SessionFixture.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/device/StereoPairs.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

using tavk::CameraBoardSocket;
using nlohmann::json;

constexpr const char* factoryCode = "111111111";
constexpr const char* combinedCode = "222222222";
constexpr const char* protectedCode = "333333333";

// A calibration of cameras on a rail: each camera looks along +z and sits at `x` (cm);
// extrinsics chain each camera to the next.
tavk::CalibrationHandler railCalibration(const std::vector<std::pair<CameraBoardSocket, float>>& cameras,
                                         bool turned90 = false) {
    tavk::CalibrationHandler calibration;
    const std::vector<std::vector<float>> intrinsics{{800, 0, 640}, {0, 800, 400}, {0, 0, 1}};
    const std::vector<std::vector<float>> identity{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& [socket, x] : cameras) calibration.setCameraIntrinsics(socket, intrinsics, 1280, 800);
    for (std::size_t i = 0; i + 1 < cameras.size(); ++i) {
        // Points of camera i seen from camera i+1, which sits further along the rail.
        const float step = cameras[i].second - cameras[i + 1].second;
        std::vector<float> translation = turned90 ? std::vector<float>{0, step, 0} : std::vector<float>{step, 0, 0};
        calibration.setCameraExtrinsics(cameras[i].first, cameras[i + 1].first, identity, translation, translation);
    }
    return calibration;
}

std::vector<tavk::CameraFeatures> monoCameras(const std::vector<std::pair<CameraBoardSocket, std::string>>& cameras) {
    std::vector<tavk::CameraFeatures> features;
    for (const auto& [socket, sensor] : cameras) {
        tavk::CameraFeatures camera;
        camera.socket = socket;
        camera.sensorName = sensor;
        camera.supportedTypes = {tavk::CameraSensorType::MONO};
        features.push_back(camera);
    }
    return features;
}

class CalibrationTest : public sessiontest::SessionTest {
protected:
    void SetUp() override {
        sessiontest::quietServices();
        setenv("TARVIK_FACTORY_FLASHING_CODES", fmt::format("{},{},{}", factoryCode, combinedCode, protectedCode).c_str(),
               1);
        unsetenv("TARVIK_ALLOW_FACTORY_FLASHING");
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
        auto firmwareJson = json::parse(options.profile.firmwareJson);
        firmwareJson["cbaSockets"] = json::array({1});
        editFirmware(firmwareJson);
        options.profile.firmwareJson = firmwareJson.dump();
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
        device = open();
    }
    void TearDown() override {
        device.reset();
        unsetenv("TARVIK_ALLOW_FACTORY_FLASHING");
        unsetenv("TARVIK_FACTORY_FLASHING_CODES");
        sessiontest::SessionTest::TearDown();
    }
    virtual void editFirmware(json&) {}

    static void useCode(const std::string& code) { setenv("TARVIK_ALLOW_FACTORY_FLASHING", code.c_str(), 1); }

    static tavk::CBACalibrationHandler cbaCalibration() {
        tavk::EepromData data;
        data.cameraData[CameraBoardSocket::CBA].width = 1280;
        return tavk::CBACalibrationHandler(data);
    }

    std::unique_ptr<tavk::Device> device;
};

// Each access code against each write; sockets AUTO and CBA are refused before any permission.
TEST_F(CalibrationTest, PermissionMatrix) {
    enum Need { None, Factory, Protected, Both };
    struct Operation {
        const char* name;
        Need need;
        const char* refusal;
        std::function<void(tavk::Device&)> run;
        std::function<void(tavk::Device&, CameraBoardSocket)> runOnSocket;  // per-socket form, if any
    };
    const auto user = railCalibration({{CameraBoardSocket::CAM_B, 0}, {CameraBoardSocket::CAM_C, 7.5f}});
    const auto cba = cbaCalibration();
    const char* factoryApi = "Calling factory API is not allowed in current configuration";
    const char* clearApi = "Calling EEPROM clear API is not allowed in current configuration";
    const char* factoryClearApi = "Calling factory EEPROM clear API is not allowed in current configuration";
    const std::vector<Operation> operations{
        {"storeToEeprom", None, "", [&](tavk::Device& d) { d.flashCalibration(user); },
         [&](tavk::Device& d, CameraBoardSocket s) { d.flashCBACalibration(cba, s); }},
        {"storeToEepromFactory", Factory, factoryApi, [&](tavk::Device& d) { d.flashFactoryCalibration(user); },
         [&](tavk::Device& d, CameraBoardSocket s) { d.flashFactoryCBACalibration(cba, s); }},
        {"eepromClear", Protected, clearApi, [](tavk::Device& d) { d.flashEepromClear(); },
         [](tavk::Device& d, CameraBoardSocket s) { d.flashCBAEepromClear(s); }},
        {"eepromFactoryClear", Both, factoryClearApi, [](tavk::Device& d) { d.flashFactoryEepromClear(); },
         [](tavk::Device& d, CameraBoardSocket s) { d.flashFactoryCBAEepromClear(s); }},
        {"eepromFactoryReset", None, "", [](tavk::Device& d) { d.factoryResetCalibration(); },
         [](tavk::Device& d, CameraBoardSocket s) { d.factoryResetCBACalibration(s); }},
    };
    struct Code {
        std::string text;
        bool factory, protectedArea;
    };
    const std::vector<Code> codes{{"", false, false},
                                  {protectedCode, false, true},
                                  {factoryCode, true, false},
                                  {combinedCode, true, true},
                                  {std::string(combinedCode) + " ", false, false},
                                  {std::string(" ") + factoryCode, false, false}};
    for (const auto& code : codes) {
        useCode(code.text);
        for (const auto& op : operations) {
            for (bool onSocket : {false, true}) {
                SCOPED_TRACE(fmt::format("code '{}', {}{}", code.text, op.name, onSocket ? " on CAM_B" : ""));
                const bool allowed = op.need == None || (op.need == Factory && code.factory) ||
                                     (op.need == Protected && code.protectedArea) ||
                                     (op.need == Both && code.factory && code.protectedArea);
                firmware().clearCalls();
                try {
                    if (onSocket) {
                        op.runOnSocket(*device, CameraBoardSocket::CAM_B);
                    } else {
                        op.run(*device);
                    }
                    EXPECT_TRUE(allowed);
                    const auto calls = firmware().calls(op.name);
                    ASSERT_EQ(calls.size(), 1u);
                    const auto& args = calls[0].arguments;
                    const int socket = onSocket ? 1 : -1;
                    EXPECT_EQ(args.back(), socket);
                    if (op.need == Factory || std::string(op.name) == "storeToEeprom") {
                        EXPECT_EQ(args[1], code.factory);  // stores: factory, then protected
                        EXPECT_EQ(args[2], code.protectedArea);
                    } else if (op.need != None) {
                        EXPECT_EQ(args[0], code.protectedArea);  // clears: protected, then factory
                        EXPECT_EQ(args[1], code.factory);
                    } else {
                        EXPECT_EQ(args.size(), 1u);
                    }
                } catch (const tavk::EepromError& e) {
                    ADD_FAILURE() << "device refused: " << e.what();
                } catch (const std::runtime_error& e) {
                    EXPECT_FALSE(allowed);
                    EXPECT_STREQ(e.what(), op.refusal);
                    EXPECT_TRUE(firmware().calls(op.name).empty());
                }
            }
        }
    }
    // Sockets that address no module memory fail first, whatever the permissions.
    for (const auto& code : {std::string(), std::string(combinedCode)}) {
        useCode(code);
        for (auto socket : {CameraBoardSocket::AUTO, CameraBoardSocket::CBA}) {
            for (const auto& op : operations) {
                SCOPED_TRACE(fmt::format("{} on socket {}", op.name, static_cast<int>(socket)));
                firmware().clearCalls();
                try {
                    op.runOnSocket(*device, socket);
                    ADD_FAILURE() << "accepted";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "CBA EEPROM access requires a physical CBA socket.");
                }
                EXPECT_TRUE(firmware().calls().empty());
            }
        }
    }
}

TEST_F(CalibrationTest, UserAreaWriteReadAndFactoryReset) {
    const auto written = railCalibration({{CameraBoardSocket::CAM_B, 0}, {CameraBoardSocket::CAM_C, 7.5f}});
    device->flashCalibration(written);
    auto args = firmware().calls("storeToEeprom").at(0).arguments;
    EXPECT_EQ(args[1], false);
    EXPECT_EQ(args[2], false);
    EXPECT_EQ(device->readCalibration2().getEepromData().cameraData.size(), 2u);
    EXPECT_FALSE(device->readCalibrationRaw().empty());
    // The factory area still holds the profile's calibration; a reset brings it back.
    EXPECT_TRUE(device->readFactoryCalibration().getEepromData().cameraData.empty());
    device->factoryResetCalibration();
    EXPECT_TRUE(device->readCalibration2().getEepromData().cameraData.empty());
    EXPECT_EQ(device->readCalibration2().getEepromData().boardName, "QRNC-PoE");
}

// The device checks the flags it is sent, whatever the host checked.
TEST_F(CalibrationTest, DeviceRefusesWritesItsFlagsDoNotAllow) {
    auto& impl = device->getImpl();
    using Verdict = std::tuple<bool, std::string>;
    const tavk::EepromData data;
    struct Case {
        const char* name;
        std::function<Verdict()> call;
    };
    const std::vector<Case> cases{
        {"factory store without factory flag",
         [&] { return impl.rpcCallChecked<Verdict>("storeToEepromFactory", data, false, true, -1); }},
        {"clear without protected flag", [&] { return impl.rpcCallChecked<Verdict>("eepromClear", false, true, -1); }},
        {"factory clear with protected only",
         [&] { return impl.rpcCallChecked<Verdict>("eepromFactoryClear", true, false, -1); }},
        {"camera memory write with factory only",
         [&] {
             return impl.rpcCall("writeCcmEepromRaw", false, true, 0, std::vector<std::uint8_t>{1}, 0).as<Verdict>();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ok, text] = c.call();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(device->readFactoryCalibration().getEepromData().boardName, "QRNC-PoE");
    // A refusal reaching the host API is an EepromError with the device's text.
    useCode(combinedCode);
    try {
        device->flashCBACalibration(cbaCalibration(), CameraBoardSocket::CAM_D);
        FAIL() << "accepted";
    } catch (const tavk::EepromError& e) {
        EXPECT_STREQ(e.what(), "No EEPROM on socket 3");
    }
    EXPECT_FALSE(device->tryFlashCBACalibration(cbaCalibration(), CameraBoardSocket::CAM_D));
}

TEST_F(CalibrationTest, CbaSocketsAndModuleAreas) {
    firmware().clearCalls();
    for (auto socket : {CameraBoardSocket::AUTO, CameraBoardSocket::CBA}) {
        EXPECT_THROW(device->isCBAEepromAvailable(socket), std::runtime_error);
        EXPECT_THROW(device->readCBACalibration(socket), std::runtime_error);
    }
    EXPECT_TRUE(firmware().calls().empty());
    EXPECT_FALSE(device->isCBAEepromAvailable(CameraBoardSocket::CAM_A));
    EXPECT_EQ(firmware().calls("isEepromAvailable").at(0).arguments, json::array({0}));
    EXPECT_TRUE(device->isCBAEepromAvailable(CameraBoardSocket::CAM_B));
    EXPECT_TRUE(device->isEepromAvailable());

    // An empty module area: the default forms give an empty handler.
    EXPECT_THROW(device->readCBACalibration2(CameraBoardSocket::CAM_B), tavk::EepromError);
    EXPECT_FALSE(device->readCBACalibration(CameraBoardSocket::CAM_B).hasCameraCalibration());
    EXPECT_TRUE(device->tryFlashCBACalibration(cbaCalibration(), CameraBoardSocket::CAM_B));
    EXPECT_TRUE(device->readCBACalibration2(CameraBoardSocket::CAM_B).hasCameraCalibration());

    // Handlers that are not one CBA camera are refused without a device call.
    const std::vector<std::vector<float>> intrinsics{{800, 0, 640}, {0, 800, 400}, {0, 0, 1}};
    auto two = cbaCalibration();
    two.CalibrationHandler::setCameraIntrinsics(CameraBoardSocket::CAM_A, intrinsics, 1280, 800);
    tavk::CBACalibrationHandler onCamA;
    onCamA.CalibrationHandler::setCameraIntrinsics(CameraBoardSocket::CAM_A, intrinsics, 1280, 800);
    firmware().clearCalls();
    EXPECT_FALSE(device->tryFlashCBACalibration(two, CameraBoardSocket::CAM_B));
    EXPECT_FALSE(device->tryFlashCBACalibration(onCamA, CameraBoardSocket::CAM_B));
    EXPECT_TRUE(firmware().calls("storeToEeprom").empty());
}

TEST_F(CalibrationTest, RawCameraMemory) {
    struct Case {
        int size, offset;
        const char* message;
    };
    for (const auto& c : std::vector<Case>{{-1, -1, "size must be non-negative"},
                                           {-1, 0, "size must be non-negative"},
                                           {4, -1, "offset must be non-negative"}}) {
        try {
            device->readCcmEepromRaw(CameraBoardSocket::CAM_A, c.size, c.offset);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The offset is checked before any permission.
    try {
        device->writeCcmEepromRaw(CameraBoardSocket::CAM_A, {1}, -1);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "offset must be non-negative");
    }
    useCode(factoryCode);
    EXPECT_THROW(device->writeCcmEepromRaw(CameraBoardSocket::CAM_A, {1}, 0), std::runtime_error);
    EXPECT_TRUE(firmware().calls("writeCcmEepromRaw").empty());

    useCode(combinedCode);
    device->writeCcmEepromRaw(CameraBoardSocket::CAM_A, {0xde, 0xad, 0xbe, 0xef}, 10);
    EXPECT_EQ(device->readCcmEepromRaw(CameraBoardSocket::CAM_A, 6, 9),
              (std::vector<std::uint8_t>{0, 0xde, 0xad, 0xbe, 0xef, 0}));
    EXPECT_THROW(device->readCcmEepromRaw(CameraBoardSocket::CAM_A, 1, 100000), tavk::EepromError);
    EXPECT_THROW(device->writeCcmEepromRaw(CameraBoardSocket::CAM_H, {1}, 0), tavk::EepromError);
}

TEST_F(CalibrationTest, RunningCalibration) {
    EXPECT_TRUE(device->isCalibrationAvailable());
    const auto calibration = railCalibration({{CameraBoardSocket::CAM_B, 0}, {CameraBoardSocket::CAM_C, 7.5f}});
    device->setCalibration(calibration);
    EXPECT_EQ(device->getCalibration().getEepromData().cameraData.size(), 2u);
    ASSERT_NE(device->tryGetCalibration(), nullptr);
    device->setCalibration(std::optional<tavk::EepromData>{});
    EXPECT_FALSE(device->isCalibrationAvailable());
    EXPECT_THROW(device->getCalibration(), tavk::EepromError);
    EXPECT_EQ(device->tryGetCalibration(), nullptr);
    device->setMultiDeviceCalibration(std::vector<tavk::MultiDeviceExtrinsics>{{"other", CameraBoardSocket::CAM_A, {}}});
    EXPECT_EQ(firmware().settings()["multiDeviceCalibration"][0]["fromDeviceId"], "other");
    // A refused call carries the device's text alone.
    tavk::emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "not now";
    firmware().setFault("setCalibration", refuse);
    try {
        device->setCalibration(calibration);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not now");
    }
}

// A device whose EEPROM holds nothing.
class EmptyEepromTest : public CalibrationTest {
    void editFirmware(json& firmwareJson) override { firmwareJson.erase("calibration"); }
};

TEST_F(EmptyEepromTest, ReadsGiveDefaultsOrTheDeviceText) {
    EXPECT_TRUE(device->readCalibration().getEepromData().cameraData.empty());
    EXPECT_EQ(device->readCalibrationOrDefault().getEepromData().version, 7u);
    try {
        device->readCalibration2();
        FAIL() << "accepted";
    } catch (const tavk::EepromError& e) {
        EXPECT_STREQ(e.what(), "EEPROM is empty");
    }
    EXPECT_THROW(device->readFactoryCalibration(), tavk::EepromError);
    EXPECT_NO_THROW(device->readFactoryCalibrationOrDefault());
    EXPECT_THROW(device->readCalibrationRaw(), tavk::EepromError);
    EXPECT_FALSE(device->isCalibrationAvailable());
    EXPECT_TRUE(device->getStereoPairs().empty());
}

// The running calibration has no cameras; the factory area holds the stereo pair.
class FactoryStereoTest : public CalibrationTest {
    void editFirmware(json& firmwareJson) override {
        firmwareJson["factoryCalibration"] =
            json(railCalibration({{CameraBoardSocket::CAM_B, 0}, {CameraBoardSocket::CAM_C, 7.5f}}).getEepromData());
    }
};

TEST_F(FactoryStereoTest, EmptyUserAreaFallsBackToFactory) {
    const auto pairs = device->getAvailableStereoPairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].left, CameraBoardSocket::CAM_B);
    EXPECT_EQ(pairs[0].right, CameraBoardSocket::CAM_C);
    EXPECT_FLOAT_EQ(pairs[0].baseline, 7.5f);
    EXPECT_FALSE(pairs[0].isVertical);
}

// Written calibration outlives the emulated device when its memory is kept in a file.
TEST(EepromFile, WritesSurviveAnotherEmulatorRun) {
    sessiontest::quietServices();
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("tavk-eeprom-{}", ::getpid());
    std::filesystem::create_directories(folder);
    auto emulate = [&] {
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
        auto firmwareJson = json::parse(options.profile.firmwareJson);
        firmwareJson["eepromFile"] = (folder / "eeprom.json").string();
        options.profile.firmwareJson = firmwareJson.dump();
        return std::make_unique<tavk::emulator::EmulatedDevice>(options);
    };
    setenv("TARVIK_FACTORY_FLASHING_CODES", fmt::format("{},{},{}", factoryCode, combinedCode, protectedCode).c_str(), 1);
    setenv("TARVIK_ALLOW_FACTORY_FLASHING", combinedCode, 1);
    {
        auto emulated = emulate();
        tavk::Device device(tavk::DeviceInfo(emulated->address()));
        device.flashCalibration(railCalibration({{CameraBoardSocket::CAM_B, 0}, {CameraBoardSocket::CAM_C, 7.5f}}));
        device.writeCcmEepromRaw(CameraBoardSocket::CAM_A, {7, 8}, 3);
    }
    {
        auto emulated = emulate();
        tavk::Device device(tavk::DeviceInfo(emulated->address()));
        EXPECT_EQ(device.readCalibration2().getEepromData().cameraData.size(), 2u);
        EXPECT_EQ(device.getCalibration().getEepromData().cameraData.size(), 2u);
        EXPECT_EQ(device.readCcmEepromRaw(CameraBoardSocket::CAM_A, 2, 3), (std::vector<std::uint8_t>{7, 8}));
        EXPECT_EQ(device.readFactoryCalibration().getEepromData().boardName, "QRNC-PoE");
    }
    unsetenv("TARVIK_ALLOW_FACTORY_FLASHING");
    unsetenv("TARVIK_FACTORY_FLASHING_CODES");
    std::filesystem::remove_all(folder);
}

TEST(StereoPairs, PositionDeltaInView) {
    using Matrix = std::vector<std::vector<float>>;
    const Matrix identity{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const Matrix right{{1, 0, 0, 7.5f}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const Matrix left{{1, 0, 0, -7.5f}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const Matrix backwards{{-1, 0, 0, 7.5f}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}};
    EXPECT_FLOAT_EQ(*tavk::detail::stereoPairPositionDeltaInView(identity, right, false), 7.5f);
    EXPECT_FLOAT_EQ(*tavk::detail::stereoPairPositionDeltaInView(identity, left, false), -7.5f);
    EXPECT_FALSE(tavk::detail::stereoPairPositionDeltaInView(identity, right, true));
    EXPECT_FALSE(tavk::detail::stereoPairPositionDeltaInView(identity, backwards, false));
    EXPECT_FALSE(tavk::detail::stereoPairPositionDeltaInView(identity, Matrix{{1, 0, 0}}, false));

    // Which camera is left follows the geometry, or the fallback's sign when it cannot tell.
    const auto rail = railCalibration({{CameraBoardSocket::CAM_B, 0}, {CameraBoardSocket::CAM_C, 7.5f}});
    EXPECT_TRUE(tavk::detail::stereoPairFirstCameraIsLeft(rail, CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C,
                                                          false, 1.0f));
    EXPECT_FALSE(tavk::detail::stereoPairFirstCameraIsLeft(rail, CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B,
                                                           false, -1.0f));
    EXPECT_TRUE(tavk::detail::stereoPairFirstCameraIsLeft(rail, CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_H,
                                                          false, -1.0f));
    EXPECT_FALSE(tavk::detail::stereoPairFirstCameraIsLeft(rail, CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_H,
                                                           false, 1.0f));
}

TEST(StereoPairs, FoundFromCalibrationAndFeatures) {
    using tavk::detail::StereoPairCalculator;
    const auto b = CameraBoardSocket::CAM_B, c = CameraBoardSocket::CAM_C, d = CameraBoardSocket::CAM_D;

    auto side = StereoPairCalculator::find(railCalibration({{b, 0}, {c, 7.5f}}), monoCameras({{b, "OV9282"}, {c, "OV9282"}}));
    ASSERT_EQ(side.size(), 1u);
    EXPECT_EQ(side[0].left, b);
    EXPECT_EQ(side[0].right, c);
    EXPECT_FLOAT_EQ(side[0].baseline, 7.5f);
    EXPECT_FALSE(side[0].isVertical);

    auto turned = StereoPairCalculator::find(railCalibration({{b, 0}, {c, 7.5f}}, true),
                                             monoCameras({{b, "OV9282"}, {c, "OV9282"}}));
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_TRUE(turned[0].isVertical);
    EXPECT_FLOAT_EQ(turned[0].baseline, 7.5f);

    // Cameras at 0, 4 and 11.5 cm: every pair, largest baseline first.
    auto three = StereoPairCalculator::find(railCalibration({{b, 0}, {c, 4}, {d, 11.5f}}),
                                            monoCameras({{b, "OV9282"}, {c, "OV9282"}, {d, "OV9282"}}));
    ASSERT_EQ(three.size(), 3u);
    EXPECT_FLOAT_EQ(three[0].baseline, 11.5f);
    EXPECT_FLOAT_EQ(three[1].baseline, 7.5f);
    EXPECT_FLOAT_EQ(three[2].baseline, 4.0f);
    EXPECT_EQ(three[0].left, b);
    EXPECT_EQ(three[0].right, d);

    EXPECT_TRUE(StereoPairCalculator::find(railCalibration({{b, 0}, {c, 7.5f}}),
                                           monoCameras({{b, "OV9282"}, {c, "OV9782"}}))
                    .empty());
    // Cameras the calibration lacks, or that are neither colour nor mono, are left out.
    auto tof = monoCameras({{b, "OV9282"}, {c, "OV9282"}});
    tof[1].supportedTypes = {tavk::CameraSensorType::TOF};
    EXPECT_TRUE(StereoPairCalculator::find(railCalibration({{b, 0}, {c, 7.5f}}), tof).empty());
    EXPECT_TRUE(StereoPairCalculator::find(railCalibration({{b, 0}, {c, 7.5f}}),
                                           monoCameras({{b, "OV9282"}, {d, "OV9282"}}))
                    .empty());
}

}  // namespace
