#pragma once

#include "utility/InternalApi.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "cloud/http/HttpClient.hpp"

// Progress of model downloads on the standard output: JSON lines, a text bar, or nothing.
namespace tavk {

class TAVK_INTERNAL_API CprCallback {
public:
    virtual ~CprCallback() = default;
    CprCallback(const CprCallback&) = delete;
    CprCallback& operator=(const CprCallback&) = delete;

    /// One report of the transfer; upload counts and the user word are ignored.
    virtual void cprCallback(int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal, int64_t uploadNow, intptr_t userdata) = 0;
    /// A progress function for transfers that reports here and never stops them. This reporter
    /// must outlive every transfer it is attached to.
    virtual http::ProgressHook getCprProgressCallback();

    std::string modelName;

protected:
    /// `out` null: the standard output.
    CprCallback(std::string modelName, std::ostream* out);
    std::ostream& out;
};

class TAVK_INTERNAL_API JsonCprCallback : public CprCallback {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit JsonCprCallback(std::string modelName, Clock now = {}, std::ostream* out = nullptr);
    /// Prints the last counts once more, so the final ones always appear.
    ~JsonCprCallback() override;

    void cprCallback(int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal, int64_t uploadNow, intptr_t userdata) override;
    /// One compact JSON line; bytes of `name` that are not UTF-8 are replaced.
    void print(int64_t total, int64_t now, const std::string& name);

    int64_t lastTotal = 0;
    int64_t lastNow = 0;
    std::chrono::steady_clock::time_point lastPrintTime = std::chrono::steady_clock::time_point::min();

private:
    Clock clock;
};

class TAVK_INTERNAL_API PrettyCprCallback : public CprCallback {
public:
    explicit PrettyCprCallback(std::string modelName, std::ostream* out = nullptr);
    void cprCallback(int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal, int64_t uploadNow, intptr_t userdata) override;

    bool finished = false;
};

class TAVK_INTERNAL_API NoneCprCallback : public CprCallback {
public:
    explicit NoneCprCallback(std::string modelName, std::ostream* out = nullptr);
    void cprCallback(int64_t, int64_t, int64_t, int64_t, intptr_t) override {}
};

/// "json", "pretty" or "none" (exact); anything else throws "Invalid format: <format>".
TAVK_INTERNAL_API std::unique_ptr<CprCallback> getCprCallback(const std::string& format, const std::string& name);

}  // namespace tavk
