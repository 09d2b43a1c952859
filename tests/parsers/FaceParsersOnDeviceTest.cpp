// The face, palm and RF-DETR parsers on emulated devices: QRNC2 moves them to the host; QRNC3
// and QRNC4 keep them, and the device decodes the same properties the host holds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ParserFixtures.hpp"
#include "emulator/RuntimeFixture.hpp"
#include "tavk/pipeline/node/beta/MPPalmDetectionParser.hpp"
#include "tavk/pipeline/node/beta/RFDETRParser.hpp"
#include "tavk/pipeline/node/beta/SCRFDParser.hpp"
#include "tavk/pipeline/node/beta/YuNetParser.hpp"
#include "tavk/serialization/Serialize.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using parsertest::Logged;

namespace {

// Starts one pipeline with four parsers on an emulated device and checks where each ends up
// running. The test parameter names the device profile, and qrnc2 decides which half of the test
// applies. On that profile the nodes move to the host and their log lines or flags show it; on the
// others, the properties reported by the device are compared with the host's through jsonOf and
// reported.
class FaceParsersOnDevice : public emulatortest::RuntimeTest, public testing::WithParamInterface<std::string> {
protected:
    std::string profileName() const override { return GetParam(); }
    bool qrnc2() const { return GetParam().rfind("qrnc2", 0) == 0; }
};

template <class Properties>
nlohmann::json jsonOf(const Properties& properties) {
    std::vector<std::uint8_t> text;
    // JSON text is the common form: the device reports JSON too, so both sides can be compared as
    // values.
    utility::serialize(properties, text, SerializationType::JSON_TEXT);
    return nlohmann::json::parse(text.begin(), text.end());
}

nlohmann::json reported(emulator::PipelineRuntime& runtime, Node::Id id) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The device reports some time after start(), so poll every 10 ms. After 20 seconds the result
    // is a JSON null, which makes the caller's comparison fail.
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto found = runtime.reportedProperties(id)) return *found;
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

TEST_P(FaceParsersOnDevice, RunWhereTheDeviceAllows) {
    // Settings are made before start(), since the properties reach the device when the pipeline
    // starts.
    Pipeline p(device);
    auto yunet = std::make_shared<Logged<beta::node::YuNetParser>>(device);
    p.add(yunet);
    yunet->setInputSize(320, 320);
    yunet->setConfidenceThreshold(0.7f);
    auto scrfd = std::make_shared<Logged<beta::node::SCRFDParser>>(device);
    p.add(scrfd);
    scrfd->setFeatStrideFPN({8, 16, 32});
    scrfd->setNumAnchors(2);
    auto palm = std::make_shared<Logged<beta::node::MPPalmDetectionParser>>(device);
    p.add(palm);
    palm->setScale(128);
    auto detr = std::make_shared<Logged<beta::node::RFDETRParser>>(device);
    p.add(detr);
    detr->setMaskConfidence(0.25f);
    p.start();
    if (qrnc2()) {
        EXPECT_TRUE(yunet->runOnHost());
        EXPECT_TRUE(detr->runOnHost());
        EXPECT_TRUE(palm->sink->waitFor("info Beta node 'MPPalmDetectionParser' cannot run on-device on QRNC2. Running on host."));
        EXPECT_TRUE(scrfd->sink->waitFor("info SCRFDParser running on host."));
        // A node moved to the host must not appear on the device as well.
        EXPECT_FALSE(runtime().reportedProperties(yunet->id));
    } else {
        EXPECT_FALSE(yunet->runOnHost());
        const auto onDevice = reported(runtime(), yunet->id);
        EXPECT_EQ(onDevice, jsonOf(yunet->getProperties()));
        EXPECT_EQ(onDevice["initialConfig"]["confidenceThreshold"], 0.7f);
        EXPECT_EQ(reported(runtime(), scrfd->id), jsonOf(scrfd->getProperties()));
        EXPECT_EQ(reported(runtime(), palm->id)["scale"], 128);
        EXPECT_EQ(reported(runtime(), detr->id)["initialConfig"]["maskConfidence"], 0.25f);
    }
    p.stop();
}

INSTANTIATE_TEST_SUITE_P(Platforms, FaceParsersOnDevice, testing::Values("qrnc2-poe", "qrnc3-poe", "qrnc4-poe"),
                         [](const auto& info) { return info.param.substr(0, 5); });

}  // namespace
