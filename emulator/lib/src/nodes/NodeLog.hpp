#pragma once
// Log lines of emulated nodes, sent to the host on "__log" as the device's own records would
// be, and counted in the runtime ("<node>:<id>:warn" and the like) for tests without a reader.

#include <chrono>
#include <string>

#include "runtime/EmulatedNode.hpp"
#include "tavk/common/LogMessage.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"

namespace tavk::emulator {

inline void logFromNode(NodeContext& context, const EmulatedNode& node, LogLevel level, const std::string& text) {
    const auto prefix = node.name() + ":" + std::to_string(node.id());
    context.runtime.count(prefix + (level == LogLevel::WARN ? ":warn" : level == LogLevel::ERR ? ":error" : ":log"));
    LogMessage record;
    record.nodeIdName = node.name() + "(" + std::to_string(node.id()) + ")";
    record.level = level;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    record.time.sec = seconds.count();
    record.time.nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count();
    record.payload = text;
    // A host that reads no log loses the line, as with a real device.
    context.firmware.sendLogPacket(encodeLogPacket({record}), 500);
}

}  // namespace tavk::emulator
