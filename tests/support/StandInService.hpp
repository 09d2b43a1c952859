#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A local stand-in for the cloud services, on 127.0.0.1 and an ephemeral port, plain or TLS.
// Every route is scripted and every request is logged, so tests of HTTP clients never leave
// the machine. Routes not scripted answer 404.
namespace tavk::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    Fields headers;
    /// Waited before the reply starts.
    std::chrono::milliseconds delay{0};
    /// Sends the body in chunks of this size, `trickleInterval` apart (0: all at once).
    std::size_t trickleChunk = 0;
    std::chrono::milliseconds trickleInterval{0};
    /// Announces the whole body but closes the connection after this many bytes.
    std::optional<std::size_t> cutAfter;
    /// Sends the body with chunked transfer encoding, announcing no length.
    bool chunked = false;
    /// Never answers until the service stops or `releaseHangs` is called.
    bool hang = false;
};

/// A plain reply: status, body and content type.
ScriptedReply reply(int status, std::string body, std::string contentType = "application/json");

struct LoggedRequest {
    std::string method;
    std::string path;
    /// Path and query exactly as sent.
    std::string target;
    Fields query;  // decoded, sorted by name
    Fields headers;  // names as sent
    std::string body;
    /// Multipart parts of a POST or PUT in the order sent: name, file name, content.
    std::vector<std::tuple<std::string, std::string, std::string>> parts;

    std::string header(const std::string& name) const;  // case-insensitive, "" when absent
};

/// A CA and a server certificate for 127.0.0.1, made once per test process by `openssl`.
struct TestCertificates {
    std::filesystem::path caFile;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};
const TestCertificates& testCertificates();

class StandInService {
public:
    using Script = std::function<ScriptedReply(const LoggedRequest& request, std::size_t index)>;

    explicit StandInService(bool tls = false);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    /// The same reply to every request of `method` ("GET", "POST", ...) on `path`.
    void route(const std::string& method, const std::string& path, ScriptedReply reply);
    /// A reply chosen per request; `index` counts the requests of this route from 0.
    void route(const std::string& method, const std::string& path, Script script);

    std::string baseUrl() const;  // "http(s)://127.0.0.1:<port>"
    std::string url(const std::string& path) const;
    int port() const;

    std::vector<LoggedRequest> requests() const;
    std::size_t requestCount(const std::string& path) const;
    /// Waits until `count` requests of `path` arrived; false on time-out.
    bool waitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
    /// Lets hanging replies end (with their status and body).
    void releaseHangs();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::test
