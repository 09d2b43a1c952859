#pragma once

#include "utility/InternalApi.hpp"

#include <chrono>
#include <filesystem>

#include "tavk/device/DeviceBase.hpp"

namespace tavk::session {

/// The session's device info as it was when start-up began, for reconnecting.
struct TAVK_INTERNAL_API PrevInfo {
    DeviceInfo deviceInfo;
    DeviceBase::Config config;
    std::filesystem::path firmwarePath;
    bool pipelineFlag = false;
};

/// Finds any available device into the session's device info, or throws
/// "No available devices" / "No available devices ({} connected, but in use)".
TAVK_INTERNAL_API void tryGetDevice(DeviceBase::Impl& session);

/// Brings the session up: search, boot or attach, link, device calls, session threads.
/// Outside a reconnection a failure after the link is up closes the session first.
TAVK_INTERNAL_API void startSession(DeviceBase& device, DeviceBase::Config config, const std::filesystem::path& firmwarePath,
                  bool pipelineFlag, bool reconnection);

/// Whether a device name is a loopback address ("localhost", "::1", "[::1]", "127.*").
TAVK_INTERNAL_API bool isLoopbackName(std::string name);

}  // namespace tavk::session
