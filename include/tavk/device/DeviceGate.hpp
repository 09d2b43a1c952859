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
    /// State of the firmware session as the gate reports it.
    enum class SessionState {
        NONE = 0,   ///< this client has not created a session (no request made)
        CREATED,    ///< created, not started
        RUNNING,    ///< the firmware runs
        STOPPED,    ///< stopped
        STOPPING,   ///< stopping
        CRASHED,    ///< the firmware crashed (a crash dump may be fetched)
        DESTROYED,  ///< destroyed
        ERROR       ///< no answer, a failure status or a state text not known
    };

    /// Versions the gate reports.
    struct VersionInfo {
        std::string gate;  ///< version of the gate service
        std::string os;    ///< version of the device's operating system
    };

    /// A core-dump file of a crashed session.
    struct CrashDump {
        std::vector<std::uint8_t> data;  ///< the file as the gate sends it
        std::string filename;            ///< the name the gate gives it
    };

    /// Transport of the gate requests (library-internal).
    class GateImpl;
    /// The HTTP transport (library-internal).
    class HTTPImpl;
    /// The USB endpoint transport (library-internal).
    class USBImpl;

    /// Throws std::invalid_argument for a device that is not in a free gate state or not of a
    /// gate platform; contacts nothing.
    explicit DeviceGate(const DeviceInfo& deviceInfo);
    ~DeviceGate();
    DeviceGate(const DeviceGate&) = delete;
    DeviceGate& operator=(const DeviceGate&) = delete;

    /// Creates a firmware session for the firmware package the library carries (uploading the
    /// package when the device lacks it); `isProtected` is sent as the session's "protected"
    /// flag. False on any failure, with the reason in getLastError.
    bool createSession(bool isProtected = true);
    /// Starts the created session's firmware; false on failure, with the reason in getLastError.
    bool startSession();
    /// Stops the session; true at once when none was created or it is already stopped.
    bool stopSession();
    /// Deletes the session on the gate; true at once when none was created.
    bool deleteSession();
    /// Destroys the session; true at once when none was created or it is already destroyed.
    bool destroySession();
    /// The session's state; NONE without a request while no session was created.
    SessionState getState();
    /// The gate service's version.
    Version getVersion();
    /// The versions of the gate service and of the device's operating system.
    VersionInfo getAllVersion();
    /// The core dump of the session; empty (with a warning) when the gate is older than 0.0.14
    /// or has no file to give.
    std::optional<CrashDump> getCrashDump();
    /// The text of the last failure the transport kept; empty when none.
    std::string getLastError();
    /// Whether the gate answers that it is up.
    bool isOkay();
    /// Returns when the session has ended, the gate is in error, or after about 30 s.
    void waitForSessionEnd();

private:
    std::optional<std::vector<std::uint8_t>> getFile(const std::string& path, std::string& filename);

    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk
