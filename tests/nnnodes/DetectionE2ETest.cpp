// Camera -> DetectionNetwork on an emulated device whose network is the scene oracle: for every
// decoding family and SSD, with the parser on the device and on the host, each drawn object
// comes back with its label and its box, and nothing else.
#include <gtest/gtest.h>

#include "nnnodes/NNFixtures.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/DetectionNetwork.hpp"

using namespace tavk;
using namespace nntest;

namespace {

constexpr float kFps = 10.0f;

struct Case {
    OracleHead head;
    bool parserOnHost;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.head.name << (c.parserOnHost ? " parsed on the host" : " parsed on the device");
}

class OracleDetection : public testing::TestWithParam<Case> {};

TEST_P(OracleDetection, EveryDrawnObjectIsFoundWithItsLabel) {
    test::TempDir dir;
    ProfileSession session("qrnc4-poe");
    Pipeline p(session.device);
    auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
    auto detection = p.create<node::DetectionNetwork>();
    detection->build(camera, NNArchive(oracleArchive(dir.path, GetParam().head, 512, 288)), kFps);
    detection->detectionParser->setRunOnHost(GetParam().parserOnHost);
    EXPECT_EQ(detection->getClasses(), kClasses);
    auto results = detection->out.createOutputQueue(8, false);
    p.start();
    for (int n = 0; n < 4; ++n) {
        const auto found = next<ImgDetections>(*results);
        ASSERT_TRUE(found);
        SCOPED_TRACE(found->getSequenceNum());
        expectSceneDetections(*found, kFps);
    }
    p.stop();
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto& head : oracleHeads()) {
        all.push_back({head, false});
        all.push_back({head, true});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Heads, OracleDetection, testing::ValuesIn(cases()), [](const auto& info) {
    return info.param.head.name + (info.param.parserOnHost ? "_host" : "_device");
});

}  // namespace
