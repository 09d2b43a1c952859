#pragma once
// A logger for library code that emulated nodes run (decoders, depth statistics): its lines
// are dropped, since the device reports through its own log records.

#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

namespace tavk::emulator {

inline std::shared_ptr<spdlog::logger> quietLogger(const std::string& name) {
    return std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::null_sink_mt>());
}

}  // namespace tavk::emulator
