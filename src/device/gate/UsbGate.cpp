// The gate over the device's USB gate endpoint: 8-byte request and reply headers
// (little-endian command or status, then payload length) around JSON, ids, paths or a package.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "device/gate/GateImpl.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/serialization/JsonInteger.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

constexpr int kFileHeaderTimeoutMs = 60000;
constexpr std::size_t kPiece = 1u << 20;

enum Command : int32_t {
    CREATE = 2,
    START = 3,
    UPLOAD = 4,
    STOP = 5,
    DESTROY = 6,
    DELETE = 7,
    STATUS = 8,
    VERSION = 9,
    STATE = 10,
    GET_FILE = 11,
};

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct ReplyHeader {
    int32_t status = 0;
    uint32_t length = 0;
};

class Exchange {
public:
    Exchange(const std::string& name, int timeoutMs) : name(name), timeoutMs(timeoutMs) {}

    bool write(const void* data, std::size_t size, int timeout = -1) {
        return ZiprailGateWrite(name.c_str(), data, static_cast<int32_t>(size), timeout < 0 ? timeoutMs : timeout) !=
               ZIP_RAIL_ERROR;
    }
    bool read(void* data, std::size_t size, int timeout = -1) {
        return ZiprailGateRead(name.c_str(), data, static_cast<int32_t>(size), timeout < 0 ? timeoutMs : timeout) !=
               ZIP_RAIL_ERROR;
    }
    bool header(int32_t command, uint32_t length) {
        uint8_t bytes[8];
        putLe32(bytes, static_cast<uint32_t>(command));
        putLe32(bytes + 4, length);
        return write(bytes, 8);
    }
    // The request header, then the payload in one write (also when it is empty).
    bool send(int32_t command, const std::string& payload) {
        return header(command, static_cast<uint32_t>(payload.size())) && write(payload.data(), payload.size());
    }
    bool receive(ReplyHeader& reply, int timeout = -1) {
        uint8_t bytes[8];
        if (!read(bytes, 8, timeout)) return false;
        reply.status = static_cast<int32_t>(getLe32(bytes));
        reply.length = getLe32(bytes + 4);
        return true;
    }
    // A JSON reply payload of the header's length; lengths beyond the cap are refused before
    // anything is allocated.
    std::optional<nlohmann::json> json(const ReplyHeader& reply) {
        const std::size_t length = reply.length;
        if (length > gate::kMaxJsonReply) {
            logger::warn("DeviceGate reply of {} bytes exceeds {} bytes - refused", length, gate::kMaxJsonReply);
            return std::nullopt;
        }
        std::vector<char> buffer(length + 1, 0);
        if (length > 0 && !read(buffer.data(), length)) return std::nullopt;
        auto parsed = nlohmann::json::parse(buffer.data(), buffer.data() + length, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            logger::warn("DeviceGate reply is not a JSON object");
            return std::nullopt;
        }
        return parsed;
    }

    std::string name;
    int timeoutMs;
};

std::optional<std::string> stringKey(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

DeviceGate::USBImpl::USBImpl(const DeviceInfo& info, int timeout) : deviceInfo(info), timeoutMs(timeout) {}

bool DeviceGate::USBImpl::createSession(std::string fwpVersion, bool isProtected, ZiprailPlatform_t platform,
                                        std::string& sessionId, std::atomic<bool>& sessionCreated) {
    std::lock_guard<std::mutex> lock(mutex);
    setLastError("");
    Exchange x(deviceInfo.name, timeoutMs);
    const std::string body = gate::createBody(fwpVersion, isProtected, false);
    logger::debug("DeviceGate createSession: {}", body);
    if (!x.send(CREATE, body)) return false;
    auto fail = [&](const std::string& text) {
        setLastError(text);
        logger::warn("{}", text);
        return false;
    };
    ReplyHeader reply;
    if (!x.receive(reply)) return false;
    if (reply.status == 1) return fail("DeviceGate createSession not successful - got no response");
    const auto json = x.json(reply);
    if (!json) return fail("DeviceGate createSession not successful - reply is not a JSON object");
    logger::debug("DeviceGate createSession response: {}", json->dump());
    const auto id = stringKey(*json, "id");
    const auto exists = json->find("fwp_exists");
    if (!id || exists == json->end() || !exists->is_boolean())
        return fail("DeviceGate createSession not successful - reply lacks a string \"id\" and a boolean \"fwp_exists\"");
    if (!gate::isSafeSessionId(*id))
        return fail("DeviceGate createSession not successful - refused session id: " + gate::printable(*id));
    sessionId = *id;
    if (exists->get<bool>()) {
        sessionCreated = true;
        return true;
    }
    const auto package = gate::firmwarePackage(platform);
    const uint64_t length = 4 + static_cast<uint64_t>(sessionId.size()) + package.size();
    if (length > 0xFFFFFFFFull) {
        const std::string text = fmt::format("DeviceGate upload fwp payload too large: {}", length);
        setLastError(text);
        logger::error("{}", text);
        return false;
    }
    uint8_t idLength[4];
    putLe32(idLength, static_cast<uint32_t>(sessionId.size()));
    if (!x.header(UPLOAD, static_cast<uint32_t>(length)) || !x.write(idLength, 4)) return false;
    if (!sessionId.empty() && !x.write(sessionId.data(), sessionId.size())) return false;
    if (!package.empty() && !x.write(package.data(), package.size())) return false;
    if (!x.receive(reply)) return false;
    if (reply.status == 1) return fail("DeviceGate upload fwp not successful - got no response");
    sessionCreated = true;
    return true;
}

bool DeviceGate::USBImpl::startSession(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(mutex);
    Exchange x(deviceInfo.name, timeoutMs);
    ReplyHeader reply;
    if (!x.send(START, sessionId) || !x.receive(reply)) return false;
    if (reply.status == 1) {
        setLastError("DeviceGate start fwp not successful - got no response");
        logger::debug("DeviceGate start fwp not successful - got no response");
        return false;
    }
    logger::debug("DeviceGate start fwp successful");
    return true;
}

namespace {
bool plain(Exchange& x, int32_t command, const char* name, const std::string& sessionId) {
    ReplyHeader reply;
    if (!x.send(command, sessionId) || !x.receive(reply)) return false;
    if (reply.status == 1) {
        logger::error("DeviceGate {} not successful - got no response", name);
        return false;
    }
    logger::debug("DeviceGate {} successful", name);
    return true;
}
}  // namespace

bool DeviceGate::USBImpl::stopSession(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(mutex);
    Exchange x(deviceInfo.name, timeoutMs);
    return plain(x, STOP, "stopSession", sessionId);
}

bool DeviceGate::USBImpl::destroySession(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(mutex);
    Exchange x(deviceInfo.name, timeoutMs);
    return plain(x, DESTROY, "destroySession", sessionId);
}

bool DeviceGate::USBImpl::deleteSession(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(mutex);
    Exchange x(deviceInfo.name, timeoutMs);
    return plain(x, DELETE, "deleteSession", sessionId);
}

DeviceGate::SessionState DeviceGate::USBImpl::getState(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(mutex);
    Exchange x(deviceInfo.name, timeoutMs);
    ReplyHeader reply;
    if (!x.send(STATE, sessionId) || !x.receive(reply)) return SessionState::ERROR;
    if (reply.status == 1) {
        logger::warn("DeviceGate getState not successful - got no response");
        return SessionState::ERROR;
    }
    const auto json = x.json(reply);
    const auto state = json ? stringKey(*json, "state") : std::nullopt;
    if (!state) {
        logger::warn("DeviceGate getState not successful - reply lacks a string \"state\"");
        return SessionState::ERROR;
    }
    logger::trace("DeviceGate getState response: {}", json->dump());
    bool known = false;
    const auto result = gate::stateFromText(*state, &known);
    if (!known) logger::warn("DeviceGate getState not successful - unknown session state: {}", gate::printable(*state));
    return result;
}

bool DeviceGate::USBImpl::isOkay() {
    std::lock_guard<std::mutex> lock(mutex);
    Exchange x(deviceInfo.name, timeoutMs);
    ReplyHeader reply;
    if (!x.send(STATUS, "") || !x.receive(reply) || reply.status == 1) return false;
    const auto json = x.json(reply);
    if (!json) return false;
    const auto status = json->find("status");
    return status != json->end() && status->is_boolean() && status->get<bool>();
}

Version DeviceGate::USBImpl::getVersion() {
    const VersionInfo info = getAllVersion();
    if (info.gate.empty()) return Version(0, 0, 0);
    try {
        return Version(info.gate);
    } catch (const std::invalid_argument&) {
        logger::warn("DeviceGate getVersion not successful - not a version: {}", gate::printable(info.gate));
        return Version(0, 0, 0);
    }
}

DeviceGate::VersionInfo DeviceGate::USBImpl::getAllVersion() {
    std::lock_guard<std::mutex> lock(mutex);
    Exchange x(deviceInfo.name, timeoutMs);
    ReplyHeader reply;
    VersionInfo info;
    if (!x.send(VERSION, "") || !x.receive(reply) || reply.status == 1) return info;
    const auto json = x.json(reply);
    if (!json) return info;
    info.gate = stringKey(*json, "version_gate").value_or("");
    info.os = stringKey(*json, "version_os").value_or("");
    return info;
}

std::optional<std::vector<std::uint8_t>> DeviceGate::USBImpl::getFile(const std::string& path, std::string& filename) {
    std::lock_guard<std::mutex> lock(mutex);
    Exchange x(deviceInfo.name, timeoutMs);
    if (!x.send(GET_FILE, path)) return std::nullopt;
    ReplyHeader reply;
    if (!x.receive(reply, kFileHeaderTimeoutMs)) {
        logger::warn("File download not successful - no response within {}ms", kFileHeaderTimeoutMs);
        return std::nullopt;
    }
    if (reply.status == 1) {
        logger::warn("File download not successful - got no response");
        return std::nullopt;
    }
    const std::size_t length = reply.length;
    if (length > gate::kMaxFileReply) {
        logger::warn("File download not successful - reply of {} bytes exceeds {} bytes", length, gate::kMaxFileReply);
        return std::nullopt;
    }
    std::vector<char> buffer(length + 1, 0);
    for (std::size_t done = 0; done < length;) {
        const std::size_t piece = std::min(kPiece, length - done);
        if (!x.read(buffer.data() + done, piece)) {
            logger::warn("File download not successful - transfer stopped after {} of {} bytes", done, length);
            return std::nullopt;
        }
        done += piece;
    }
    auto json = nlohmann::json::parse(buffer.data(), buffer.data() + length, nullptr, false);
    const auto name = json.is_object() ? stringKey(json, "filename") : std::nullopt;
    const auto data = json.is_object() ? json.find("data") : json.end();
    if (!name || data == json.end() || !data->is_array()) {
        logger::warn("File download not successful - reply lacks a string \"filename\" and an array \"data\"");
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data->size());
    for (const auto& value : *data) {
        // Only an integer 0 to 255 is a byte: 4294967301 is not 5, nor is 5.5 or -1.
        if (!value.is_number_integer() ||
            utility::serialization::integerRefusal<std::uint8_t>(value, utility::serialization::Fraction::refused)) {
            logger::warn("File download not successful - \"data\" holds a value that is no byte");
            return std::nullopt;
        }
        bytes.push_back(value.get<std::uint8_t>());
    }
    filename = *name;
    logger::debug("File download successful. Filename: {}", filename);
    return bytes;
}

}  // namespace tavk
