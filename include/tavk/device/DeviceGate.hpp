#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/device/DeviceInfo.hpp"
#include "tavk/device/Version.hpp"

namespace tavk {

/// Client of the gate service of QRNC3 and QRNC4 devices: creates, starts and ends the firmware
/// session the host links to, and fetches crash dumps. Over HTTP (port 11492 of the device) for
/// every protocol but the USB endpoint protocol, which uses the device's gate endpoint.
class TAVK_API DeviceGate {
public:
    enum class SessionState { NONE = 0, CREATED, RUNNING, STOPPED, STOPPING, CRASHED, DESTROYED, ERROR };

    struct VersionInfo {
        std::string gate;
        std::string os;
    };

    struct CrashDump {
        std::vector<std::uint8_t> data;
        std::string filename;
    };

    class GateImpl;
    class HTTPImpl;
    class USBImpl;

    /// Throws std::invalid_argument for a device that is not in a free gate state or not of a
    /// gate platform; contacts nothing.
    explicit DeviceGate(const DeviceInfo& deviceInfo);
    ~DeviceGate();
    DeviceGate(const DeviceGate&) = delete;
    DeviceGate& operator=(const DeviceGate&) = delete;

    bool createSession(bool isProtected = true);
    bool startSession();
    bool stopSession();
    bool deleteSession();
    bool destroySession();
    SessionState getState();
    Version getVersion();
    VersionInfo getAllVersion();
    std::optional<CrashDump> getCrashDump();
    std::string getLastError();
    bool isOkay();
    /// Returns when the session has ended, the gate is in error, or after about 30 s.
    void waitForSessionEnd();

private:
    std::optional<std::vector<std::uint8_t>> getFile(const std::string& path, std::string& filename);

    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk
