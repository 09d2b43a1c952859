#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The one HTTP(S) client of the library's cloud features, over libcurl. It never logs: callers
// decide what of a request may appear in a log, so keys in headers or bodies stay private.
namespace tavk::http {

enum class Method { Get, Post, Put };

using Fields = std::vector<std::pair<std::string, std::string>>;

/// One part of a multipart/form-data body: inline bytes, or a file read when the request is sent.
struct TAVK_INTERNAL_API Part {
    std::string name;
    std::string contents;
    std::optional<std::filesystem::path> file;
    std::string filename;     // empty: none, or the file's own name for a file part
    std::string contentType;  // empty: libcurl's default
};

/// Called during the transfer with the byte counts known so far; returning false aborts it.
using ProgressHook = std::function<bool(std::uint64_t downloadTotal, std::uint64_t downloaded,
                                        std::uint64_t uploadTotal, std::uint64_t uploaded)>;

/// libcurl's verbose output of a transfer, by kind: 0 text, 1 headers received, 2 headers sent.
/// Bodies and TLS data are not passed on.
using DebugHook = std::function<void(int kind, const std::string& text)>;

struct TAVK_INTERNAL_API Request {
    Method method = Method::Get;
    std::string url;
    /// Appended to the URL as a query, percent-encoded, in this order.
    Fields parameters;
    Fields headers;
    /// Raw body of a POST or PUT (bytes or JSON text); ignored when `multipart` is not empty.
    std::string body;
    std::vector<Part> multipart;
    /// Writes the reply body to this file instead of `Response::body`.
    std::optional<std::filesystem::path> outputFile;
    /// Zero leaves libcurl's own limit.
    std::chrono::milliseconds connectTimeout{0};
    /// The whole transfer; zero means no limit.
    std::chrono::milliseconds timeout{0};
    ProgressHook progress;
    /// Set: the transfer is verbose and its output goes here (it may carry headers with keys).
    DebugHook debug;
    /// Aborts the transfer as soon as it reads true.
    const std::atomic<bool>* cancel = nullptr;
    /// PEM file of trusted CAs; empty uses the process default (see setDefaultCaFile), and
    /// without one the system store. libcurl itself ignores SSL_CERT_FILE and CURL_CA_BUNDLE.
    std::filesystem::path caFile;
    bool verifyPeer = true;
    /// A reply body above this size fails the transfer; zero means no limit.
    std::uint64_t maxReplyBytes = 64ull * 1024 * 1024;
};

struct TAVK_INTERNAL_API Response {
    /// HTTP status of the last reply; 0 when none arrived.
    long status = 0;
    /// libcurl's result; any non-zero value means the transfer failed, whatever the status
    /// (a body cut short ends with status 200 and error 18).
    int error = 0;
    std::string errorMessage;
    std::string body;
    /// Reply headers of the final reply, names lower-cased, in arrival order.
    Fields headers;
    bool cancelled = false;

    bool transportFailed() const { return error != 0; }
    bool ok() const { return error == 0 && status >= 200 && status < 300; }
};

/// libcurl's process-wide initialisation, done once; returns its result (0 is success).
TAVK_INTERNAL_API int globalInit();

/// Sends one request and waits for the whole reply. Never throws for network problems.
TAVK_INTERNAL_API Response send(const Request& request);

/// The CA file used by requests that name none; empty restores the system store.
TAVK_INTERNAL_API void setDefaultCaFile(const std::filesystem::path& caFile);
TAVK_INTERNAL_API std::filesystem::path getDefaultCaFile();

/// A GET of `url`.
TAVK_INTERNAL_API Request getRequest(std::string url);

/// A request with a JSON text body and the matching content type.
TAVK_INTERNAL_API Request jsonRequest(Method method, std::string url, std::string jsonText);

}  // namespace tavk::http
