// What both gate transports share: id checks, state texts, the create body, the package.
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "device/gate/GateImpl.hpp"
#include "tavk/build/version.hpp"
#include "tavk/utility/Resources.hpp"

namespace tavk::gate {
namespace {
std::mutex timeoutsMutex;
DeviceGate::HTTPImpl::Timeouts currentTimeouts;
std::atomic<std::chrono::milliseconds::rep> sessionEndLimitMs{30000};
thread_local std::optional<std::chrono::steady_clock::time_point> threadDeadline;
}  // namespace

ScopedDeadline::ScopedDeadline(std::chrono::steady_clock::time_point deadline) : saved(threadDeadline) {
    threadDeadline = saved ? std::min(*saved, deadline) : deadline;
}

ScopedDeadline::~ScopedDeadline() {
    threadDeadline = saved;
}

std::optional<std::chrono::steady_clock::time_point> scopedDeadline() {
    return threadDeadline;
}

std::chrono::milliseconds sessionEndLimit() {
    return std::chrono::milliseconds(sessionEndLimitMs.load());
}

void setSessionEndLimit(std::chrono::milliseconds limit) {
    sessionEndLimitMs = limit.count();
}

DeviceGate::HTTPImpl::Timeouts httpTimeouts() {
    std::lock_guard<std::mutex> lock(timeoutsMutex);
    return currentTimeouts;
}

void setHttpTimeouts(const DeviceGate::HTTPImpl::Timeouts& timeouts) {
    std::lock_guard<std::mutex> lock(timeoutsMutex);
    currentTimeouts = timeouts;
}

bool isSafeSessionId(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 200)) {
        if (c < 0x20 || c == 0x7F) {
            static const char* digits = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

DeviceGate::SessionState stateFromText(const std::string& text, bool* known) {
    using S = DeviceGate::SessionState;
    static const std::pair<const char*, S> table[] = {{"CREATED", S::CREATED},   {"RUNNING", S::RUNNING},
                                                      {"STOPPED", S::STOPPED},   {"STOPPING", S::STOPPING},
                                                      {"CRASHED", S::CRASHED},   {"DESTROYED", S::DESTROYED}};
    for (const auto& [wire, state] : table) {
        if (text == wire) {
            *known = true;
            return state;
        }
    }
    *known = false;
    return S::ERROR;
}

std::string createBody(const std::string& fwpVersion, bool isProtected, bool withStopQmmfServer) {
    nlohmann::json body;  // object keys come out in ascending order
    body["fwp_version"] = fwpVersion;
    body["library_version"] = build::VERSION;
    body["name"] = "tarvik_session";
    body["protected"] = isProtected;
    if (withStopQmmfServer) body["stop_qmmf_server"] = true;
    return body.dump();
}

std::vector<std::uint8_t> firmwarePackage(ZiprailPlatform_t platform) {
    if (platform == ZIP_RAIL_QRNC3) return Resources::getInstance().getDeviceQRNC3Fwp();
    return Resources::getInstance().getDeviceQRNC4Fwp();
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace tavk::gate
