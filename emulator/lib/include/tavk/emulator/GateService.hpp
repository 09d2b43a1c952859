#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavk::emulator {

class EmulatedDevice;

// Fault switches of the emulated gate.
struct GateFaults {
    int createStatus = 200;           // status of the create reply (201 and 500 are failures to the host)
    bool nonJson = false;             // 200 replies carry text that is no JSON
    bool wrongTypes = false;          // "id" a number, "fwp_exists" and "state" texts of the wrong type
    bool lowerCaseState = false;      // states sent as "running", "stopped", ...
    bool fwpExists = false;           // the gate already has the package: no upload
    bool fileWithoutName = false;     // core dumps come without "X-Filename"
    std::string coreDumpName;         // "X-Filename" of core dumps (empty: "core-<session id>.tar.gz")
    int delayMs = 0;                  // every reply waits this long (a slow gate)
    std::string gateVersion = "0.0.14";
    std::string sessionId;            // id handed out for new sessions (empty: "session-N")
    int windDownMs = 200;             // how long a destroyed session reports DESTROYED before it has stopped
};

// The gate service of a QRNC3/QRNC4 device: firmware sessions (create, package upload, start,
// stop, destroy, delete), their states, versions, status and crash dumps. One logic serves the
// HTTP interface (GateHttpServer) and the USB framing (frame()).
class GateService {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::optional<std::string> filename;  // "X-Filename" of a file reply
    };
    struct Upload {
        std::string field;
        std::string filename;
        std::string contentType;
        std::string content;
    };

    // `device` serves links with its firmware while a session runs.
    explicit GateService(EmulatedDevice& device, GateFaults faults = {});
    ~GateService();
    GateService(const GateService&) = delete;
    GateService& operator=(const GateService&) = delete;

    Reply handle(const std::string& method, const std::string& path, const std::string& body,
                 const std::optional<Upload>& upload = std::nullopt);
    // The USB framing: one request's command and payload to the reply's status and payload.
    std::pair<int32_t, std::vector<uint8_t>> frame(int32_t command, const std::vector<uint8_t>& payload);

    void setFaults(const GateFaults& faults);
    // The running session crashes and leaves a crash dump of `size` bytes.
    void crash(std::size_t size = 4096);
    // The running session's firmware let its host go after the host's watchdog packets stopped:
    // the session ends STOPPED (the gate keeps it) and the device is free for a new session.
    void hostWentSilent();
    // A hung device's gate: requests wait unanswered until it moves again.
    void setFrozen(bool frozen);

    // What the host did, for tests.
    std::vector<std::string> requests() const;  // "METHOD path", in order
    std::optional<Upload> lastUpload() const;
    std::string lastCreateBody() const;
    std::string sessionState() const;  // of the latest session; "" when there is none

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The gate's HTTP interface on port 11492 of an address.
class GateHttpServer {
public:
    enum class Mode { Serve, NeverAccept };
    GateHttpServer(GateService& service, const std::string& address, Mode mode = Mode::Serve, int port = 11492);
    ~GateHttpServer();
    GateHttpServer(const GateHttpServer&) = delete;
    GateHttpServer& operator=(const GateHttpServer&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::emulator
