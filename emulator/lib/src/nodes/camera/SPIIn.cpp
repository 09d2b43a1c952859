// Stand-in for the SPI bus input: there is no SPI bus here, so the node sends the messages the
// profile scripts for its bus ("spi": {"intervalMs": N, "messages": [{"busId", "streamName",
// "data": text or byte array}]}), in order, one every intervalMs, as Buffer messages with
// sequence numbers and device timestamps. A message names no stream or the node's own; one
// larger than maxDataSize (when set) is dropped, as the bus would not carry it.
#include <chrono>
#include <thread>

#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;

class SPIInNode : public EmulatedNode {
public:
    SPIInNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<SPIInProperties>()) {}

private:
    std::vector<std::vector<std::uint8_t>> scripted() const {
        std::vector<std::vector<std::uint8_t>> out;
        if (!context.profile.contains("spi")) return out;
        for (const auto& m : context.profile.at("spi").value("messages", nlohmann::json::array())) {
            if (m.value("busId", 0) != properties.busId) continue;
            if (m.contains("streamName") && m.at("streamName").get<std::string>() != properties.streamName) continue;
            const auto& data = m.at("data");
            if (data.is_string()) {
                const auto text = data.get<std::string>();
                out.emplace_back(text.begin(), text.end());
            } else {
                out.push_back(data.get<std::vector<std::uint8_t>>());
            }
        }
        return out;
    }

    void run() override {
        deviceLog(LogLevel::WARN, "SPIIn is a stand-in on this device: it sends the messages its profile scripts");
        const auto messages = scripted();
        const int intervalMs = context.profile.contains("spi") ? context.profile.at("spi").value("intervalMs", 20) : 20;
        const std::string key = "SPIIn:" + std::to_string(id());
        auto due = Clock::now();
        std::int64_t sequence = 0;
        for (const auto& bytes : messages) {
            while (Clock::now() < due && !stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (stopping()) return;
            due += std::chrono::milliseconds(intervalMs);
            if (properties.maxDataSize > 0 && bytes.size() > properties.maxDataSize) {
                context.runtime.count(key + ":dropped");
                continue;
            }
            auto message = std::make_shared<Buffer>();
            message->setData(bytes);
            message->setSequenceNum(sequence++);
            const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now());
            message->setTimestamp(now);
            message->setTimestampDevice(now);
            send("out", message);
        }
    }

    const SPIInProperties properties;
};

}  // namespace

void registerSPIIn() {
    registerEmulatedNode<SPIInNode>("SPIIn");
}

}  // namespace tavk::emulator
