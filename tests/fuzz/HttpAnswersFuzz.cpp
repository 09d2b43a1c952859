// Answers of the HTTP services the library talks to, played by a scripted responder on
// loopback: the model hub (download links, model details, the files), the events service
// (limits, file batches, uploads, event batches) and a device's gate (versions, sessions,
// state, crash-dump files).
//
// Every HTTP request of the library's curl client goes to the responder through the proxy
// variables set here, whatever host an answer names, so no input reaches past loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Event.pb.h"
#include "FuzzHarness.hpp"
#include "cloud/events/EventsManagerImpl.hpp"
#include "device/gate/GateImpl.hpp"
#include "modelzoo/ZooManager.hpp"
#include "tavk/device/DeviceGate.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/modelzoo/Zoo.hpp"
#include "tavk/utility/FileGroup.hpp"

namespace {

using fuzz::Bytes;
namespace fs = std::filesystem;

// ---- the scripted responder ----

// One reply from a fuzz record: [status][framing][body...].
//   status:  index into the table below
//   framing: bit 0 no Content-Length (the body ends with the connection), bit 1 chunked,
//            bit 2 a Content-Length one byte longer than the body (a reply cut short),
//            bit 3 an X-Filename header, bit 4 the body is the whole raw reply
std::string httpReplyOf(const Bytes& record) {
    static const int statuses[] = {200, 200, 200, 201, 404, 500, 401, 302};
    if (record.size() < 2) return "";  // closes without a reply
    const int status = statuses[record[0] % 8];
    const std::uint8_t framing = record[1];
    const std::string body(record.begin() + 2, record.end());
    if (framing & 0x10) return body;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nConnection: close\r\n";
    out += "Content-Type: application/octet-stream\r\n";
    if (framing & 0x08) out += "X-Filename: core_dump.tar.gz\r\n";
    if (framing & 0x02) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        if (!body.empty()) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            out += size + body + "\r\n";
        }
        return out + "0\r\n\r\n";
    }
    if (!(framing & 0x01)) out += "Content-Length: " + std::to_string(body.size() + ((framing & 0x04) ? 1 : 0)) + "\r\n";
    return out + "\r\n" + body;
}

Bytes replyRecord(std::uint8_t status, std::uint8_t framing, const std::string& body) {
    return fuzz::withPrefix({status, framing}, body);
}

// The path of a request target, also of an absolute one (as sent to a proxy), without query.
std::string pathOf(const std::string& target) {
    std::string path = target;
    const auto scheme = path.find("://");
    if (scheme != std::string::npos) {
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    return path.substr(0, path.find('?'));
}

// Accepts connections on its loopback address one at a time; each reads one request and gets
// the next reply of the queue its route names (an empty reply once the queue is used up).
class ScriptedResponder {
public:
    using Route = std::function<std::size_t(const std::string& method, const std::string& path)>;

    ScriptedResponder(const std::string& address, std::uint16_t port) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) throw std::runtime_error("socket failed");
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(listener, 64) != 0) {
            ::close(listener);
            throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
        }
        socklen_t length = sizeof local;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
        boundPort = ntohs(local.sin_port);
        if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        worker = std::thread([this] { serve(); });
    }
    ~ScriptedResponder() {
        stopping = true;
        const char byte = 0;
        (void)!::write(wake[1], &byte, 1);
        worker.join();
        ::close(listener);
        ::close(wake[0]);
        ::close(wake[1]);
    }
    std::uint16_t port() const { return boundPort; }

    /// `check` sees every request's method and raw target first (a harness traps there on a
    /// request the library must never send).
    void script(std::vector<std::deque<std::string>> replies, Route route,
                std::function<void(const std::string&, const std::string&)> check = {}) {
        std::lock_guard lock(mutex);
        queues = std::move(replies);
        router = std::move(route);
        checker = std::move(check);
    }
    std::size_t requests() const { return served.load(); }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (stopping) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            exchange(fd);
            ::close(fd);
        }
    }

    // Waits up to 5 s for bytes; false when none came or the peer closed. libFuzzer's timer
    // signal interrupts the calls; they are retried within the same deadline.
    static bool fill(int fd, std::string& buffer) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char chunk[16384];
            const auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    static void sendAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    static std::string lowered(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    void exchange(int fd) {
        std::string buffer;
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!fill(fd, buffer)) return;
        const auto headEnd = buffer.find("\r\n\r\n") + 4;
        const std::string head = lowered(buffer.substr(0, headEnd));
        const std::string requestLine = buffer.substr(0, buffer.find("\r\n"));
        const auto firstSpace = requestLine.find(' ');
        const auto secondSpace = requestLine.find(' ', firstSpace + 1);
        const std::string method = requestLine.substr(0, firstSpace);
        const std::string target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        if (head.find("expect: 100-continue") != std::string::npos) sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        // The whole body is read before replying, so closing never resets the connection.
        std::string body = buffer.substr(headEnd);
        if (const auto at = head.find("content-length:"); at != std::string::npos) {
            const auto expected = std::strtoull(head.c_str() + at + 15, nullptr, 10);
            while (body.size() < expected)
                if (!fill(fd, body)) return;
        } else if (head.find("transfer-encoding: chunked") != std::string::npos) {
            while (body.find("\r\n0\r\n\r\n") == std::string::npos && body.rfind("0\r\n\r\n", 0) != 0)
                if (!fill(fd, body)) return;
        }
        std::string reply;
        {
            std::lock_guard lock(mutex);
            if (checker) checker(method, target);
            if (router) {
                const auto index = router(method, pathOf(target));
                if (index < queues.size() && !queues[index].empty()) {
                    reply = std::move(queues[index].front());
                    queues[index].pop_front();
                }
            }
        }
        ++served;
        sendAll(fd, reply);
        ::shutdown(fd, SHUT_WR);
        // Whatever the client still sends is read until it closes, briefly.
        std::string rest;
        while (rest.size() < (1u << 20) && fill(fd, rest)) {
        }
    }

    int listener = -1;
    int wake[2] = {-1, -1};
    std::uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> served{0};
    std::mutex mutex;
    std::vector<std::deque<std::string>> queues;
    Route router;
    std::function<void(const std::string&, const std::string&)> checker;
    std::thread worker;
};

// The process's responder on 127.0.0.1, and curl's requests sent to it whatever their host.
ScriptedResponder& curlResponder() {
    static ScriptedResponder* responder = [] {
        auto* r = new ScriptedResponder("127.0.0.1", 0);
        const std::string proxy = "http://127.0.0.1:" + std::to_string(r->port());
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::setenv(name, proxy.c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        ::setenv("TARVIK_TELEMETRY", "0", 1);
        return r;
    }();
    return *responder;
}

// Queues of replies from records whose first byte names the queue; the rest is the reply.
std::vector<std::deque<std::string>> repliesByQueue(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::deque<std::string>> queues(count);
    fuzz::Records records{data, size};
    Bytes record;
    std::uint32_t repeat = 0;
    while (records.next(record, repeat)) {
        if (record.empty()) continue;
        const std::string reply = httpReplyOf(Bytes(record.begin() + 1, record.end()));
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(repeat, 16); ++i) queues[record[0] % count].push_back(reply);
    }
    return queues;
}

Bytes queuedRecord(std::uint8_t queue, const Bytes& reply) {
    return fuzz::withPrefix({queue}, reply);
}

// ---- the model hub ----

enum HubQueue : std::size_t { HUB_HEALTH, HUB_LINKS, HUB_DETAILS, HUB_FILES, HUB_QUEUES };

std::size_t hubRoute(const std::string&, const std::string& path) {
    if (path == "/hub/health") return HUB_HEALTH;
    if (path == "/hub/models/download") return HUB_LINKS;
    if (path.rfind("/hub/models/", 0) == 0) return HUB_DETAILS;
    return HUB_FILES;
}

// First byte, bit 0: use a cached copy when it is current (a first download, then a second
// request); then records of replies for the queues above.
void runHubAnswer(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    auto& responder = curlResponder();
    responder.script(repliesByQueue(data + 1, size - 1, HUB_QUEUES), hubRoute);
    const std::string base = "http://127.0.0.1:" + std::to_string(responder.port());
    tavk::modelzoo::setDownloadEndpoint(base + "/hub/models/download");
    tavk::modelzoo::setHealthEndpoint(base + "/hub/health");
    fuzz::clearScratchDirectory();
    const fs::path cache = fuzz::scratchDirectory() / "zoo";
    tavk::NNModelDescription description;
    description.model = "vyre/yolo:coco-416";
    description.platform = "QRNC4";
    const int attempts = (data[0] & 1) ? 2 : 1;
    for (int i = 0; i < attempts; ++i) {
        try {
            const std::string path = tavk::getModelFromZoo(description, true, cache, "fuzz-key");
            // The model file stays inside the model's cache folder.
            if (fs::path(path).lexically_relative(cache).string().rfind("..", 0) == 0) __builtin_trap();
        } catch (const std::exception& e) {
            fuzz::refused("hub model", e);
        }
    }
    // The details answer, as read for the loaded-model event.
    try {
        tavk::ZooManager manager(description, cache, "fuzz-key");
        (void)manager.getModelLoadedTelemetryProperties(nlohmann::json{{"model_id", "m-1"}});
    } catch (const std::exception& e) {
        fuzz::refused("hub details", e);
    }
}

std::vector<Bytes> hubAnswerSeeds() {
    const std::string links =
        R"({"hash":"a1b2","model_id":"m-1","model_version_id":"v-2","model_instance_id":"i-3",)"
        R"("download_links":["http://127.0.0.1:9/files/model.blob?token=x","http://127.0.0.1:9/files/config.json"]})";
    const std::string details = R"({"is_official":true,"slug":"yolo","team_slug":"vyre"})";
    Bytes complete{0};
    fuzz::appendRecord(complete, queuedRecord(HUB_HEALTH, replyRecord(0, 0, R"({"status":"ok"})")));
    fuzz::appendRecord(complete, queuedRecord(HUB_LINKS, replyRecord(0, 0, links)));
    fuzz::appendRecord(complete, queuedRecord(HUB_FILES, replyRecord(0, 0, "BLOB-BYTES")));
    fuzz::appendRecord(complete, queuedRecord(HUB_FILES, replyRecord(0, 2, R"({"k":1})")));
    fuzz::appendRecord(complete, queuedRecord(HUB_DETAILS, replyRecord(0, 0, details)));
    // Cached, then asked again: the second answer names the same hash.
    Bytes again{1};
    fuzz::appendRecord(again, queuedRecord(HUB_HEALTH, replyRecord(0, 0, "{}")), 2);
    fuzz::appendRecord(again, queuedRecord(HUB_LINKS, replyRecord(0, 0, links)), 2);
    fuzz::appendRecord(again, queuedRecord(HUB_FILES, replyRecord(0, 0, "BLOB")));
    fuzz::appendRecord(again, queuedRecord(HUB_FILES, replyRecord(0, 0, "{}")));
    // A file cut short, a refused query, names that would leave the folder.
    Bytes failing{0};
    fuzz::appendRecord(failing, queuedRecord(HUB_HEALTH, replyRecord(0, 0, "{}")));
    fuzz::appendRecord(failing, queuedRecord(HUB_LINKS, replyRecord(0, 0, R"({"hash":"h","download_links":["http://127.0.0.1:9/files/m.blob"]})")));
    fuzz::appendRecord(failing, queuedRecord(HUB_FILES, replyRecord(0, 4, "short")));
    Bytes refused{0};
    fuzz::appendRecord(refused, queuedRecord(HUB_HEALTH, replyRecord(0, 0, "{}")));
    fuzz::appendRecord(refused, queuedRecord(HUB_LINKS, replyRecord(5, 0, R"({"detail":"no such model"})")));
    Bytes escaping{0};
    fuzz::appendRecord(escaping, queuedRecord(HUB_HEALTH, replyRecord(0, 0, "{}")));
    fuzz::appendRecord(escaping, queuedRecord(HUB_LINKS, replyRecord(0, 0, R"({"hash":"h","download_links":["http://127.0.0.1:9/files/..","http://127.0.0.1:9/a%2F..%2Fb"]})")));
    return {complete, again, failing, refused, escaping};
}

TARVIK_FUZZ_HARNESS(hub_answer, runHubAnswer, hubAnswerSeeds)

// ---- the events service ----

enum EventsQueue : std::size_t { EVENTS_LIMITS, EVENTS_PREPARE, EVENTS_UPLOAD, EVENTS_BATCH, EVENTS_QUEUES };

std::size_t eventsRoute(const std::string&, const std::string& path) {
    if (path == "/v2/api-usage") return EVENTS_LIMITS;
    if (path == "/v2/files/prepare-batch") return EVENTS_PREPARE;
    if (path == "/v2/events") return EVENTS_BATCH;
    return EVENTS_UPLOAD;
}

std::shared_ptr<tavk::utility::EventsManager::SnapData> fuzzSnap(tavk::utility::EventsManager::Impl& impl, int files) {
    using namespace tavk::utility;
    auto snap = std::make_shared<EventsManager::SnapData>();
    snap->eventData = std::make_shared<EventsManager::EventData>();
    snap->eventData->event = impl.makeEvent("vyre-snap", {"fuzz"}, {{"k", "v"}}, true);
    snap->eventData->localId = events::nextLocalId(snap->eventData->event->created_at());
    const SnapCallback check = [](SendSnapCallbackResult result) {
        if (result.status == SnapUploadStatus::UPLOADED && !result.hubId) __builtin_trap();
    };
    snap->eventData->successCallback = check;
    snap->eventData->failureCallback = check;
    snap->fileGroup = std::make_shared<FileGroup>();
    for (int i = 0; i < files; ++i)
        snap->fileGroup->fileData.push_back(
            std::make_shared<FileData>(std::string("bytes of file ") + std::to_string(i), "file" + std::to_string(i), "text/plain"));
    return snap;
}

// First byte: bit 0 the cache is used (what cannot be sent is written to it and read back),
// bits 1-2 the number of files of the snap; then records of replies for the queues above.
void runEventsAnswer(const std::uint8_t* data, std::size_t size) {
    using namespace tavk::utility;
    if (size < 1) return;
    auto& responder = curlResponder();
    responder.script(repliesByQueue(data + 1, size - 1, EVENTS_QUEUES), eventsRoute);
    fuzz::clearScratchDirectory();
    EventsManager::Impl impl;
    impl.apiKey = "fuzz-key";
    impl.baseUrl = "http://127.0.0.1:" + std::to_string(responder.port());
    impl.retryBaseDelay = std::chrono::milliseconds(0);
    impl.maxUploadAttempts = 2;
    impl.cacheDir = fuzz::scratchDirectory() / "events";
    impl.cacheIfCannotSend = (data[0] & 1) != 0;
    fs::create_directories(impl.cacheDir);
    try {
        impl.limitsFetched = impl.fetchConfigurationLimits(false);
        impl.connected = impl.limitsFetched.load();
        auto snap = fuzzSnap(impl, 1 + ((data[0] >> 1) & 3));
        impl.uploadFileBatch({snap});
        auto event = std::make_shared<EventsManager::EventData>();
        event->event = impl.makeEvent("vyre-event", {}, {}, false);
        event->localId = events::nextLocalId(event->event->created_at());
        {
            std::lock_guard lock(impl.eventsMutex);
            impl.eventsQueue.push_back(event);
        }
        impl.uploadEventBatch();
        // The next cycle restores what was cached and sends it again.
        impl.uploadCachedSnaps();
        events::SnapBatch restored;
        {
            std::lock_guard lock(impl.snapsMutex);
            restored.swap(impl.snapsQueue);
        }
        if (!restored.empty()) impl.uploadFileBatch(restored);
        impl.uploadEventBatch();
    } catch (const std::exception& e) {
        fuzz::refused("events exchange", e);
    }
}

std::string protoText(const google::protobuf::MessageLite& message) {
    std::string text;
    message.SerializeToString(&text);
    return text;
}

std::vector<Bytes> eventsAnswerSeeds() {
    namespace pe = tavk::proto::event;
    pe::ApiUsage usage;
    usage.mutable_files()->set_max_file_size_bytes(1 << 20);
    usage.mutable_files()->set_remaining_storage_bytes(1ull << 30);
    usage.mutable_files()->set_groups_per_allocation(4);
    usage.mutable_files()->set_files_per_group_in_allocation(8);
    usage.mutable_events()->set_events_per_request(10);
    pe::BatchFileUploadResult prepared;
    auto* group = prepared.add_groups();
    for (int i = 0; i < 2; ++i) {
        auto* file = group->add_files();
        file->mutable_accepted()->set_id("file-" + std::to_string(i));
        file->mutable_accepted()->set_upload_url("http://127.0.0.1:9/upload/" + std::to_string(i));
    }
    pe::BatchFileUploadResult rejected;
    rejected.add_groups()->mutable_rejected()->set_reason(static_cast<pe::RejectedFileGroupReason>(1));
    pe::BatchUploadEventsResult events;
    events.add_events()->mutable_accepted()->set_id("event-1");
    events.add_events()->mutable_rejected();
    events.add_events()->mutable_accepted()->set_id("event-extra");
    Bytes uploaded{2};  // two files
    fuzz::appendRecord(uploaded, queuedRecord(EVENTS_LIMITS, replyRecord(0, 0, protoText(usage))));
    fuzz::appendRecord(uploaded, queuedRecord(EVENTS_PREPARE, replyRecord(3, 0, protoText(prepared))));
    fuzz::appendRecord(uploaded, queuedRecord(EVENTS_UPLOAD, replyRecord(0, 0, "")), 2);
    fuzz::appendRecord(uploaded, queuedRecord(EVENTS_BATCH, replyRecord(0, 0, protoText(events))), 2);
    Bytes cached{1};  // one file, the service failing: everything goes to the cache and back
    fuzz::appendRecord(cached, queuedRecord(EVENTS_LIMITS, replyRecord(0, 0, protoText(usage))));
    fuzz::appendRecord(cached, queuedRecord(EVENTS_PREPARE, replyRecord(5, 0, "")), 2);
    fuzz::appendRecord(cached, queuedRecord(EVENTS_BATCH, replyRecord(5, 0, "")));
    fuzz::appendRecord(cached, queuedRecord(EVENTS_PREPARE, replyRecord(0, 0, protoText(prepared))));
    Bytes refused{0};
    fuzz::appendRecord(refused, queuedRecord(EVENTS_LIMITS, replyRecord(0, 0, protoText(usage))));
    fuzz::appendRecord(refused, queuedRecord(EVENTS_PREPARE, replyRecord(0, 0, protoText(rejected))));
    fuzz::appendRecord(refused, queuedRecord(EVENTS_BATCH, replyRecord(0, 0, "\xff\xff")));
    return {uploaded, cached, refused};
}

TARVIK_FUZZ_HARNESS(events_answer, runEventsAnswer, eventsAnswerSeeds)

// ---- the gate ----

// The gate of an emulated device listens on port 11492 of the device's own address: one of
// 127.x.y.z chosen from the process id, so harnesses running side by side do not meet.
ScriptedResponder& gateResponder(std::string& address) {
    static std::string bound;
    static ScriptedResponder* responder = [] {
        const unsigned pid = static_cast<unsigned>(::getpid());
        for (unsigned attempt = 0; attempt < 64; ++attempt) {
            const unsigned n = pid + attempt * 7919;
            const std::string candidate =
                "127." + std::to_string(100 + n % 100) + "." + std::to_string((n / 100) % 250) + "." + std::to_string(2 + (n / 25000) % 250);
            try {
                auto* r = new ScriptedResponder(candidate, tavk::gate::kHttpPort);
                bound = candidate;
                return r;
            } catch (const std::exception& e) {
                fuzz::refused("gate address", e);
            }
        }
        throw std::runtime_error("no loopback address free for the gate");
    }();
    address = bound;
    return *responder;
}

// Records of replies, taken in the order of the client's requests.
void runGateAnswer(const std::uint8_t* data, std::size_t size) {
    static const bool timeouts = [] {
        tavk::gate::setHttpTimeouts({std::chrono::milliseconds(5000), std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
        return true;
    }();
    (void)timeouts;
    std::string address;
    auto& responder = gateResponder(address);
    responder.script(
        repliesByQueue(data, size, 1), [](const std::string&, const std::string&) { return std::size_t{0}; },
        [](const std::string&, const std::string& target) {
            // Session ids from answers go into paths: they must never leave the API's folder.
            if (target.rfind("/api/v1/", 0) != 0 || target.find("..") != std::string::npos) __builtin_trap();
            for (const unsigned char c : target)
                if (!std::isalnum(c) && c != '/' && c != '_' && c != '-') __builtin_trap();
        });
    tavk::DeviceInfo info;
    info.name = address;
    info.deviceId = "19443010A1B2C3D4E5";
    info.state = ZIP_RAIL_GATE;
    info.platform = ZIP_RAIL_QRNC4;
    info.protocol = ZIP_RAIL_TCP_IP;
    tavk::DeviceGate gate(info);
    (void)gate.isOkay();
    (void)gate.getVersion();
    (void)gate.getAllVersion();
    if (gate.createSession(true)) {
        (void)gate.startSession();
        (void)gate.getState();
        if (const auto dump = gate.getCrashDump()) {
            if (dump->data.size() > tavk::gate::kMaxFileReply) __builtin_trap();
        }
        (void)gate.stopSession();
        (void)gate.destroySession();
        (void)gate.deleteSession();
    }
    (void)gate.getLastError();
}

std::vector<Bytes> gateAnswerSeeds() {
    const auto reply = [](Bytes& seed, std::uint8_t status, std::uint8_t framing, const std::string& body) {
        fuzz::appendRecord(seed, queuedRecord(0, replyRecord(status, framing, body)));
    };
    Bytes session;
    reply(session, 0, 0, R"({"status":true})");
    reply(session, 0, 0, R"({"version_gate":"0.0.14","version_os":"1.2"})");
    reply(session, 0, 0, R"({"version_gate":"0.0.14","version_os":"1.2"})");
    reply(session, 0, 0, R"({"id":"session_1","fwp_exists":true})");
    reply(session, 0, 0, "");
    reply(session, 0, 0, R"({"state":"RUNNING"})");
    reply(session, 0, 0, R"({"version_gate":"0.0.15"})");
    reply(session, 0, 8, "CORE-DUMP-BYTES");
    reply(session, 0, 0, R"({"state":"CRASHED"})");
    reply(session, 0, 0, R"({"state":"CRASHED"})");
    reply(session, 0, 0, "");
    Bytes upload;
    reply(upload, 0, 1, R"({"status":false})");
    reply(upload, 0, 2, R"({"version_gate":"not-a-version"})");
    reply(upload, 5, 0, "gate failure\r\n");
    reply(upload, 0, 0, R"({"id":"s-2","fwp_exists":false})");
    reply(upload, 0, 0, "");
    reply(upload, 0, 4, "");
    Bytes refused;
    reply(refused, 0, 0, "[]");
    reply(refused, 0, 0, R"({"version_gate":5})");
    reply(refused, 0, 0, "{");
    reply(refused, 0, 0, R"({"id":"../../etc","fwp_exists":true})");
    return {session, upload, refused};
}

TARVIK_FUZZ_HARNESS(gate_answer, runGateAnswer, gateAnswerSeeds)

}  // namespace
