// A run where nothing goes wrong says nothing alarming: a pipeline with both link bridges on a
// device of each family, ended the ways an application ends one (a stop, a close of the device
// while the pipeline runs, dropping the pipeline), logs no warning or error.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/LibraryLogCapture.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

using namespace tavk;
using namespace std::chrono_literals;

namespace {

// The library's lines at warning level or above.
std::vector<std::string> alarming(const std::string& text) {
    // The level is the first word of a captured line, and the anchor ties the match to it. A line
    // such as "info no error found" is not counted, while "error link lost" is. The pattern is
    // compiled once and shared by later calls.
    static const std::regex line("^(warning|error|critical) ");
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (std::regex_search(l, line)) found.push_back(l);
    return found;
}

// What the application does first to end the run; whatever is still alive after that step is
// dropped in the same order for every case.
enum class Ending { STOP, CLOSE_DEVICE, DROP_PIPELINE };

struct Case {
    const char* profile;
    Ending ending;
    const char* name;
};

// GoogleTest finds this overload through the namespace of Case and prints the name in its
// messages. Without it, the struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CleanClose : public testing::TestWithParam<Case> {};

TEST_P(CleanClose, SaysNothingAlarming) {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    const auto& c = GetParam();
    emulator::DeviceOptions options;
    options.profile = emulator::DeviceProfile::load(c.profile);
    auto emulated = std::make_unique<emulator::EmulatedDevice>(options);
    auto device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    auto pipeline = std::make_unique<Pipeline>(device);
    // Host to device and back: both bridge ends run.
    auto relay = pipeline->create<node::BenchmarkOut>();
    relay->setNumMessagesToSend(-1);
    relay->setFps(50.0f);
    auto input = relay->input.createInputQueue();
    // One message is read and then nobody empties the queue, so it must not block: a full queue
    // would otherwise stall the host's end of the bridge during the shutdown under test.
    auto output = relay->out.createOutputQueue(4, false);
    pipeline->start();
    auto buffer = std::make_shared<Buffer>();
    buffer->setData(std::vector<std::uint8_t>(64, 7));
    input->send(buffer);
    bool timedOut = false;
    // A message that came back proves that both directions are up. Ending the run before that
    // would test an interrupted start instead.
    ASSERT_TRUE(output->get<Buffer>(20s, timedOut)) << "no message came back";

    std::string libraryLines;
    {
        // Capturing begins after the start, so what the library logs while connecting does not
        // count. The text is copied out before the capture goes out of scope at the end of the
        // block.
        LibraryLogCapture log;
        switch (c.ending) {
            case Ending::STOP:
                pipeline->stop();
                break;
            case Ending::CLOSE_DEVICE:
                // The device goes away under a running pipeline, and the wait returns once the
                // pipeline has noticed and ended by itself.
                device->close();
                pipeline->wait();
                break;
            case Ending::DROP_PIPELINE:
                // No stop is called here, so the pipeline's destructor has to end the run.
                pipeline.reset();
                break;
        }
        // The teardown stays inside the capture so that its messages are checked as well. For the
        // dropped pipeline the first reset finds an empty pointer and does nothing. The emulator
        // goes last, while the relay and the queues live on until the test returns.
        pipeline.reset();
        device.reset();
        emulated.reset();
        libraryLines = log.text();
    }
    const std::vector<std::string> lines = alarming(libraryLines);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_TRUE(lines.empty()) << all;
}

// The last field of a case becomes the end of the test's name, so it has to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(EachFamily, CleanClose,
                         testing::Values(Case{"qrnc2-poe", Ending::STOP, "Qrnc2Stop"},
                                         Case{"qrnc2-poe", Ending::CLOSE_DEVICE, "Qrnc2CloseDevice"},
                                         Case{"qrnc2-poe", Ending::DROP_PIPELINE, "Qrnc2DropPipeline"},
                                         Case{"qrnc3-poe", Ending::STOP, "Qrnc3Stop"},
                                         Case{"qrnc3-poe", Ending::CLOSE_DEVICE, "Qrnc3CloseDevice"},
                                         Case{"qrnc4-poe", Ending::STOP, "Qrnc4Stop"},
                                         Case{"qrnc4-poe", Ending::CLOSE_DEVICE, "Qrnc4CloseDevice"},
                                         Case{"qrnc4-poe", Ending::DROP_PIPELINE, "Qrnc4DropPipeline"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
