// The gate client's transports: the abstract exchange set and the HTTP and USB forms.
#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavk/device/DeviceGate.hpp"

namespace tavk {

class TAVK_INTERNAL_API DeviceGate::GateImpl {
public:
    virtual ~GateImpl() = default;
    virtual bool isOkay() = 0;
    virtual bool createSession(std::string fwpVersion, bool isProtected, ZiprailPlatform_t platform,
                               std::string& sessionId, std::atomic<bool>& sessionCreated) = 0;
    virtual bool startSession(const std::string& sessionId) = 0;
    virtual bool stopSession(const std::string& sessionId) = 0;
    virtual bool deleteSession(const std::string& sessionId) = 0;
    virtual bool destroySession(const std::string& sessionId) = 0;
    virtual SessionState getState(const std::string& sessionId) = 0;
    virtual Version getVersion() = 0;
    virtual VersionInfo getAllVersion() = 0;
    virtual std::optional<std::vector<std::uint8_t>> getFile(const std::string& path, std::string& filename) = 0;

    std::mutex lastErrorMutex;  // written by the creating thread, read by any
    std::string lastError;
    void setLastError(std::string text) {
        std::lock_guard<std::mutex> lock(lastErrorMutex);
        lastError = std::move(text);
    }
};

namespace gate {

inline constexpr int kHttpPort = 11492;
// Replies carrying JSON are small; a crash dump is the one large reply.
inline constexpr std::size_t kMaxJsonReply = 1u << 20;
inline constexpr std::size_t kMaxFileReply = 512u << 20;
inline constexpr const char* kUploadFileName = "tarvik-device-kb-fwp.tar.xz";

/// A session id the gate may hand out: 1 to 128 letters, digits, '-' or '_'. It goes into URL
/// paths, so nothing else (no '/', '.', '%', CR or LF) is accepted.
TAVK_INTERNAL_API bool isSafeSessionId(const std::string& id);
/// The id as it may appear in a log line (control characters escaped).
TAVK_INTERNAL_API std::string printable(const std::string& text);
/// The six wire texts, matched exactly; anything else is ERROR.
TAVK_INTERNAL_API DeviceGate::SessionState stateFromText(const std::string& text, bool* known);
/// The create request body, compact, keys in ascending order.
TAVK_INTERNAL_API std::string createBody(const std::string& fwpVersion, bool isProtected, bool withStopQmmfServer);
/// The firmware package for the platform from the library's resources.
TAVK_INTERNAL_API std::vector<std::uint8_t> firmwarePackage(ZiprailPlatform_t platform);
/// Body text without trailing newline, carriage-return and space characters.
TAVK_INTERNAL_API std::string trimmed(std::string text);

}  // namespace gate

class TAVK_INTERNAL_API DeviceGate::HTTPImpl final : public DeviceGate::GateImpl {
public:
    // The client library's connect and write time-outs, and a read time-out of 60 s. Inside a
    // gate::ScopedDeadline each request gets no more than what is left of it.
    struct Timeouts {
        std::chrono::milliseconds connect{300000};
        std::chrono::milliseconds read{60000};
        std::chrono::milliseconds write{5000};
    };
    HTTPImpl(const DeviceInfo& deviceInfo, Timeouts timeouts);
    ~HTTPImpl() override;
    bool isOkay() override;
    bool createSession(std::string fwpVersion, bool isProtected, ZiprailPlatform_t platform, std::string& sessionId,
                       std::atomic<bool>& sessionCreated) override;
    bool startSession(const std::string& sessionId) override;
    bool stopSession(const std::string& sessionId) override;
    bool deleteSession(const std::string& sessionId) override;
    bool destroySession(const std::string& sessionId) override;
    SessionState getState(const std::string& sessionId) override;
    Version getVersion() override;
    VersionInfo getAllVersion() override;
    std::optional<std::vector<std::uint8_t>> getFile(const std::string& path, std::string& filename) override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

class TAVK_INTERNAL_API DeviceGate::USBImpl final : public DeviceGate::GateImpl {
public:
    USBImpl(const DeviceInfo& deviceInfo, int timeoutMs);
    bool isOkay() override;
    bool createSession(std::string fwpVersion, bool isProtected, ZiprailPlatform_t platform, std::string& sessionId,
                       std::atomic<bool>& sessionCreated) override;
    bool startSession(const std::string& sessionId) override;
    bool stopSession(const std::string& sessionId) override;
    bool deleteSession(const std::string& sessionId) override;
    bool destroySession(const std::string& sessionId) override;
    SessionState getState(const std::string& sessionId) override;
    Version getVersion() override;
    VersionInfo getAllVersion() override;
    std::optional<std::vector<std::uint8_t>> getFile(const std::string& path, std::string& filename) override;

private:
    DeviceInfo deviceInfo;
    int timeoutMs;
    std::mutex mutex;
};

namespace gate {
/// The time-outs new HTTP transports get: production values unless a test set shorter ones.
TAVK_INTERNAL_API DeviceGate::HTTPImpl::Timeouts httpTimeouts();
TAVK_INTERNAL_API void setHttpTimeouts(const DeviceGate::HTTPImpl::Timeouts& timeouts);

/// While one lives, the calling thread's gate requests end by `deadline` (a nested scope can
/// only bring it forward): a wait on a gate that does not answer costs that much in all, not a
/// time-out per request. A request due after the deadline is not sent and counts as unanswered.
class TAVK_INTERNAL_API ScopedDeadline {
public:
    explicit ScopedDeadline(std::chrono::steady_clock::time_point deadline);
    ~ScopedDeadline();
    ScopedDeadline(const ScopedDeadline&) = delete;
    ScopedDeadline& operator=(const ScopedDeadline&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> saved;
};
/// The calling thread's deadline, if a scope set one.
TAVK_INTERNAL_API std::optional<std::chrono::steady_clock::time_point> scopedDeadline();

/// How long waitForSessionEnd waits for a session to end (30 s), which is also what all the
/// gate waits of one lost connection, or of one close, take at most. Tests shorten it.
TAVK_INTERNAL_API std::chrono::milliseconds sessionEndLimit();
TAVK_INTERNAL_API void setSessionEndLimit(std::chrono::milliseconds limit);
}  // namespace gate

}  // namespace tavk
