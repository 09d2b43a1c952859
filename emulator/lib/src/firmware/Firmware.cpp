#include "tavk/emulator/Firmware.hpp"

#include "firmware/FirmwareImpl.hpp"
#include "tavk/serialization/Wire.hpp"

namespace tavk::emulator {

// The same id the host computes from a call's name.
static std::uint64_t callId(const std::string& name) {
    std::uint64_t h = 1125899906842597ULL;
    for (char c : name) h = h * 31 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(c)));
    return h;
}

// The device's watchdog lets a silent host go after the longest time-out a host feeds it on by
// default (over TCP: a packet every second against four seconds; over USB every 750 ms). A host
// that stops writing for longer has lost its link, as after a cable pull or a hang, and a device
// that kept the old session would refuse the host's reconnection. It starts with the host's first
// packet on "__watchdog", so a host that runs without a watchdog is never let go.
constexpr int kDefaultWatchdogExpiryMs = 4000;

nlohmann::json ok() {
    return nlohmann::json::array({true, ""});
}

nlohmann::json ok(const nlohmann::json& value) {
    return nlohmann::json::array({true, "", value});
}

std::vector<std::uint8_t> encodeLogPacket(const std::vector<LogMessage>& records) {
    return utility::serializeToWire(records);
}

std::shared_ptr<FirmwareLink> Firmware::Impl::latestLink() {
    std::lock_guard<std::mutex> lock(linksMutex);
    for (auto it = links.rbegin(); it != links.rend(); ++it)
        if (!(*it)->stop) return *it;
    return nullptr;
}

Firmware::Firmware(nlohmann::json profile, std::function<void(int)> dropLink) : impl(std::make_unique<Impl>()) {
    impl->owner = this;
    impl->profile = profile.is_object() ? std::move(profile) : nlohmann::json::object();
    impl->dropLink = std::move(dropLink);
    impl->watchdogExpiryMs = impl->profile.value("watchdogExpiryMs", kDefaultWatchdogExpiryMs);
    addSessionCalls(*this);
    addQueryCalls(*this);
    addSettingsCalls(*this);
    addEepromCalls(*this);
    addPipelineCalls(*this);
    addCrashCalls(*this);
    addIrDriverCalls(*this);
    impl->pipeline = std::make_unique<PipelineRuntime>(*this, impl->profile);
}

Firmware::~Firmware() {
    impl->pipeline->stop();
    detachAll();
}

void Firmware::attach(int linkId) {
    auto link = std::make_shared<FirmwareLink>(*impl, linkId);
    std::vector<std::shared_ptr<FirmwareLink>> ended;
    {
        std::lock_guard<std::mutex> lock(impl->linksMutex);
        // Links that have gone are let go here, so a long series of sessions keeps no threads.
        auto& links = impl->links;
        for (auto it = links.begin(); it != links.end();) {
            if (!FirmwareLink::present((*it)->linkId)) {
                (*it)->stop = true;
                ended.push_back(std::move(*it));
                it = links.erase(it);
            } else {
                ++it;
            }
        }
        links.push_back(std::move(link));
    }
    ended.clear();
}

void Firmware::scheduleTimesync(int linkId, std::int64_t periodMs, int samples) {
    std::lock_guard<std::mutex> lock(impl->linksMutex);
    for (auto& link : impl->links)
        if (link->linkId == linkId && !link->stop) link->scheduleTimesync(periodMs, samples);
}

void Firmware::detachAll() {
    std::vector<std::shared_ptr<FirmwareLink>> links;
    {
        std::lock_guard<std::mutex> lock(impl->linksMutex);
        links.swap(impl->links);
    }
    for (auto& link : links) link->stop = true;
    links.clear();  // joins each link's threads
}

void Firmware::setRebootHandler(std::function<void()> reboot) {
    std::lock_guard<std::mutex> lock(impl->rebootMutex);
    impl->reboot = std::move(reboot);
}

void Firmware::setWatchdogHandler(std::function<void(int, bool)> expired) {
    std::lock_guard<std::mutex> lock(impl->rebootMutex);
    impl->watchdogExpired = std::move(expired);
}

void Firmware::crash(int linkId) {
    {
        // Cameras a host installed live in memory: the rebooted device reports its own again.
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->settings.erase("overriddenCameraFeatures");
    }
    // So does the log level: the restarted device logs at its own until the host sets one again.
    impl->logLevel = static_cast<int>(LogLevel::WARN);
    std::function<void()> reboot;
    {
        std::lock_guard<std::mutex> lock(impl->rebootMutex);
        reboot = impl->reboot;
    }
    // A crashed device is silent at once: its reboot starts before its link goes, so a host that
    // searches for it as soon as it sees the link end never finds it still in its old state.
    if (reboot) reboot();
    if (impl->dropLink) impl->dropLink(linkId);
}

void Firmware::setHandler(const std::string& name, CallHandler handler) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->handlers[name] = std::move(handler);
    impl->names[callId(name)] = name;
}

nlohmann::json Firmware::invoke(const std::string& name, const nlohmann::json& arguments, CallContext& context) {
    CallHandler handler;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        handler = impl->handlers.at(name);
    }
    return handler(arguments, context);
}

std::optional<std::string> Firmware::nameOf(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto it = impl->names.find(id);
    if (it == impl->names.end()) return std::nullopt;
    return it->second;
}

std::vector<RecordedCall> Firmware::calls() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->calls;
}

std::vector<RecordedCall> Firmware::calls(const std::string& name) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    std::vector<RecordedCall> matching;
    for (const auto& call : impl->calls)
        if (call.name == name) matching.push_back(call);
    return matching;
}

void Firmware::clearCalls() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->calls.clear();
}

bool Firmware::waitForCall(const std::string& name, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(impl->mutex);
    return impl->callArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& call : impl->calls)
            if (call.name == name) return true;
        return false;
    });
}

std::vector<std::chrono::steady_clock::time_point> Firmware::watchdogPackets() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->watchdog;
}

std::vector<TimesyncSample> Firmware::timesyncSamples() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->timesync;
}

void Firmware::setFault(const std::string& name, CallFault fault) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->faults[name] = std::move(fault);
}

void Firmware::clearFaults() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->faults.clear();
}

void Firmware::setWatchdogExpiry(int milliseconds) {
    impl->watchdogExpiryMs = milliseconds;
}

bool Firmware::sendLogPacket(const std::vector<std::uint8_t>& packet, int timeoutMs) {
    const auto link = impl->latestLink();
    if (!link || !link->write("__log", packet, timeoutMs)) return false;
    ++impl->logPackets;
    return true;
}

bool Firmware::sendLog(const std::vector<LogMessage>& records, int timeoutMs, int linkId) {
    std::vector<LogMessage> sent;
    for (const auto& record : records)
        if (logs(record.level)) sent.push_back(record);
    if (sent.empty()) return true;
    if (linkId < 0) return sendLogPacket(encodeLogPacket(sent), timeoutMs);
    std::shared_ptr<FirmwareLink> link;
    {
        std::lock_guard<std::mutex> lock(impl->linksMutex);
        for (const auto& attached : impl->links)
            if (attached->linkId == linkId && !attached->stop) link = attached;
    }
    // A session gone takes its lines with it; another host's session never gets them.
    if (!link || !link->write("__log", encodeLogPacket(sent), timeoutMs)) return false;
    ++impl->logPackets;
    return true;
}

namespace {
bool passes(int threshold, LogLevel level) {
    return threshold < static_cast<int>(LogLevel::OFF) && static_cast<int>(level) >= threshold;
}
}  // namespace

bool Firmware::logs(LogLevel level) const {
    return passes(impl->logLevel, level);
}

bool Firmware::logsFrom(std::int64_t nodeId, LogLevel level) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto own = impl->nodeLogLevels.find(nodeId);
    return passes(own != impl->nodeLogLevels.end() ? own->second : impl->logLevel.load(), level);
}

void Firmware::setNodeLogLevel(std::int64_t nodeId, LogLevel level) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->nodeLogLevels[nodeId] = static_cast<int>(level);
    impl->settings["nodeLogLevel." + std::to_string(nodeId)] = static_cast<int>(level);
}

std::size_t Firmware::logPacketsSent() const {
    return impl->logPackets;
}

LogLevel Firmware::logLevel() const {
    return static_cast<LogLevel>(impl->logLevel.load());
}

void Firmware::setLogLevel(LogLevel level) {
    impl->logLevel = static_cast<int>(level);
}

bool Firmware::sendTelemetry(const nlohmann::json& event, int timeoutMs) {
    const std::string text = event.dump();
    return sendTelemetryPacket(std::vector<std::uint8_t>(text.begin(), text.end()), timeoutMs);
}

bool Firmware::sendTelemetryPacket(const std::vector<std::uint8_t>& packet, int timeoutMs) {
    const auto link = impl->latestLink();
    return link && link->write("__telemetry", packet, timeoutMs);
}

std::optional<TimesyncSample> Firmware::probeTimesync(int timeoutMs) {
    const auto link = impl->latestLink();
    if (!link) return std::nullopt;
    return link->probe(timeoutMs);
}

PipelineRuntime& Firmware::pipeline() {
    return *impl->pipeline;
}

nlohmann::json Firmware::settings() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->settings;
}

nlohmann::json Firmware::setting(const std::string& key, nlohmann::json fallback) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto found = impl->settings.find(key);
    return found == impl->settings.end() ? fallback : *found;
}

void Firmware::setSetting(const std::string& key, nlohmann::json value) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->settings[key] = std::move(value);
}

}  // namespace tavk::emulator
