// Usage telemetry of a device session: constructor and destructor events and the relay of the
// device's own events. Failures end in debug lines; they never reach the session's caller.
#include "device/session/telemetry/TelemetryLifecycle.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/SessionStartup.hpp"
#include "link/ZiprailReadingRole.hpp"
#include "tavk/utility/Telemetry.hpp"

namespace tavk::session {
namespace {

using namespace std::chrono;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isUsb(ZiprailProtocol_t protocol) {
    return protocol == ZIP_RAIL_USB_VSC || protocol == ZIP_RAIL_USB_CDC || protocol == ZIP_RAIL_USB_EP;
}

std::string protocolText(ZiprailProtocol_t protocol) {
    if (isUsb(protocol)) return "usb";
    if (protocol == ZIP_RAIL_TCP_IP || protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM) return "ethernet";
    return "unknown";
}

// The product name from the user calibration, else the factory one.
std::string productName(DeviceBase& device) {
    auto name = device.readCalibrationOrDefault().getEepromData().productName;
    if (name.empty()) name = device.readFactoryCalibrationOrDefault().getEepromData().productName;
    return name;
}

nlohmann::json constructorProperties(DeviceBase& device) {
    const DeviceInfo info = device.getDeviceInfo();
    nlohmann::json properties = nlohmann::json::object();
    properties["device_model"] = lowerCase(productName(device));
    properties["platform"] = lowerCase(device.getPlatformAsString());
    properties["protocol"] = protocolText(info.protocol);
    const UsbSpeed speed = device.getUsbSpeed();  // asked on every link, as the device expects
    std::string speedText = "unknown";
    if (isUsb(info.protocol)) {
        switch (speed) {
            case UsbSpeed::LOW:
            case UsbSpeed::FULL:
            case UsbSpeed::HIGH: speedText = "usb2"; break;
            case UsbSpeed::SUPER:
            case UsbSpeed::SUPER_PLUS: speedText = "usb3"; break;
            default: break;
        }
    }
    properties["protocol_speed"] = speedText;
    properties["standalone"] = isLoopbackName(info.name) || info.protocol == ZIP_RAIL_LOCAL_SHDMEM;
    properties["device_os_version"] = device.getOSVersion();
    return properties;
}

// One device packet: an object is an event, anything else is ignored.
void relay(DeviceBase& device, const std::vector<std::uint8_t>& packet) {
    const auto json = nlohmann::json::parse(packet.begin(), packet.end());
    if (!json.is_object()) return;
    std::string name;
    if (const auto found = json.find("event"); found != json.end()) name = found->get<std::string>();
    nlohmann::json properties = nlohmann::json::object();
    if (const auto found = json.find("properties"); found != json.end() && found->is_object()) properties = *found;
    if (name.empty()) return;
    utility::Telemetry::getInstance().event(device, std::move(name), std::move(properties));
}

// A token bucket: `take` answers whether one more event may pass at `now`.
class RelayBudget {
public:
    RelayBudget(double burst, double perSecond) : burst(burst), perSecond(perSecond), tokens(burst) {}
    bool take(steady_clock::time_point now) {
        if (started) tokens = std::min(burst, tokens + duration<double>(now - last).count() * perSecond);
        started = true;
        last = now;
        if (tokens < 1.0) return false;
        tokens -= 1.0;
        return true;
    }

private:
    double burst;
    double perSecond;
    double tokens;
    steady_clock::time_point last{};
    bool started = false;
};

void eventLoop(DeviceBase& device) {
    auto& s = device.getImpl();
    RelayBudget budget(kTelemetryRelayBurst, kTelemetryRelayPerSecond);
    bool throttled = false;
    DispatcherLeaveReadingToOthers(true);  // the device's events are few
    while (s.telemetryRunning) {
        std::shared_ptr<ZiprailStream> stream;
        {
            std::lock_guard<std::mutex> lock(s.telemetryStreamMutex);
            stream = s.telemetryStream;
        }
        if (!stream) {
            std::this_thread::sleep_until(steady_clock::now() + 50ms);
            continue;
        }
        std::vector<std::uint8_t> packet;
        try {
            packet = stream->read();
        } catch (const std::exception& e) {
            {
                std::lock_guard<std::mutex> lock(s.telemetryStreamMutex);
                if (s.telemetryStream == stream) s.telemetryStream.reset();
            }
            if (s.telemetryRunning) s.sessionLogger->debug("Telemetry event thread exception caught: {}", e.what());
            continue;
        }
        if (!s.telemetryRunning) return;
        // The device's events cost the application's upload budget: bounded in size and rate.
        if (packet.size() > kTelemetryRelayMaxPacket) {
            s.sessionLogger->debug("Dropped a telemetry packet of {} bytes from the device (limit {})", packet.size(),
                                   kTelemetryRelayMaxPacket);
            continue;
        }
        if (!budget.take(steady_clock::now())) {
            if (!throttled) s.sessionLogger->debug("Device telemetry events come too fast; dropping some");
            throttled = true;
            continue;
        }
        throttled = false;
        try {
            relay(device, packet);
        } catch (const std::exception& e) {
            s.sessionLogger->debug("Failed to parse telemetry event from device: {}", e.what());
        }
    }
}

}  // namespace

void startTelemetryLifecycle(DeviceBase& device, bool reconnection) {
    auto& s = device.getImpl();
    // After a reconnection the first connection's lifecycle goes on; its loop takes the new stream.
    if (reconnection || s.crashDumpOnly || s.telemetryLifecycleActive || !utility::Telemetry::isTelemetryEnabled()) {
        return;
    }
    s.telemetryStartTime = steady_clock::now();
    try {
        const auto anonymousId = s.rpcCallChecked<std::string>("getAnonymousTelemetryId");
        std::lock_guard<std::mutex> lock(s.activeTelemetryPipelineIdMutex);
        if (!anonymousId.empty()) s.telemetryAnonymousId = anonymousId;
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Failed to get anonymous telemetry id from device: {}", e.what());
    }
    s.telemetryLifecycleActive = true;
    try {
        auto properties = constructorProperties(device);
        utility::Telemetry::getInstance().event(device, "tarvik_device_constructor", std::move(properties));
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Failed to emit device constructor telemetry: {}", e.what());
    }
    s.telemetryRunning = true;
    s.telemetryThread = s.sessionThread([&device] { eventLoop(device); });
}

void stopTelemetryLifecycle(DeviceBase& device) {
    auto& s = device.getImpl();
    if (!s.telemetryLifecycleActive) return;
    s.telemetryRunning = false;
    if (s.telemetryThread.joinable() && s.telemetryThread.get_id() != std::this_thread::get_id()) {
        s.telemetryThread.join();
    }
    const auto duration = duration_cast<milliseconds>(steady_clock::now() - s.telemetryStartTime).count();
    try {
        utility::Telemetry::getInstance().event(device, "tarvik_device_destructor",
                                                nlohmann::json{{"duration_ms", static_cast<std::int64_t>(duration)}});
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Failed to emit device destructor telemetry: {}", e.what());
    }
    s.telemetryLifecycleActive = false;
}

}  // namespace tavk::session
