/*
 * Performs blocking HTTP requests with libcurl, one fresh handle per call. send() turns a Request
 * into handle options, and during curl_easy_perform the callbacks fill the Response or the output
 * file through a Transfer on send()'s stack. Callbacks can't return a message, so they stop a
 * transfer by their return value and leave the reason in flags, which are read afterwards to
 * choose the final error. The only state shared between calls is the default CA path, guarded by a
 * mutex, and the one-time libcurl initialization.
 */
#include "cloud/http/HttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tavk::http {
namespace {

std::mutex defaultCaMutex;
std::filesystem::path defaultCaFile;

// State of one send() call, passed to the callbacks as their user pointer. The pointers are
// borrowed: the request belongs to the caller, and send() owns the response and closes the file.
struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    std::FILE* file = nullptr;
    std::uint64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    bool inFinalHeaders = false;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer. The limit is tested
// before storing: with a maximum of 100 and 90 bytes received, a chunk of 20 makes 110 and none of
// it is kept, whereas exactly 100 passes. A maximum of 0 means no limit.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    t.received += bytes;
    if (t.request->maxReplyBytes != 0 && t.received > t.request->maxReplyBytes) {
        t.tooLarge = true;
        return 0;
    }
    if (t.file != nullptr) {
        if (std::fwrite(data, 1, bytes, t.file) != bytes) {
            t.writeFailed = true;
            return 0;
        }
    } else {
        t.response->body.append(data, bytes);
    }
    return bytes;
}

// Splits a line such as "Content-Type: text/html" into ("content-type", "text/html"). Names are
// lowercased because HTTP header names are case-insensitive; repeated headers stay separate
// entries in order of arrival.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // This untrimmed count must be returned also for ignored lines, such as the blank one that
    // ends the headers, or libcurl would treat it as an error.
    const std::size_t bytes = size * count;
    std::string line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (redirect, 100-continue): only the last reply's headers count.
        t.response->headers.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return bytes;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    t.response->headers.emplace_back(std::move(name), line.substr(start));
    return bytes;
}

// A nonzero return aborts the transfer. libcurl also calls this while no data moves, so `cancel`
// is noticed on a stalled connection too. The totals are 0 as long as they are unknown.
int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request->cancel != nullptr && t.request->cancel->load()) {
        t.response->cancelled = true;
        return 1;
    }
    if (t.request->progress && !t.request->progress(static_cast<std::uint64_t>(dlTotal), static_cast<std::uint64_t>(dlNow),
                                                    static_cast<std::uint64_t>(ulTotal), static_cast<std::uint64_t>(ulNow))) {
        t.response->cancelled = true;
        return 1;
    }
    return 0;
}

// Passes on messages and headers only, not body or TLS data. `data` is not null-terminated, hence
// the explicit size. `debug` needs no check, as send() installs this callback only when it is set.
int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT)
        t.request->debug(static_cast<int>(type), std::string(data, size));
    return 0;
}

std::string withQuery(CURL* curl, const Request& request) {
    if (request.parameters.empty()) return request.url;
    std::string url = request.url;
    // A URL that already has a query is extended: "/x?a=1" with b = "c d" becomes
    // "/x?a=1&b=c%20d". Without a query the first separator is '?', and later ones are '&'.
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [key, value] : request.parameters) {
        char* k = curl_easy_escape(curl, key.c_str(), static_cast<int>(key.size()));
        char* v = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
        url += separator;
        url += k ? k : "";
        url += '=';
        url += v ? v : "";
        curl_free(k);
        curl_free(v);
        separator = '&';
    }
    return url;
}

// These deleters let send() return early at any step without leaking the handle, the header list
// or the form.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

Response failure(int code, std::string message) {
    Response r;
    r.error = code;
    r.errorMessage = std::move(message);
    return r;
}

}  // namespace

int globalInit() {
    // A function-local static is initialized once even when threads race here, so libcurl is set
    // up a single time and later calls get the same result, including a failure.
    static const int result = static_cast<int>(curl_global_init(CURL_GLOBAL_ALL));
    return result;
}

void setDefaultCaFile(const std::filesystem::path& caFile) {
    std::lock_guard lock(defaultCaMutex);
    defaultCaFile = caFile;
}

// Returns a copy, so the caller can use the path after the lock is released while another thread
// sets a new one.
std::filesystem::path getDefaultCaFile() {
    std::lock_guard lock(defaultCaMutex);
    return defaultCaFile;
}

Request getRequest(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

// The text is not checked for being valid JSON. With Method::Get the body is not sent, because
// send() attaches one only for other methods.
Request jsonRequest(Method method, std::string url, std::string jsonText) {
    Request request;
    request.method = method;
    request.url = std::move(url);
    request.body = std::move(jsonText);
    request.headers.emplace_back("Content-Type", "application/json");
    return request;
}

// Blocks until the transfer ends. `request` must stay alive and unchanged until then, as libcurl
// and the callbacks read from it directly. An HTTP status such as 404 is not an error here:
// `error` stays 0 and `status` holds 404.
Response send(const Request& request) {
    globalInit();
    if (request.cancel != nullptr && request.cancel->load()) {
        // Uses the code that an abort from onProgress also yields, so callers see cancellation the
        // same way before and during a transfer.
        auto r = failure(CURLE_ABORTED_BY_CALLBACK, "cancelled");
        r.cancelled = true;
        return r;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return failure(CURLE_FAILED_INIT, "Failed to create an HTTP client handle");
    CURL* c = curl.get();

    Response response;
    Transfer transfer;
    transfer.request = &request;
    transfer.response = &response;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    const std::string url = withQuery(c, request);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a multithreaded
    // process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Progress reporting is off by default in libcurl; without this line onProgress would not run
    // and `cancel` would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (request.debug) {
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, onDebug);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    }
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.verifyPeer ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.verifyPeer ? 2L : 0L);
    // The request's own CA file wins over the default. If both are empty, the option is not set
    // and libcurl's built-in choice applies.
    const std::filesystem::path caFile = request.caFile.empty() ? getDefaultCaFile() : request.caFile;
    const std::string caText = caFile.string();
    if (!caText.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caText.c_str());
    if (request.connectTimeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Stops early when the server announces a size above the limit; onBody covers replies whose
    // length is not known beforehand.
    if (request.maxReplyBytes != 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxReplyBytes));

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // libcurl takes "Name;" as a header with an empty value, while "Name:" would mean removing
        // that header.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) return failure(CURLE_OUT_OF_MEMORY, "Failed to build request headers");
        // After the first header, `next` is normally the same head that `headers` already owns.
        // Without release(), reset() would free the list just extended. On a failed append the old
        // list is still owned and gets freed.
        headers.release();
        headers.reset(next);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (request.method != Method::Get) {
        // Multipart parts take precedence: if there are any, `request.body` is not sent.
        if (!request.multipart.empty()) {
            mime.reset(curl_mime_init(c));
            for (const auto& part : request.multipart) {
                curl_mimepart* p = curl_mime_addpart(mime.get());
                curl_mime_name(p, part.name.c_str());
                if (part.file) {
                    if (curl_mime_filedata(p, part.file->string().c_str()) != CURLE_OK)
                        return failure(CURLE_READ_ERROR, "Failed to read multipart file " + part.file->string());
                } else {
                    curl_mime_data(p, part.contents.data(), part.contents.size());
                }
                // Must follow curl_mime_filedata, which sets the name from the local path; this
                // call then replaces it.
                if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
                if (!part.contentType.empty()) curl_mime_type(p, part.contentType.c_str());
            }
            curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
        } else {
            // libcurl does not copy this buffer, it reads from `request.body` during the transfer.
            // The explicit size allows null bytes and an empty body.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        // The request is set up as a POST, and only the method word is replaced.
        if (request.method == Method::Put) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    }

    if (request.outputFile) {
        // Opening truncates an existing file, so it comes last, after the steps that can still
        // return early.
        transfer.file = std::fopen(request.outputFile->c_str(), "wb");
        if (transfer.file == nullptr)
            return failure(CURLE_WRITE_ERROR, "Failed to open output file " + request.outputFile->string());
    }

    const CURLcode code = curl_easy_perform(c);
    // Closing flushes buffered data, so a full disk may show up only here. It also has to happen
    // before the file is removed below.
    if (transfer.file != nullptr && std::fclose(transfer.file) != 0) transfer.writeFailed = true;

    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.error = static_cast<int>(code);
    if (code != CURLE_OK) {
        response.errorMessage = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
        // An abort by onBody reaches this point as a general write error; `tooLarge` tells that
        // case apart, so both ways of exceeding the limit give the same code and message.
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            response.error = CURLE_FILESIZE_EXCEEDED;
            response.errorMessage = "Reply larger than " + std::to_string(request.maxReplyBytes) + " bytes";
        }
    } else if (transfer.writeFailed) {
        // Reached when the transfer itself succeeded but closing the file failed; a failed fwrite
        // already aborts the transfer.
        response.error = CURLE_WRITE_ERROR;
        response.errorMessage = "Failed to write the reply to " + request.outputFile->string();
    }
    // A partial download must not be taken for a complete one. A removal failure is ignored so
    // that the original error is what the caller gets.
    if (response.error != 0 && request.outputFile) {
        std::error_code ignored;
        std::filesystem::remove(*request.outputFile, ignored);
    }
    return response;
}

}  // namespace tavk::http
