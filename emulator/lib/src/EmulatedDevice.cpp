#include "tavk/emulator/EmulatedDevice.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "LinkSockets.hpp"
#include "tavk/emulator/Bootloader.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/GateService.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/link/ZiprailStreamWait.h"
#include "BuildPaths.hpp"

namespace tavk::emulator {
namespace {
constexpr uint16_t kLinkPort = 11490;
constexpr uint16_t kDiscoveryPort = 11491;

void ensureLinkLibrary() {
    static ZiprailGlobalHandler_t handler{};
    static std::once_flag once;
    std::call_once(once, [] {
        if (ZiprailInitialize(&handler) != ZIP_RAIL_SUCCESS) throw std::runtime_error("link library did not start");
    });
}

sockaddr_in makeAddress(const std::string& text, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) throw std::invalid_argument("bad address " + text);
    return address;
}

int bindSocket(int type, const sockaddr_in& address, bool reuse) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <typename T>
T lookupText(const std::map<std::string, T>& table, const std::string& text, const char* field) {
    const auto it = table.find(text);
    if (it == table.end()) throw std::runtime_error(std::string("unknown ") + field + " '" + text + "' in profile");
    return it->second;
}

using Clock = std::chrono::steady_clock;

// Reset requests of every emulated device in the process arrive through one link-library
// notifier and are routed by link id.
class ResetRouter {
public:
    using Handler = std::function<void(int)>;
    // Never destroyed: the notifier runs on the link's detached reader threads, which can still
    // receive a reset while the process exits and its statics are being destroyed.
    static ResetRouter& instance() {
        static ResetRouter* const router = new ResetRouter;
        return *router;
    }
    void add(int linkId, Handler handler) {
        std::lock_guard<std::mutex> lock(mutex);
        handlers[linkId] = std::move(handler);
    }
    void removeAll(const void* owner, const std::vector<int>& linkIds) {
        (void)owner;
        std::lock_guard<std::mutex> lock(mutex);
        for (int id : linkIds) handlers.erase(id);
    }

private:
    ResetRouter() { ZiprailSetResetNotifier(&ResetRouter::notify, this); }
    static void notify(linkId_t linkId, void* context) {
        auto* self = static_cast<ResetRouter*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        const auto it = self->handlers.find(linkId);
        if (it == self->handlers.end()) return;
        const Handler handler = std::move(it->second);
        self->handlers.erase(it);
        handler(linkId);
    }
    std::mutex mutex;
    std::map<int, Handler> handlers;
};
}  // namespace

std::string DeviceProfile::profileDirectory() {
    // An installed emulator reads the profiles installed with it, beside its own folder; a
    // program of the build tree reads those of the checkout.
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto installed = (program.parent_path() / TARVIK_EMULATOR_INSTALLED_PROFILE_DIR).lexically_normal();
        if (std::filesystem::is_directory(installed, error)) return installed.string();
    }
    return TARVIK_EMULATOR_PROFILE_DIR;
}

DeviceProfile DeviceProfile::load(const std::string& nameOrPath) {
    std::string path = nameOrPath;
    if (nameOrPath.find('/') == std::string::npos) path = profileDirectory() + "/" + nameOrPath + ".json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no emulator profile at " + path);
    const auto json = nlohmann::json::parse(in);
    static const std::map<std::string, uint32_t> platforms = {
        {"QRNC2", 2}, {"MYRIAD_X", 2}, {"QRNC3", 3}, {"QRNC4", 4}};
    static const std::map<std::string, ZiprailDeviceState_t> states = {{"booted", ZIP_RAIL_BOOTED},
                                                                       {"unbooted", ZIP_RAIL_UNBOOTED},
                                                                       {"bootloader", ZIP_RAIL_BOOTLOADER},
                                                                       {"flash-booted", ZIP_RAIL_BOOTED_NON_EXCLUSIVE},
                                                                       {"gate", ZIP_RAIL_GATE},
                                                                       {"gate-booted", ZIP_RAIL_GATE_BOOTED},
                                                                       {"gate-setup", ZIP_RAIL_GATE_SETUP}};
    static const std::map<std::string, uint32_t> protocols = {
        {"usb", ZIP_RAIL_USB_VSC}, {"usb-cdc", ZIP_RAIL_USB_CDC}, {"pcie", ZIP_RAIL_PCIE}, {"tcpip", ZIP_RAIL_TCP_IP}};
    DeviceProfile profile;
    profile.name = json.at("name").get<std::string>();
    profile.deviceId = json.at("deviceId").get<std::string>();
    profile.platformCode = lookupText(platforms, json.at("platform").get<std::string>(), "platform");
    profile.state = lookupText(states, json.at("state").get<std::string>(), "state");
    profile.protocol = lookupText(protocols, json.value("protocol", std::string("tcpip")), "protocol");
    if (json.contains("firmware")) profile.firmwareJson = json.at("firmware").dump();
    if (json.contains("bootloader")) profile.bootloaderJson = json.at("bootloader").dump();
    return profile;
}

namespace {
// The link library's own answer, whatever the device knows of the link's end.
bool libraryHasLink(int linkId) {
    ZiprailProfiling_t prof;
    return ZiprailGetProfilingData(static_cast<linkId_t>(linkId), &prof) == ZIP_RAIL_SUCCESS;
}
}  // namespace

bool linkPresent(int linkId) {
    // The link library's query logs an error for a link it no longer has: a link whose end is
    // known here is not asked about.
    if (linkId < 0 || linkEnded(linkId)) return false;
    return libraryHasLink(linkId);
}

streamId_t waitForHostStream(int linkId, const std::string& name, int timeoutMs) {
    if (linkId < 0) return INVALID_STREAM_ID;
    return ZiprailWaitForStream(static_cast<linkId_t>(linkId), name.c_str(), timeoutMs);
}

struct EmulatedDevice::Impl {
    DeviceOptions options;
    int listenFd = -1;
    int unicastFd = -1;
    int broadcastFd = -1;
    std::atomic<bool> stop{false};
    std::atomic<int> bootloaderRequests{0};
    std::atomic<int> discoveryRequests{0};
    std::atomic<int> resets{0};
    std::atomic<int> state{ZIP_RAIL_BOOTED};
    std::atomic<int> stateAfterReboot{ZIP_RAIL_BOOTED};
    std::atomic<int64_t> rebootUntil{0};  // steady-clock ticks; 0 when not rebooting
    std::thread acceptThread;
    std::thread discoveryThread;
    std::mutex mutex;
    std::condition_variable attached;
    std::deque<int> newLinks;
    std::vector<std::pair<int, int>> links;  // link id, our own descriptor of its socket
    std::unique_ptr<Firmware> firmware;
    std::unique_ptr<Bootloader> bootloader;
    std::unique_ptr<GateService> gate;
    std::unique_ptr<GateHttpServer> gateHttp;
    // A firmware crash inside a gate session is handled off the crashing link's own thread,
    // since ending the session stops that link.
    std::mutex gateCrashMutex;
    std::thread gateCrashThread;
    std::mutex rebootListenersMutex;
    std::vector<std::function<void()>> rebootListeners;
    std::mutex searchListenerMutex;
    std::function<void()> searchListener;

    void firmwareCrashed() {
        if (gate && gateSessionRunning.load()) {
            std::lock_guard<std::mutex> lock(gateCrashMutex);
            if (gateCrashThread.joinable()) gateCrashThread.join();
            gateCrashThread = std::thread([this] { gate->crash(); });
            return;
        }
        reboot(options.profile.state);
        notifyRebootListeners();
    }

    // The firmware's watchdog let a silent host go. Inside a gate session the firmware ends and
    // so does the session (the gate keeps its record), so the device is free for the next host;
    // handled off the link's own thread, since ending the session stops that link.
    // False outside a gate session: the device drops the link then.
    bool endGateSessionOfSilentHost() {
        if (!gate || !gateSessionRunning.load()) return false;
        std::lock_guard<std::mutex> lock(gateCrashMutex);
        if (gateCrashThread.joinable()) gateCrashThread.join();
        gateCrashThread = std::thread([this] { gate->hostWentSilent(); });
        return true;
    }

    void notifyRebootListeners() {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard<std::mutex> lock(rebootListenersMutex);
            listeners = rebootListeners;
        }
        for (auto& listener : listeners) listener();
    }

    void bindAddresses() {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::string address = options.address;
            if (address.empty()) {
                // Programs that name fixed addresses (the examples' 127.0.91.X, the install test's
                // 127.0.93.1, addresses tests expect nobody at) keep below 127.0.100.0 or above
                // 127.0.252.255: a random device there made them fail to bind or find a stranger.
                address = "127.0." + std::to_string(random() % 153 + 100) + "." + std::to_string(random() % 253 + 2);
            }
            // The TCP listener is exclusive, so it decides who owns the address.
            listenFd = bindSocket(SOCK_STREAM, makeAddress(address, kLinkPort), true);
            if (listenFd < 0) {
                if (!options.address.empty()) throw std::runtime_error("cannot bind " + address + ":11490");
                continue;
            }
            unicastFd = bindSocket(SOCK_DGRAM, makeAddress(address, kDiscoveryPort), true);
            if (unicastFd < 0) throw std::runtime_error("cannot bind " + address + ":11491");
            options.address = address;
            return;
        }
        throw std::runtime_error("no free loopback address for an emulated device");
    }

    void answer(const sockaddr_in& to) {
        uint8_t datagram[48] = {};
        const DeviceProfile& p = options.profile;
        putLe32(datagram, p.fullAnswer ? 4 : 1);
        std::memcpy(datagram + 4, p.deviceId.data(), std::min<size_t>(p.deviceId.size(), 32));
        putLe32(datagram + 36, static_cast<uint32_t>(state.load()));
        putLe32(datagram + 40, p.protocol);
        putLe32(datagram + 44, p.platformCode);
        size_t size = p.fullAnswer ? 48 : 40;
        if (options.truncateAnswerTo >= 0) size = std::min<size_t>(size, options.truncateAnswerTo);
        // Always from the device's own address: the host drops answers from any other source.
        sendto(unicastFd, datagram, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // A reboot ending and a state set from outside change the state together: under one lock, so
    // an ending reboot never overwrites the state just set.
    std::mutex rebootMutex;

    bool rebooting() {
        if (rebootUntil.load() == 0) return false;
        std::lock_guard<std::mutex> lock(rebootMutex);
        const int64_t until = rebootUntil.load();
        if (until == 0) return false;
        if (Clock::now().time_since_epoch().count() < until) return true;
        state = stateAfterReboot.load();
        rebootUntil = 0;
        return false;
    }

    void setState(ZiprailDeviceState_t next) {
        std::lock_guard<std::mutex> lock(rebootMutex);
        rebootUntil = 0;
        stateAfterReboot = next;
        state = next;
    }

    // The device goes silent for a while, then comes back in `next`.
    void reboot(ZiprailDeviceState_t next) { reboot(next, rebootMs.load()); }
    void reboot(ZiprailDeviceState_t next, int silentMs) {
        std::lock_guard<std::mutex> lock(rebootMutex);
        stateAfterReboot = next;
        rebootUntil = (Clock::now() + std::chrono::milliseconds(silentMs)).time_since_epoch().count();
    }
    std::atomic<int> rebootMs{0};

    // One link carried through a socket pair: the host's socket on one side, the link
    // library's on the other. Frozen, it moves nothing and notices nothing, not even the host
    // leaving: as in a hung device, what the host sent (a reset request, its end of the
    // connection) waits in the socket and is read when the device thaws.
    struct Relay {
        int hostFd = -1;
        int deviceFd = -1;
        std::atomic<bool> frozen{false};
        std::atomic<bool> stop{false};
        std::thread thread;

        void run() {
            char buffer[65536];
            while (!stop) {
                if (frozen) {
                    poll(nullptr, 0, 20);
                    continue;
                }
                pollfd fds[2] = {{hostFd, static_cast<short>(POLLIN | POLLRDHUP), 0}, {deviceFd, POLLIN, 0}};
                if (poll(fds, 2, 20) <= 0) continue;
                bool ended = false;
                for (int i = 0; i < 2 && !ended; ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) continue;
                    const int from = i == 0 ? hostFd : deviceFd;
                    const int to = i == 0 ? deviceFd : hostFd;
                    const ssize_t n = recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        ended = true;
                        break;
                    }
                    for (ssize_t done = 0; n > 0 && done < n;) {
                        const ssize_t w = send(to, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
                        if (w < 0 && errno == EINTR) continue;
                        if (w <= 0) {
                            ended = true;
                            break;
                        }
                        done += w;
                    }
                }
                if (ended) break;
            }
            shutdown(hostFd, SHUT_RDWR);
            shutdown(deviceFd, SHUT_RDWR);
        }
        ~Relay() {
            stop = true;
            if (thread.joinable()) thread.join();
            close(hostFd);
            close(deviceFd);
        }
    };
    std::mutex relaysMutex;
    std::vector<std::unique_ptr<Relay>> relays;

    // Puts a relay between the accepted host socket and the link; the fd to attach or -1.
    int relayed(int hostFd) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            close(hostFd);
            return -1;
        }
        auto relay = std::make_unique<Relay>();
        relay->hostFd = hostFd;
        relay->deviceFd = pair[0];
        relay->thread = std::thread([r = relay.get()] { r->run(); });
        std::lock_guard<std::mutex> lock(relaysMutex);
        pruneRelays();
        relays.push_back(std::move(relay));
        return pair[1];
    }
    // Lets ended relays go, with their threads and descriptors. Caller holds relaysMutex.
    void pruneRelays() {
        for (auto it = relays.begin(); it != relays.end();) {
            if ((*it)->thread.joinable() && linkEnded(**it)) {
                it = relays.erase(it);
            } else {
                ++it;
            }
        }
    }
    static bool linkEnded(Relay& relay) {
        pollfd p{relay.deviceFd, 0, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    void discoveryLoop() {
        pollfd fds[2] = {{unicastFd, POLLIN, 0}, {broadcastFd, POLLIN, 0}};
        const nfds_t count = broadcastFd >= 0 ? 2 : 1;
        while (!stop) {
            rebooting();  // ends a finished reboot
            if (poll(fds, count, 10) <= 0) continue;
            for (nfds_t i = 0; i < count; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                uint8_t request[64];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n =
                    recvfrom(fds[i].fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n == 4 && fds[i].fd == unicastFd) discoveryRequests++;
                if (n != 4 || rebooting()) continue;  // a rebooting device hears nothing
                const uint32_t command = request[0] | request[1] << 8 | request[2] << 16 | request[3] << 24;
                if (command == 1) {
                    answer(from);
                    std::function<void()> listener;
                    {
                        std::lock_guard<std::mutex> lock(searchListenerMutex);
                        listener = searchListener;
                    }
                    if (listener) listener();
                }
                if (command == 3) {
                    bootloaderRequests++;
                    reboot(ZIP_RAIL_BOOTLOADER);
                }
            }
        }
    }

    void acceptLoop() {
        while (!stop) {
            pollfd p{listenFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                letEndedLinksGo();
                continue;
            }
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (rebooting()) {
                close(fd);  // nothing listens while the device restarts
                continue;
            }
            attach(options.freezable ? relayed(fd) : fd);
        }
    }

    // Takes over a connected stream socket as a device link; the link id or -1.
    int attach(int fd) {
        if (fd < 0) return -1;
        const int own = dup(fd);
        int32_t linkId = -1;
        // The TCP transport's reads and writes serve any connected stream socket, so a socketpair
        // end playing a USB or PCIe pipe is accepted the same way.
        if (ZiprailAcceptTcpLink(fd, &linkId) != ZIP_RAIL_SUCCESS) {
            close(own);
            return -1;
        }
        ResetRouter::instance().add(linkId, [this](int id) {
            // A device told to reset stops its firmware before the link goes: its reads (short
            // polls) leave the link library instead of failing at the link's end. This runs on
            // the link's reader thread, never inside one of those reads; the bound only matters
            // for a firmware thread held off the processor, well within the host's reset wait.
            markLinkEnded(id);
            waitForLinkReads(id, std::chrono::milliseconds(500));
            resets++;
            bootloader->reset();
            reboot(options.profile.state);
        });
        // Known before it is served: handing the link over can wait on the threads of ended
        // links, while the host already works on this one, and a drop in that time must reach it.
        {
            std::lock_guard<std::mutex> lock(mutex);
            pruneLinks();
            links.emplace_back(linkId, own);
            rememberLinkSocket(linkId, own);
        }
        const int current = state.load();
        if (current == ZIP_RAIL_BOOTED || current == ZIP_RAIL_BOOTED_NON_EXCLUSIVE || firmwareRunsInGate())
            firmware->attach(linkId);
        else if (current == ZIP_RAIL_BOOTLOADER)
            bootloader->attach(linkId);
        std::lock_guard<std::mutex> lock(mutex);
        newLinks.push_back(linkId);
        attached.notify_all();
        return linkId;
    }

    // A gate device serves links while its gate runs a firmware session.
    bool firmwareRunsInGate() { return gateSessionRunning.load(); }
    std::atomic<bool> gateSessionRunning{false};

    // A link's socket and relay are let go soon after the link ends, not when the next host
    // connects: a device left alone after its last link holds nothing of it.
    void letEndedLinksGo() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pruneLinks();
        }
        std::lock_guard<std::mutex> lock(relaysMutex);
        pruneRelays();
    }

    // A device restarting stops taking the link's packets; its link library then ends the link as
    // at any end of its transport, after the answers it already owes (a stream open the host sent
    // a moment before) have gone out or been dropped, never into a socket shut under them. A link
    // still up after the bound is dropped.
    void stopTakingPackets(int linkId) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& link : links)
                if (link.first == linkId) fd = dup(link.second);  // outlives a prune of the link
        }
        if (fd < 0) return;
        shutdown(fd, SHUT_RD);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        pollfd p{fd, 0, 0};
        // Both directions shut: the link library has closed its transport.
        while (!(p.revents & POLLHUP) && std::chrono::steady_clock::now() < deadline) {
            p.revents = 0;
            if (poll(&p, 1, 10) < 0 && errno != EINTR) break;
        }
        if (!(p.revents & POLLHUP)) shutdown(fd, SHUT_RDWR);
        close(fd);
    }

    // Forgets links that have ended. Caller holds the mutex. A link the device has only marked as
    // ending (a restart or a reset under way) stays until its socket is down: forgotten before,
    // its descriptor would close without the socket shutting, the drop that follows would find
    // nothing to shut, and the host would keep a link nobody reads.
    static bool socketDown(int fd) {
        pollfd p{fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
    }
    // Whether the link is ending is read once. Read again (as linkPresent does), a restart marking
    // the link in between would make a live link look gone: forgotten with its socket still up,
    // it would leave the restart nothing to drop and the host a link nobody reads.
    static bool linkOver(int linkId, int fd) {
        if (socketDown(fd)) return true;
        if (emulator::linkEnded(linkId)) return false;
        return !libraryHasLink(linkId);
    }
    void pruneLinks() {
        for (auto it = links.begin(); it != links.end();) {
            if (linkOver(it->first, it->second)) {
                ResetRouter::instance().removeAll(this, {it->first});
                forgetLinkSocket(it->first);
                close(it->second);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }
};

EmulatedDevice::EmulatedDevice(DeviceOptions options) : impl(std::make_unique<Impl>()) {
    ensureLinkLibrary();
    impl->options = std::move(options);
    impl->rebootMs = impl->options.rebootMs;
    impl->state = impl->options.profile.state;
    {
        auto firmwareProfile = impl->options.profile.firmwareJson.empty()
                                   ? nlohmann::json::object()
                                   : nlohmann::json::parse(impl->options.profile.firmwareJson);
        firmwareProfile["deviceId"] = impl->options.profile.deviceId;
        firmwareProfile["platformCode"] = impl->options.profile.platformCode;
        impl->firmware =
            std::make_unique<Firmware>(std::move(firmwareProfile), [this](int linkId) { dropLink(linkId); });
    }
    {
        Bootloader::Hooks hooks;
        hooks.dropLink = [this](int linkId) { dropLink(linkId); };
        hooks.endLink = [this](int linkId) { impl->stopTakingPackets(linkId); };
        // Leaving the bootloader: the device restarts into what it was given.
        hooks.leave = [this](ZiprailDeviceState_t next) {
            impl->reboot(next);
            if (next == ZIP_RAIL_UNBOOTED) impl->notifyRebootListeners();
        };
        impl->bootloader = std::make_unique<Bootloader>(
            impl->options.profile.bootloaderJson.empty() ? nlohmann::json::object()
                                                         : nlohmann::json::parse(impl->options.profile.bootloaderJson),
            impl->options.flashFile, std::move(hooks));
    }
    // A crashed firmware restarts the device into the state its profile boots into.
    impl->firmware->setRebootHandler([this] { impl->firmwareCrashed(); });
    impl->firmware->setWatchdogHandler([this](int linkId, bool linkGone) {
        if (!impl->endGateSessionOfSilentHost() && !linkGone) dropLink(linkId);
    });
    ResetRouter::instance();  // before the first link can be reset
    impl->bindAddresses();
    if (listen(impl->listenFd, 16) != 0) throw std::runtime_error("listen failed");
    if (impl->options.broadcast) {
        impl->broadcastFd = bindSocket(SOCK_DGRAM, makeAddress("0.0.0.0", kDiscoveryPort), true);
        if (impl->broadcastFd < 0) throw std::runtime_error("cannot bind the broadcast discovery port");
    }
    const auto profileState = impl->options.profile.state;
    if (profileState == ZIP_RAIL_GATE || profileState == ZIP_RAIL_GATE_SETUP) {
        impl->gate = std::make_unique<GateService>(*this, impl->options.gateFaults);
        if (impl->options.gateHttp)
            impl->gateHttp = std::make_unique<GateHttpServer>(*impl->gate, impl->options.address);
    }
    impl->acceptThread = std::thread([this] { impl->acceptLoop(); });
    impl->discoveryThread = std::thread([this] { impl->discoveryLoop(); });
}

EmulatedDevice::~EmulatedDevice() {
    // A frozen gate's requests are answered, so its server can stop.
    if (impl->gate) impl->gate->setFrozen(false);
    {
        std::lock_guard<std::mutex> lock(impl->gateCrashMutex);
        if (impl->gateCrashThread.joinable()) impl->gateCrashThread.join();
    }
    impl->gateHttp.reset();
    impl->stop = true;
    impl->acceptThread.join();
    impl->discoveryThread.join();
    // Links first: a write on a frozen link waits for an answer that only the link's end stops.
    dropLinks();
    impl->firmware->detachAll();
    impl->bootloader->detachAll();
    {
        // A link's watchdog may have ended the gate session meanwhile, on a thread of its own.
        std::lock_guard<std::mutex> lock(impl->gateCrashMutex);
        if (impl->gateCrashThread.joinable()) impl->gateCrashThread.join();
    }
    {
        std::lock_guard<std::mutex> lock(impl->relaysMutex);
        impl->relays.clear();
    }
    // Wait (bounded) until the device links have wound down, so nothing outlives the device.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->pruneLinks();
        if (impl->links.empty() || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<int> ids;
    for (auto& link : impl->links) {
        ids.push_back(link.first);
        forgetLinkSocket(link.first);
        close(link.second);
    }
    ResetRouter::instance().removeAll(this, ids);
    for (int fd : {impl->listenFd, impl->unicastFd, impl->broadcastFd})
        if (fd >= 0) close(fd);
}

const std::string& EmulatedDevice::address() const {
    return impl->options.address;
}

int EmulatedDevice::waitForLink(int timeoutMs) {
    std::unique_lock<std::mutex> lock(impl->mutex);
    if (!impl->attached.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return !impl->newLinks.empty(); }))
        return -1;
    const int id = impl->newLinks.front();
    impl->newLinks.pop_front();
    return id;
}

int EmulatedDevice::bootloaderRequests() const {
    return impl->bootloaderRequests;
}

int EmulatedDevice::discoveryRequests() const {
    return impl->discoveryRequests;
}

int EmulatedDevice::resets() const {
    return impl->resets;
}

ZiprailDeviceState_t EmulatedDevice::state() const {
    return impl->rebooting() ? ZIP_RAIL_ANY_STATE : static_cast<ZiprailDeviceState_t>(impl->state.load());
}

bool EmulatedDevice::waitUntilBooted(int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (impl->rebooting()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EmulatedDevice::waitForState(ZiprailDeviceState_t wanted, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (state() != wanted) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EmulatedDevice::hasOpenLink() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->pruneLinks();
    return !impl->links.empty();
}

void EmulatedDevice::dropLinks() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    for (auto& link : impl->links) shutdown(link.second, SHUT_RDWR);
}

void EmulatedDevice::dropLink(int linkId) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    for (auto& link : impl->links)
        if (link.first == linkId) shutdown(link.second, SHUT_RDWR);
}

void EmulatedDevice::freeze() {
    if (!impl->options.freezable) throw std::logic_error("freeze() needs a device made with DeviceOptions::freezable");
    if (impl->gate) impl->gate->setFrozen(true);
    std::lock_guard<std::mutex> lock(impl->relaysMutex);
    for (auto& relay : impl->relays) relay->frozen = true;
}

void EmulatedDevice::thaw() {
    if (impl->gate) impl->gate->setFrozen(false);
    std::lock_guard<std::mutex> lock(impl->relaysMutex);
    for (auto& relay : impl->relays) relay->frozen = false;
}

void EmulatedDevice::setSearchListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(impl->searchListenerMutex);
    impl->searchListener = std::move(listener);
}

void EmulatedDevice::goAway(int silentMs, ZiprailDeviceState_t state) {
    impl->reboot(state == ZIP_RAIL_ANY_STATE ? impl->options.profile.state : state, silentMs);
    dropLinks();
}

void EmulatedDevice::setRebootMs(int milliseconds) {
    impl->rebootMs = milliseconds;
}

Firmware& EmulatedDevice::firmware() {
    return *impl->firmware;
}

Bootloader& EmulatedDevice::bootloader() {
    return *impl->bootloader;
}

void EmulatedDevice::setState(ZiprailDeviceState_t state) {
    impl->setState(state);
}

int EmulatedDevice::attachStream(int socketFd) {
    return impl->attach(socketFd);
}

void EmulatedDevice::addRebootListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(impl->rebootListenersMutex);
    impl->rebootListeners.push_back(std::move(listener));
}

GateService* EmulatedDevice::gate() {
    return impl->gate.get();
}

void EmulatedDevice::setGateSessionRunning(bool running) {
    impl->gateSessionRunning = running;
    // Discovery tells other hosts that the gate is taken while a session runs.
    impl->state = running ? ZIP_RAIL_GATE_BOOTED : impl->options.profile.state;
    if (!running) {
        // Links first: a firmware thread waiting on a hung link is let go only by the link's end.
        dropLinks();
        impl->firmware->detachAll();
    }
}

struct StreamSink::Impl {
    int linkId;
    std::string name;
    bool checksum = true;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint32_t> crc{0};
    std::thread thread;

    void run() {
        streamId_t id = INVALID_STREAM_ID;
        while (!stop && id == INVALID_STREAM_ID) id = waitForHostStream(linkId, name, 100);
        uLong sum = crc32(0L, Z_NULL, 0);
        while (!stop) {
            // Moved out of the link, so the host's closing it cannot free the bytes being summed.
            streamPacketDesc_t packet{};
            const ZiprailError_t rc = ZiprailReadMoveDataWithTimeout(id, &packet, 50);
            if (rc == ZIP_RAIL_TIMEOUT) continue;
            if (rc != ZIP_RAIL_SUCCESS) break;
            if (checksum) sum = crc32(sum, packet.data, packet.length);
            const uint32_t length = packet.length;
            ZiprailFreeMovedPacket(packet.data, packet.length);
            crc = static_cast<uint32_t>(sum);
            packets++;
            bytes += length;  // last, so a waiter that sees the bytes also sees the checksum
        }
    }
};

StreamSink::StreamSink(int linkId, std::string name, bool checksum) : impl(std::make_unique<Impl>()) {
    impl->linkId = linkId;
    impl->checksum = checksum;
    impl->name = std::move(name);
    impl->crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    impl->thread = std::thread([this] { impl->run(); });
}

StreamSink::~StreamSink() {
    impl->stop = true;
    impl->thread.join();
}

uint64_t StreamSink::bytes() const {
    return impl->bytes;
}
uint64_t StreamSink::packets() const {
    return impl->packets;
}
uint32_t StreamSink::crc() const {
    return impl->crc;
}

bool StreamSink::waitForBytes(uint64_t bytes, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (impl->bytes < bytes) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tavk::emulator
