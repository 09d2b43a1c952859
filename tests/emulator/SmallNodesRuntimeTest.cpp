// The emulated small nodes' own checks when the device builds: a script or mesh the host
// names but the device never received fails the build with the node's text.
#include "emulator/RuntimeFixture.hpp"
#include "tavk/pipeline/node/Script.hpp"
#include "tavk/pipeline/node/Warp.hpp"

namespace {

using namespace tavk;
using emulatortest::RuntimeTest;

TEST_F(RuntimeTest, AScriptOrMeshMissingOnTheDeviceFailsItsBuild) {
    {
        Pipeline p(device);
        auto script = p.create<node::Script>();
        script->setScript("pass", "relay");
        auto out = script->outputs["x"].createOutputQueue();
        const auto [built, message] = startOnDevice(schemaOf(p), false);  // no assets sent
        EXPECT_FALSE(built);
        EXPECT_EQ(message, "Script 'relay': no script at 'asset:__script'");
    }
    {
        Pipeline p(device);
        auto warp = p.create<node::Warp>();
        warp->setWarpMesh(std::vector<std::pair<float, float>>(4, {0.0f, 0.0f}), 2, 2);
        auto out = warp->out.createOutputQueue();
        const auto [built, message] = startOnDevice(schemaOf(p), false);
        EXPECT_FALSE(built);
        EXPECT_EQ(message, "Warp: mesh asset asset:mesh not found");
    }
}

}  // namespace
