// The gate over HTTP: port 11492 of the device's address, paths under "/api/v1".
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "device/gate/GateImpl.hpp"
#include "device/gate/GatePaths.hpp"
#include "tavk/utility/Logging.hpp"
#include "utility/threads/TimedMutex.hpp"

namespace tavk {
namespace {

struct Reply {
    bool answered = false;  // false: no reply (refused, timed out, cut short, or too large)
    bool tooLarge = false;
    int status = 0;
    std::string body;
    std::string filename;
};

std::string sessionPath(const std::string& id, const char* tail = "") {
    return fmt::format("{}/{}{}", device::gateSessionsPath, id, tail);
}

// A JSON object from a 200 reply, or nothing with the reason in `why`.
std::optional<nlohmann::json> parseObject(const std::string& body, std::string& why) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        why = "reply is not a JSON object";
        return std::nullopt;
    }
    return json;
}

// A multipart form body of one file field, written to the socket from the caller's bytes: the
// package is not copied into a form field and again into a request body. The form is the one the
// client library builds (its boundary form included), so the gate sees the same request.
class FileFormBody {
public:
    FileFormBody(const char* field, const char* filename, const char* contentType,
                 const std::vector<std::uint8_t>& content)
        : boundary(makeBoundary()), content(content) {
        head = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
                           "Content-Type: {}\r\n\r\n",
                           boundary, field, filename, contentType);
        tail = fmt::format("\r\n--{}--\r\n", boundary);
    }
    std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
    std::size_t size() const { return head.size() + content.size() + tail.size(); }
    // Writes from `offset` to the end of the part it falls in; the client asks again for the rest.
    bool write(std::size_t offset, httplib::DataSink& sink) const {
        if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
        offset -= head.size();
        if (offset < content.size())
            return sink.write(reinterpret_cast<const char*>(content.data()) + offset, content.size() - offset);
        offset -= content.size();
        return offset < tail.size() && sink.write(tail.data() + offset, tail.size() - offset);
    }

private:
    static std::string makeBoundary() {
        static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::mt19937 engine{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
        std::string text = "--cpp-httplib-multipart-data-";
        for (int i = 0; i < 16; ++i) text += alphabet[pick(engine)];
        return text;
    }

    std::string boundary;
    const std::vector<std::uint8_t>& content;
    std::string head;
    std::string tail;
};

}  // namespace

struct DeviceGate::HTTPImpl::Impl {
    httplib::Client client;
    Timeouts timeouts;
    utility::TimedMutex mutex;  // one exchange at a time on the client

    Impl(const std::string& host, const Timeouts& timeouts) : client(host, gate::kHttpPort), timeouts(timeouts) {}

    // Takes the client for one exchange with its time-outs, none longer than what is left of the
    // thread's deadline; false (nothing to send) when that has passed or the client stays busy.
    bool take(std::unique_lock<utility::TimedMutex>& lock) {
        using namespace std::chrono;
        const auto deadline = gate::scopedDeadline();
        if (!deadline) {
            lock.lock();
        } else if (!lock.try_lock_until(*deadline)) {
            return false;
        }
        auto bounded = [&](milliseconds limit) {
            if (!deadline) return limit;
            return std::min(limit, duration_cast<milliseconds>(*deadline - steady_clock::now()));
        };
        const Timeouts now{bounded(timeouts.connect), bounded(timeouts.read), bounded(timeouts.write)};
        if (now.connect <= 0ms || now.read <= 0ms || now.write <= 0ms) return false;
        client.set_connection_timeout(duration_cast<microseconds>(now.connect));
        client.set_read_timeout(duration_cast<microseconds>(now.read));
        client.set_write_timeout(duration_cast<microseconds>(now.write));
        return true;
    }

    Reply send(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& contentType = "", std::size_t cap = gate::kMaxJsonReply) {
        httplib::Request request;
        request.method = method;
        request.path = path;
        if (!contentType.empty()) {
            request.body = body;
            request.set_header("Content-Type", contentType);
        }
        Reply reply;
        request.response_handler = [&](const httplib::Response& response) {
            reply.status = response.status;
            reply.filename = response.get_header_value("X-Filename");
            return true;
        };
        request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
            if (reply.body.size() + length > cap) {
                reply.tooLarge = true;
                return false;
            }
            reply.body.append(data, length);
            return true;
        };
        std::unique_lock<utility::TimedMutex> lock(mutex, std::defer_lock);
        if (!take(lock)) return reply;
        auto result = client.send(request);
        reply.answered = static_cast<bool>(result) && !reply.tooLarge;
        if (reply.tooLarge) logger::warn("DeviceGate reply to {} {} exceeds {} bytes - dropped", method, path, cap);
        return reply;
    }

    Reply upload(const std::string& path, const std::vector<std::uint8_t>& package) {
        const FileFormBody form("file", gate::kUploadFileName, "application/octet-stream", package);
        Reply reply;
        std::unique_lock<utility::TimedMutex> lock(mutex, std::defer_lock);
        if (!take(lock)) return reply;
        auto result = client.Post(
            path, form.size(),
            [&form](std::size_t offset, std::size_t, httplib::DataSink& sink) { return form.write(offset, sink); },
            form.contentType());
        if (!result) return reply;
        reply.answered = true;
        reply.status = result->status;
        reply.body = result->body.substr(0, gate::kMaxJsonReply);
        return reply;
    }

    bool plain(const char* name, const std::string& method, const std::string& path, const std::string& sessionId) {
        if (!gate::isSafeSessionId(sessionId)) {
            logger::warn("DeviceGate {} not successful - no valid session id", name);
            return false;
        }
        const Reply reply = send(method, path);
        if (!reply.answered) {
            logger::error("DeviceGate {} not successful - got no response", name);
            return false;
        }
        if (reply.status != 200) {
            logger::warn("DeviceGate {} not successful - status: {}, error: {}", name, reply.status, reply.body);
            return false;
        }
        logger::debug("DeviceGate {} successful", name);
        return true;
    }
};

DeviceGate::HTTPImpl::HTTPImpl(const DeviceInfo& deviceInfo, Timeouts timeouts)
    : pimpl(std::make_unique<Impl>(deviceInfo.name, timeouts)) {}

DeviceGate::HTTPImpl::~HTTPImpl() = default;

bool DeviceGate::HTTPImpl::createSession(std::string fwpVersion, bool isProtected, ZiprailPlatform_t platform,
                                         std::string& sessionId, std::atomic<bool>& sessionCreated) {
    setLastError("");
    const std::string body = gate::createBody(fwpVersion, isProtected, true);
    logger::debug("DeviceGate createSession: {}", body);
    const Reply reply = pimpl->send("POST", device::gateSessionsPath, body, "application/json");
    auto fail = [&](const std::string& text) {
        setLastError(text);
        logger::warn("{}", text);
        return false;
    };
    if (!reply.answered) return fail("DeviceGate createSession not successful - got no response");
    if (reply.status != 200)
        return fail(fmt::format("DeviceGate createSession not successful - status: {}, error: {}", reply.status,
                                gate::trimmed(reply.body)));
    std::string why;
    const auto json = parseObject(reply.body, why);
    if (!json) return fail("DeviceGate createSession not successful - " + why);
    logger::debug("DeviceGate createSession response: {}", json->dump());
    const auto id = json->find("id");
    const auto exists = json->find("fwp_exists");
    if (id == json->end() || !id->is_string() || exists == json->end() || !exists->is_boolean())
        return fail("DeviceGate createSession not successful - reply lacks a string \"id\" and a boolean \"fwp_exists\"");
    const std::string newId = id->get<std::string>();
    if (!gate::isSafeSessionId(newId))
        return fail("DeviceGate createSession not successful - refused session id: " + gate::printable(newId));
    sessionId = newId;
    if (exists->get<bool>()) {
        sessionCreated = true;
        return true;
    }
    const auto package = gate::firmwarePackage(platform);
    const Reply uploaded = pimpl->upload(sessionPath(sessionId, "/fwp"), package);
    if (!uploaded.answered) return fail("DeviceGate upload fwp not successful - got no response");
    if (uploaded.status != 200)
        return fail(fmt::format("DeviceGate upload fwp not successful - status: {}, error: {}", uploaded.status,
                                gate::trimmed(uploaded.body)));
    logger::debug("DeviceGate upload fwp successful");
    sessionCreated = true;
    return true;
}

bool DeviceGate::HTTPImpl::startSession(const std::string& sessionId) {
    if (!gate::isSafeSessionId(sessionId)) {
        setLastError("start session failed - no valid session id");
        logger::warn("start session failed - no valid session id");
        return false;
    }
    const Reply reply = pimpl->send("POST", sessionPath(sessionId, "/start"));
    if (!reply.answered) {
        setLastError("DeviceGate start fwp not successful - got no response");
        logger::debug("DeviceGate start fwp not successful - got no response");
        return false;
    }
    if (reply.status != 200) {
        const std::string text =
            fmt::format("start session failed - status: {}, error: {}", reply.status, gate::trimmed(reply.body));
        setLastError(text);
        logger::warn("{}", text);
        return false;
    }
    logger::debug("DeviceGate start fwp successful");
    return true;
}


bool DeviceGate::HTTPImpl::stopSession(const std::string& sessionId) {
    return pimpl->plain("stopSession", "POST", sessionPath(sessionId, "/stop"), sessionId);
}

bool DeviceGate::HTTPImpl::destroySession(const std::string& sessionId) {
    return pimpl->plain("destroySession", "POST", sessionPath(sessionId, "/destroy"), sessionId);
}

bool DeviceGate::HTTPImpl::deleteSession(const std::string& sessionId) {
    return pimpl->plain("deleteSession", "DELETE", sessionPath(sessionId), sessionId);
}

DeviceGate::SessionState DeviceGate::HTTPImpl::getState(const std::string& sessionId) {
    if (!gate::isSafeSessionId(sessionId)) {
        logger::warn("DeviceGate getState not successful - no valid session id");
        return SessionState::ERROR;
    }
    const Reply reply = pimpl->send("GET", sessionPath(sessionId));
    if (!reply.answered) {
        logger::warn("DeviceGate getState not successful - got no response");
        return SessionState::ERROR;
    }
    if (reply.status != 200) {
        logger::warn("DeviceGate getState not successful - status: {}, error: {}", reply.status, reply.body);
        return SessionState::ERROR;
    }
    std::string why;
    const auto json = parseObject(reply.body, why);
    const auto state = json ? json->find("state") : nlohmann::json::const_iterator();
    if (!json || state == json->end() || !state->is_string()) {
        logger::warn("DeviceGate getState not successful - reply lacks a string \"state\"");
        return SessionState::ERROR;
    }
    logger::trace("DeviceGate getState response: {}", json->dump());
    bool known = false;
    const auto result = gate::stateFromText(state->get<std::string>(), &known);
    if (!known)
        logger::warn("DeviceGate getState not successful - unknown session state: {}",
                     gate::printable(state->get<std::string>()));
    return result;
}

Version DeviceGate::HTTPImpl::getVersion() {
    const Reply reply = pimpl->send("GET", device::gateApiBase + "/version");
    if (!reply.answered || reply.status != 200) return Version(0, 0, 0);
    std::string why;
    const auto json = parseObject(reply.body, why);
    const auto gateVersion = json ? json->find("version_gate") : nlohmann::json::const_iterator();
    if (!json || gateVersion == json->end() || !gateVersion->is_string()) {
        logger::warn("DeviceGate getVersion not successful - reply lacks a string \"version_gate\"");
        return Version(0, 0, 0);
    }
    try {
        return Version(gateVersion->get<std::string>());
    } catch (const std::invalid_argument&) {
        logger::warn("DeviceGate getVersion not successful - not a version: {}",
                     gate::printable(gateVersion->get<std::string>()));
        return Version(0, 0, 0);
    }
}

DeviceGate::VersionInfo DeviceGate::HTTPImpl::getAllVersion() {
    const Reply reply = pimpl->send("GET", device::gateApiBase + "/version");
    VersionInfo info;
    if (!reply.answered || reply.status != 200) return info;
    std::string why;
    const auto json = parseObject(reply.body, why);
    if (!json) return info;
    if (auto it = json->find("version_gate"); it != json->end() && it->is_string()) info.gate = it->get<std::string>();
    if (auto it = json->find("version_os"); it != json->end() && it->is_string()) info.os = it->get<std::string>();
    return info;
}

bool DeviceGate::HTTPImpl::isOkay() {
    const Reply reply = pimpl->send("GET", device::gateApiBase + "/status");
    if (!reply.answered || reply.status != 200) return false;
    std::string why;
    const auto json = parseObject(reply.body, why);
    if (!json) return false;
    const auto status = json->find("status");
    return status != json->end() && status->is_boolean() && status->get<bool>();
}

std::optional<std::vector<std::uint8_t>> DeviceGate::HTTPImpl::getFile(const std::string& path,
                                                                        std::string& filename) {
    const Reply reply = pimpl->send("GET", path, "", "", gate::kMaxFileReply);
    if (!reply.answered) {
        logger::warn("File download not successful - got no response");
        return std::nullopt;
    }
    if (reply.status != 200) {
        logger::warn("File download not successful - status: {}, error: {}", reply.status, reply.body);
        return std::nullopt;
    }
    filename = reply.filename;
    logger::debug("File download successful. Filename: {}", filename);
    return std::vector<std::uint8_t>(reply.body.begin(), reply.body.end());
}

}  // namespace tavk
