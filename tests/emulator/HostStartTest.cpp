// The host's own pipeline start against the emulated runtime: every device call answered by
// the runtime, the device nodes running and carrying messages, and a stop that frees the device.
#include "emulator/RuntimeFixture.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "pipeline/node/internal/ZiprailIn.hpp"
#include "pipeline/node/internal/ZiprailOut.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using emulatortest::only;
using emulatortest::RuntimeTest;


// The test creates one node, yet three run on the device: the input queue adds a ZiprailIn and the
// output queue a ZiprailOut.
TEST_F(RuntimeTest, PipelineStartRunsTheDeviceNodes) {
    Pipeline p(device);
    auto relay = p.create<node::BenchmarkOut>();
    // One message goes in and two come out, which is why the loop below reads twice after a single
    // send.
    relay->setNumMessagesToSend(2);
    auto input = relay->input.createInputQueue();
    auto output = relay->out.createOutputQueue();
    p.start();
    EXPECT_TRUE(runtime().running());
    std::vector<std::string> names;
    for (const auto& [id, name] : runtime().nodes()) names.push_back(name);
    // The runtime's node order is not what is tested, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BenchmarkOut", "ZiprailIn", "ZiprailOut"}));
    const std::vector<std::string> order = {"isPipelineRunning", "setPipelineSchema", "waitForDeviceReady",
                                            "buildPipeline", "startPipeline"};
    std::vector<std::string> seen;
    // Other calls are filtered out, so the host may make more of them. Comparing whole lists still
    // demands that each of the five comes exactly once and in this order.
    for (const auto& call : firmware().calls())
        if (std::find(order.begin(), order.end(), call.name) != order.end()) seen.push_back(call.name);
    EXPECT_EQ(seen, order);

    // The device ends of both bridges answer the host's bridge nodes.
    auto message = std::make_shared<Buffer>();
    message->setData(std::vector<std::uint8_t>{4, 2});
    input->send(message);
    for (int i = 0; i < 2; ++i) {
        bool timedOut = false;
        const auto received = output->get<Buffer>(10s, timedOut);
        ASSERT_FALSE(timedOut);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->getData().size(), 2u);
    }
    p.stop();
    // The device may notice the host's departure only after stop() has returned, so its state is
    // polled for up to five seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (runtime().running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(runtime().running()) << "the device stops its pipeline once the host has gone";
}

TEST_F(RuntimeTest, PipelineStartReportsTheDevicesBuildFailure) {
    Pipeline p(device);
    auto unknown = p.create<emulatortest::UnknownDeviceNode>();
    auto queue = unknown->out.createOutputQueue();
    try {
        p.start();
        // FAIL leaves the test by returning, not by throwing, so the handler below sees only what
        // start() throws.
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // The text must name the node type, so that a user can tell which node the device refused.
        EXPECT_NE(text.find("error: Couldn't create node(s) NoSuchDeviceNode"), std::string::npos) << text;
    }
    // A failed build must not leave a pipeline running on the device.
    EXPECT_FALSE(runtime().running());
}

}  // namespace
