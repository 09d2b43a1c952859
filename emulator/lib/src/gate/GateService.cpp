// The emulated gate: firmware sessions of a QRNC3/QRNC4 device and the USB framing of its
// exchanges. The HTTP interface (GateHttpServer.cpp) calls handle().
#include "tavk/emulator/GateService.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tavk/emulator/EmulatedDevice.hpp"

namespace tavk::emulator {
namespace {

const std::string kSessions = "/api/v1/sessions";

uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct Session {
    std::string state = "CREATED";
    bool hasPackage = false;
    std::chrono::steady_clock::time_point destroyedAt;
    std::vector<uint8_t> dump;
};

GateService::Reply json(int status, const nlohmann::json& body) {
    GateService::Reply reply;
    reply.status = status;
    reply.body = body.dump() + "\n";
    return reply;
}

GateService::Reply error(int status, const std::string& text) {
    return json(status, nlohmann::json{{"error", text}});
}

}  // namespace

struct GateService::Impl {
    EmulatedDevice& device;
    mutable std::mutex mutex;
    std::condition_variable thawed;
    bool frozen = false;
    GateFaults faults;
    std::map<std::string, Session> sessions;
    int counter = 0;
    std::vector<std::string> requests;
    std::optional<Upload> lastUpload;
    std::string lastCreateBody;
    std::string current;  // id of the latest session

    explicit Impl(EmulatedDevice& d) : device(d) {}

    std::string wireState(const std::string& state) const {
        if (!faults.lowerCaseState) return state;
        std::string lower = state;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        return lower;
    }

    // A destroyed session whose wind-down is over has stopped. The gate keeps every session it
    // made, ended or not, until the host deletes it. Caller holds the mutex.
    void windDown() {
        const auto now = std::chrono::steady_clock::now();
        for (auto& [id, session] : sessions) {
            if (session.state == "DESTROYED" &&
                now - session.destroyedAt >= std::chrono::milliseconds(faults.windDownMs))
                session.state = "STOPPED";
        }
    }

    Reply create(const std::string& body) {
        lastCreateBody = body;
        const auto request = nlohmann::json::parse(body, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("fwp_version"))
            return error(400, "bad create request");
        const std::string id = faults.sessionId.empty() ? "session-" + std::to_string(++counter) : faults.sessionId;
        Session session;
        session.hasPackage = faults.fwpExists;
        sessions[id] = session;
        current = id;
        if (faults.wrongTypes) return json(faults.createStatus, {{"id", 42}, {"fwp_exists", "no"}});
        return json(faults.createStatus, {{"id", id}, {"fwp_exists", faults.fwpExists}});
    }

    Reply sessionRequest(const std::string& method, const std::string& id, const std::string& action,
                         const std::optional<Upload>& upload) {
        auto it = sessions.find(id);
        if (it == sessions.end()) return error(404, "no such session");
        Session& session = it->second;
        if (method == "GET" && action.empty()) {
            if (faults.wrongTypes) return json(200, {{"state", 3}});
            return json(200, {{"state", wireState(session.state)}});
        }
        if (method == "DELETE" && action.empty()) {
            if (session.state == "RUNNING") device.setGateSessionRunning(false);
            sessions.erase(it);
            return json(200, nlohmann::json::object());
        }
        if (method == "POST" && action == "fwp") {
            if (!upload || upload->field != "file" || upload->content.empty()) return error(400, "no file field");
            lastUpload = upload;
            session.hasPackage = true;
            return json(200, nlohmann::json::object());
        }
        if (method == "POST" && action == "start") {
            if (!session.hasPackage) return error(409, "no firmware package");
            if (session.state != "CREATED") return error(409, "session is " + session.state);
            session.state = "RUNNING";
            device.setGateSessionRunning(true);
            return json(200, nlohmann::json::object());
        }
        if (method == "POST" && action == "stop") {
            if (session.state == "RUNNING") device.setGateSessionRunning(false);
            session.state = "STOPPED";
            return json(200, nlohmann::json::object());
        }
        if (method == "POST" && action == "destroy") {
            if (session.state == "RUNNING") device.setGateSessionRunning(false);
            session.state = "DESTROYED";
            session.destroyedAt = std::chrono::steady_clock::now();
            return json(200, nlohmann::json::object());
        }
        if (method == "GET" && action == "core_dump") {
            if (session.dump.empty()) return error(404, "no crash dump");
            Reply reply;
            reply.contentType = "application/octet-stream";
            reply.body.assign(session.dump.begin(), session.dump.end());
            if (!faults.fileWithoutName)
                reply.filename = faults.coreDumpName.empty() ? "core-" + id + ".tar.gz" : faults.coreDumpName;
            return reply;
        }
        return error(404, "unknown request");
    }

    Reply route(const std::string& method, const std::string& path, const std::string& body,
                const std::optional<Upload>& upload) {
        windDown();
        if (method == "GET" && path == "/api/v1/status") return json(200, {{"status", true}});
        if (method == "GET" && path == "/api/v1/version")
            return json(200, {{"version_gate", faults.gateVersion}, {"version_os", "1.4.2"}});
        if (method == "POST" && path == kSessions) return create(body);
        if (path.rfind(kSessions + "/", 0) != 0) return error(404, "unknown path");
        const std::string rest = path.substr(kSessions.size() + 1);
        const auto slash = rest.find('/');
        const std::string id = rest.substr(0, slash);
        const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
        return sessionRequest(method, id, action, upload);
    }
};

GateService::GateService(EmulatedDevice& device, GateFaults faults) : impl(std::make_unique<Impl>(device)) {
    impl->faults = std::move(faults);
}

GateService::~GateService() = default;

GateService::Reply GateService::handle(const std::string& method, const std::string& path, const std::string& body,
                                       const std::optional<Upload>& upload) {
    int delay = 0;
    Reply reply;
    {
        std::unique_lock<std::mutex> lock(impl->mutex);
        // A hung device answers nothing; what was asked meanwhile is answered once it moves.
        impl->thawed.wait(lock, [this] { return !impl->frozen; });
        impl->requests.push_back(method + " " + path);
        delay = impl->faults.delayMs;
        reply = impl->route(method, path, body, upload);
        if (impl->faults.nonJson && reply.status == 200 && reply.contentType == "application/json")
            reply.body = "<html>gate</html>\n";
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return reply;
}

std::pair<int32_t, std::vector<uint8_t>> GateService::frame(int32_t command, const std::vector<uint8_t>& payload) {
    const std::string text(payload.begin(), payload.end());
    Reply reply;
    switch (command) {
        case 2:
            reply = handle("POST", kSessions, text);
            break;
        case 3:
            reply = handle("POST", kSessions + "/" + text + "/start", "");
            break;
        case 4: {
            if (payload.size() < 4) return {1, {}};
            const uint32_t idLength = getLe32(payload.data());
            if (idLength > payload.size() - 4) return {1, {}};
            const std::string id(payload.begin() + 4, payload.begin() + 4 + idLength);
            Upload upload{"file", "tarvik-device-kb-fwp.tar.xz", "application/octet-stream",
                          std::string(payload.begin() + 4 + idLength, payload.end())};
            reply = handle("POST", kSessions + "/" + id + "/fwp", "", upload);
            break;
        }
        case 5:
            reply = handle("POST", kSessions + "/" + text + "/stop", "");
            break;
        case 6:
            reply = handle("POST", kSessions + "/" + text + "/destroy", "");
            break;
        case 7:
            reply = handle("DELETE", kSessions + "/" + text, "");
            break;
        case 8:
            reply = handle("GET", "/api/v1/status", "");
            break;
        case 9:
            reply = handle("GET", "/api/v1/version", "");
            break;
        case 10:
            reply = handle("GET", kSessions + "/" + text, "");
            break;
        case 11: {
            reply = handle("GET", text, "");
            if (reply.status == 200) {
                nlohmann::json file;
                file["filename"] = reply.filename.value_or("");
                file["data"] = std::vector<uint8_t>(reply.body.begin(), reply.body.end());
                reply.body = file.dump();
            }
            break;
        }
        default:
            return {1, {}};
    }
    if (reply.status != 200) return {1, {}};
    // Commands 3 to 7 carry no reply payload.
    if (command >= 3 && command <= 7) return {0, {}};
    return {0, std::vector<uint8_t>(reply.body.begin(), reply.body.end())};
}

void GateService::setFaults(const GateFaults& faults) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->faults = faults;
}

void GateService::crash(std::size_t size) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    auto it = impl->sessions.find(impl->current);
    if (it == impl->sessions.end()) return;
    if (it->second.state == "RUNNING") impl->device.setGateSessionRunning(false);
    it->second.state = "CRASHED";
    it->second.dump.resize(size);
    for (std::size_t i = 0; i < size; ++i) it->second.dump[i] = static_cast<uint8_t>(i * 31 + 7);
}

void GateService::hostWentSilent() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        auto it = impl->sessions.find(impl->current);
        if (it == impl->sessions.end() || it->second.state != "RUNNING") return;
        it->second.state = "STOPPED";
    }
    // Outside the lock: ending the firmware's links can take a while, the gate answers meanwhile.
    impl->device.setGateSessionRunning(false);
}

void GateService::setFrozen(bool frozen) {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->frozen = frozen;
    }
    impl->thawed.notify_all();
}

std::vector<std::string> GateService::requests() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->requests;
}

std::optional<GateService::Upload> GateService::lastUpload() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->lastUpload;
}

std::string GateService::lastCreateBody() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->lastCreateBody;
}

std::string GateService::sessionState() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->windDown();
    auto it = impl->sessions.find(impl->current);
    return it == impl->sessions.end() ? "" : it->second.state;
}

}  // namespace tavk::emulator
