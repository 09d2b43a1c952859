// Messages through both link bridges of a started pipeline: host input queue -> device
// BenchmarkOut -> host output queue, against the emulated device's runtime.

#include <gtest/gtest.h>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

using namespace tavk;
using namespace std::chrono_literals;

namespace {

// Gives each test its own emulated device and a host Device connected to the emulator's address.
// The emulator is declared first because members are destroyed in reverse order: the host's side
// of the link goes away before the device it talks to.
class Bridges : public testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a value that is already in the environment, so a setting made
        // in the shell wins over the test's.
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load("qrnc2-poe");
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    }
    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

std::shared_ptr<Buffer> bufferOf(std::vector<std::uint8_t> bytes, std::int64_t sequence) {
    auto buffer = std::make_shared<Buffer>();
    buffer->setData(std::move(bytes));
    buffer->setSequenceNum(sequence);
    return buffer;
}

TEST_F(Bridges, MessagesTravelToTheDeviceAndBack) {
    Pipeline p(device);
    auto relay = p.create<node::BenchmarkOut>();
    // One message goes in and the relay repeats it three times, which is why the loop below reads
    // three although a single send is made.
    relay->setNumMessagesToSend(3);
    auto input = relay->input.createInputQueue();
    auto output = relay->out.createOutputQueue();
    p.start();
    input->send(bufferOf({4, 2, 7}, 41));
    for (int i = 0; i < 3; ++i) {
        bool timedOut = false;
        const auto received = output->get<Buffer>(10s, timedOut);
        ASSERT_FALSE(timedOut) << "message " << i;
        ASSERT_TRUE(received);
        const auto data = received->getData();
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), (std::vector<std::uint8_t>{4, 2, 7}));
    }
    p.stop();
    // Stopping the pipeline also closes its device, so a test that needs the device afterwards has
    // to connect again.
    EXPECT_TRUE(device->isClosed());
}

TEST_F(Bridges, MessageLargerThanTheStreamReopensItLarger) {
    Pipeline p(device);
    auto relay = p.create<node::BenchmarkOut>();
    relay->setNumMessagesToSend(1);
    auto input = relay->input.createInputQueue();
    auto output = relay->out.createOutputQueue();
    p.start();
    std::vector<std::uint8_t> big(6000200);
    // The product is cut to its low byte: index 37 gives 259, stored as 3. The pattern repeats
    // every 256 bytes, so a shift by any other distance shows up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    // The buffer gets a copy, as the original is still needed for the comparison below.
    input->send(bufferOf(big, 1));
    bool timedOut = false;
    const auto received = output->get<Buffer>(20s, timedOut);
    ASSERT_FALSE(timedOut);
    ASSERT_TRUE(received);
    const auto data = received->getData();
    // Passing both ends of both ranges makes a difference in length fail as well, not just a
    // difference in content.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), big.begin(), big.end()));
    p.stop();
}

}  // namespace
