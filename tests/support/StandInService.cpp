#include "support/StandInService.hpp"

#include <httplib.h>
#include <strings.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavk::test {
namespace {

// Goes through the shell, which the quoting and redirections of the callers rely on; any non-zero
// status throws.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("Command failed: " + command);
}

// Makes a throwaway CA, then a server key and request, then signs that request with the CA, so
// each command needs the files of those before it.
TestCertificates makeCertificates() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tarvik_test_ca_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path dir = pattern;
    const auto q = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
    // -nodes leaves the keys without a passphrase, so the server can load them unattended.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run("openssl req -x509" + ec + "-keyout " + q("ca.key") + " -out " + q("ca.pem") +
        " -days 2 -subj /CN=tarvik-test-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign 2>/dev/null");
    run("openssl req" + ec + "-keyout " + q("server.key") + " -out " + q("server.csr") + " -subj /CN=127.0.0.1 2>/dev/null");
    // Clients that verify the host match an IP address against subjectAltName, so the address here
    // has to be the one baseUrl() uses.
    run("printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > " + q("ext.cnf"));
    run("openssl x509 -req -in " + q("server.csr") + " -CA " + q("ca.pem") + " -CAkey " + q("ca.key") +
        " -CAcreateserial -out " + q("server.pem") + " -days 2 -extfile " + q("ext.cnf") + " 2>/dev/null");
    return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

}  // namespace

// The certificates are made on the first call and shared by every TLS service of the process.
const TestCertificates& testCertificates() {
    static const TestCertificates certificates = [] {
        auto made = makeCertificates();
        // Removed when the test process ends.
        static const std::filesystem::path dir = made.caFile.parent_path();
        // The handler cannot capture, hence the static path. That path is constructed before the
        // handler is registered, so it is destroyed only after the handler has run.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        return made;
    }();
    return certificates;
}

ScriptedReply reply(int status, std::string body, std::string contentType) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

// Compares names without regard to case and returns the first match; a missing header and an empty
// one both give "".
std::string LoggedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return "";
}

struct StandInService::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    bool tls = false;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, Script> routes;
    // Requests seen per route. Replacing a script does not reset its count: after three requests,
    // the new script starts at index 3.
    std::map<std::pair<std::string, std::string>, std::size_t> counters;
    std::vector<LoggedRequest> log;
    // Never reset: once set, later replies marked to hang go straight through.
    bool released = false;
    bool stopping = false;

    // A body read through a content reader: multipart parts keep the order they were sent in.
    void handleReading(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        // Stays empty for multipart requests, whose content is logged in the parts alone.
        std::string body;
        std::vector<httplib::MultipartFormData> parts;
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& part) {
                    parts.push_back(part);
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    // Content may arrive in several pieces, each belonging to the part announced
                    // last.
                    parts.back().content.append(data, length);
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t length) {
                body.append(data, length);
                return true;
            });
        }
        handle(req, res, &body, &parts);
    }

    void handle(const httplib::Request& req, httplib::Response& res, const std::string* readBody = nullptr,
                const std::vector<httplib::MultipartFormData>* readParts = nullptr) {
        LoggedRequest logged;
        logged.method = req.method;
        logged.path = req.path;
        logged.target = req.target;
        // The library keeps parameters sorted by name, so the order they were sent in survives
        // only in the target.
        for (const auto& [k, v] : req.params) logged.query.emplace_back(k, v);
        for (const auto& [k, v] : req.headers) logged.headers.emplace_back(k, v);
        logged.body = readBody != nullptr ? *readBody : req.body;
        if (readParts != nullptr) {
            for (const auto& part : *readParts) logged.parts.emplace_back(part.name, part.filename, part.content);
        } else {
            for (const auto& [name, file] : req.files) logged.parts.emplace_back(name, file.filename, file.content);
        }

        Script script;
        std::size_t index = 0;
        {
            // Copying the script and taking its index under one lock gives concurrent requests
            // distinct indices, and lets the script itself call methods that lock.
            std::lock_guard lock(mutex);
            auto key = std::make_pair(req.method, req.path);
            auto it = routes.find(key);
            if (it != routes.end()) {
                script = it->second;
                index = counters[key]++;
            }
        }
        // This local hides the free function of the same name, hence test::reply below. Unrouted
        // requests get a 404 and are still logged.
        ScriptedReply reply;
        if (script)
            reply = script(logged, index);
        else
            reply = test::reply(404, "{\"error\":\"not scripted\"}");
        {
            std::lock_guard lock(mutex);
            log.push_back(logged);
        }
        changed.notify_all();

        {
            std::unique_lock lock(mutex);
            // Only stopping ends a delay early; releaseHangs() does not.
            if (reply.delay.count() > 0) changed.wait_for(lock, reply.delay, [this] { return stopping; });
            if (reply.hang) changed.wait(lock, [this] { return stopping || released; });
            if (stopping) return;
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (!reply.cutAfter && reply.trickleChunk == 0 && !reply.chunked) {
            res.set_content(reply.body, reply.contentType);
            return;
        }
        // The provider runs after this handler has returned, so the body moves to shared
        // ownership.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        // A sized reply still announces the full length. With 100 bytes, a cut at 30 and chunks of
        // 20, it sends 20, then 10, then fails at offset 30.
        const std::size_t limit = reply.cutAfter ? std::min(*reply.cutAfter, body->size()) : body->size();
        const std::size_t chunk = reply.trickleChunk == 0 ? body->size() : reply.trickleChunk;
        const auto interval = reply.trickleInterval;
        const bool chunked = reply.chunked;
        auto provide = [this, body, limit, chunk, interval, chunked](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= limit) {
                // Reached by an empty chunked body, which has no last piece to end it.
                if (chunked && limit == body->size()) {
                    sink.done();
                    return true;
                }
                return false;  // closes the connection early
            }
            // No pause comes before the first piece, and a stop during a pause abandons the reply.
            if (offset > 0 && interval.count() > 0) {
                std::unique_lock lock(mutex);
                if (changed.wait_for(lock, interval, [this] { return stopping; })) return false;
            }
            const std::size_t n = std::min(chunk, limit - offset);
            if (!sink.write(body->data() + offset, n)) return false;
            // The last chunk of a chunked reply is announced; a sized reply ends by its length.
            if (chunked && offset + n == body->size() && offset + n == limit) sink.done();
            return true;
        };
        if (reply.chunked) {
            res.set_chunked_content_provider(reply.contentType, [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
            return;
        }
        res.set_content_provider(body->size(), reply.contentType,
                                 [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
};

StandInService::StandInService(bool tls) : impl(std::make_unique<Impl>()) {
    impl->tls = tls;
    if (tls) {
        const auto& certs = testCertificates();
        impl->server = std::make_unique<httplib::SSLServer>(certs.certFile.c_str(), certs.keyFile.c_str());
    } else {
        impl->server = std::make_unique<httplib::Server>();
    }
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    // The library's patterns match everything; the choice by method and path is made in handle().
    impl->server->Get(".*", handler);
    auto reading = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        impl->handleReading(req, res, reader);
    };
    impl->server->Post(".*", reading);
    impl->server->Put(".*", reading);
    impl->server->Delete(".*", handler);
    // Binding here, before the thread starts, makes the port known when the constructor returns.
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) throw std::runtime_error("Stand-in service could not bind 127.0.0.1");
    impl->thread = std::thread([this] { impl->server->listen_after_bind(); });
    // The socket is bound and listening already: requests queue until the thread accepts them.
}

StandInService::~StandInService() {
    stop();
}

// Can be called again, as the destructor does: once the thread is joined, it returns at once.
void StandInService::stop() {
    if (!impl->thread.joinable()) return;
    {
        // Set under the lock so that no handler misses it between testing its condition and going
        // to sleep. Handlers left hanging would block the join below.
        std::lock_guard lock(impl->mutex);
        impl->stopping = true;
    }
    impl->changed.notify_all();
    // A stop before the accept loop runs would be lost: wait for it first.
    for (int i = 0; i < 400 && !impl->server->is_running() && impl->thread.joinable(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    impl->server->stop();
    if (impl->thread.joinable()) impl->thread.join();
}

// The fixed reply is copied for each request, so it can be served repeatedly.
void StandInService::route(const std::string& method, const std::string& path, ScriptedReply reply) {
    route(method, path, [reply](const LoggedRequest&, std::size_t) { return reply; });
}

// Replaces an earlier script for the same pair; a request already under way keeps the copy it
// took.
void StandInService::route(const std::string& method, const std::string& path, Script script) {
    std::lock_guard lock(impl->mutex);
    impl->routes[{method, path}] = std::move(script);
}

std::string StandInService::baseUrl() const {
    return std::string(impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl->port);
}

std::string StandInService::url(const std::string& path) const {
    return baseUrl() + path;
}

int StandInService::port() const {
    return impl->port;
}

std::vector<LoggedRequest> StandInService::requests() const {
    std::lock_guard lock(impl->mutex);
    return impl->log;
}

// Counts every method on the path, answered or not, including requests still held by a delay or
// hang.
std::size_t StandInService::requestCount(const std::string& path) const {
    std::lock_guard lock(impl->mutex);
    std::size_t n = 0;
    for (const auto& r : impl->log) n += r.path == path ? 1 : 0;
    return n;
}

// `count` is the total since the start, not the number of new requests; false means the time ran
// out.
bool StandInService::waitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl->mutex);
    return impl->changed.wait_for(lock, timeout, [&] {
        // Counted here rather than through requestCount(), which would lock the mutex already
        // held.
        std::size_t n = 0;
        for (const auto& r : impl->log) n += r.path == path ? 1 : 0;
        return n >= count;
    });
}

void StandInService::releaseHangs() {
    {
        std::lock_guard lock(impl->mutex);
        impl->released = true;
    }
    impl->changed.notify_all();
}

}  // namespace tavk::test
