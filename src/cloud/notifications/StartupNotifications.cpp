#include "cloud/notifications/StartupNotifications.hpp"

#include <cstdio>

#include "cloud/http/HttpClient.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::utility {
namespace {

const std::string DEFAULT_URL = "https://artifacts.vyre-ai.com/tarvik/startup_notifications.json";

// The document comes from outside: a reply larger than this is refused.
constexpr std::uint64_t MAX_DOCUMENT_BYTES = 256 * 1024;

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load();
}

bool matches(const std::string& pattern, const std::string& value) {
    if (!pattern.empty() && pattern.back() == '*') return value.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return pattern == value;
}

// An absent key, a non-array, or any element that is not a non-empty string rejects the entry.
bool filterPasses(const nlohmann::json& entry, const char* key, const std::string& value) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_array()) return false;
    for (const auto& pattern : *it)
        if (!pattern.is_string() || pattern.get_ref<const std::string&>().empty()) return false;
    if (it->empty()) return true;
    for (const auto& pattern : *it)
        if (matches(pattern.get_ref<const std::string&>(), value)) return true;
    return false;
}

std::string protocolName(ZiprailProtocol_t protocol) {
    switch (protocol) {
        case ZIP_RAIL_USB_VSC:
        case ZIP_RAIL_USB_CDC:
        case ZIP_RAIL_USB_EP:
            return "usb";
        case ZIP_RAIL_TCP_IP:
            return "tcpip";
        default:
            return "";
    }
}

}  // namespace

nlohmann::json getStartupNotifications(const std::string& url, const std::atomic<bool>* cancel) {
    if (url.empty() || cancelled(cancel)) return nlohmann::json::object();
    try {
        http::Request request;
        request.url = url;
        request.timeout = std::chrono::milliseconds(5000);
        request.cancel = cancel;
        request.maxReplyBytes = MAX_DOCUMENT_BYTES;
        const auto response = http::send(request);
        if (cancelled(cancel)) return nlohmann::json::object();
        if (response.transportFailed() || response.status != 200) {
            logger::debug("Startup notification request failed: HTTP {}, {}", response.status, response.errorMessage);
            return nlohmann::json::object();
        }
        auto document = nlohmann::json::parse(response.body, nullptr, true, false);
        if (document.is_object()) return document;
        return nlohmann::json::object();
    } catch (const std::exception& e) {
        logger::debug("Startup notification request failed: {}", e.what());
        return nlohmann::json::object();
    }
}

std::vector<std::string> collectMessages(const nlohmann::json& document,
                                         std::string libraryVersion,
                                         Platform platform,
                                         ZiprailProtocol_t protocol,
                                         std::string osVersion,
                                         std::string deviceSku) {
    std::vector<std::string> result;
    if (!document.is_object()) return result;
    auto messages = document.find("messages");
    if (messages == document.end() || !messages->is_array()) return result;
    const std::string platformName = platform2string(platform);
    const std::string protocolText = protocolName(protocol);
    for (const auto& entry : *messages) {
        if (!entry.is_object()) continue;
        auto message = entry.find("message");
        if (message == entry.end() || !message->is_string() || message->get_ref<const std::string&>().empty()) continue;
        if (filterPasses(entry, "tarvikVersions", libraryVersion) && filterPasses(entry, "platforms", platformName)
           && filterPasses(entry, "protocols", protocolText) && filterPasses(entry, "osVersions", osVersion)
           && filterPasses(entry, "deviceSKUs", deviceSku))
            result.push_back(message->get<std::string>());
    }
    return result;
}

std::string printableNotice(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\n' || (c >= 0x20 && c != 0x7F)) out += static_cast<char>(c);
    }
    return out;
}

void printStartupNotifications(std::string libraryVersion,
                               Platform platform,
                               ZiprailProtocol_t protocol,
                               std::string osVersion,
                               std::string deviceSku,
                               const std::atomic<bool>* cancel) {
    const auto url = getEnvAs<std::string>("TARVIK_STARTUP_NOTIFICATIONS_URL", DEFAULT_URL, true);
    if (url.empty()) return;
    const auto document = getStartupNotifications(url, cancel);
    for (const auto& notice : collectMessages(document, libraryVersion, platform, protocol, osVersion, deviceSku)) {
        if (cancelled(cancel)) return;
        const auto line = printableNotice(notice) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

}  // namespace tavk::utility
