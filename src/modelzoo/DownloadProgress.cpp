/*
 * Turns the byte counts of a running transfer into progress output on a stream. A factory picks
 * the reporter by format name, the transfer calls the hook from the base class, and the hook
 * forwards each report to the reporter's override. The JSON and text reporters keep state between
 * reports to limit or end their output.
 */
#include "modelzoo/DownloadProgress.hpp"

#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavk {

CprCallback::CprCallback(std::string modelName, std::ostream* out) : modelName(std::move(modelName)), out(out ? *out : std::cout) {}

http::ProgressHook CprCallback::getCprProgressCallback() {
    return [this](std::uint64_t downloadTotal, std::uint64_t downloaded, std::uint64_t uploadTotal, std::uint64_t uploaded) {
        cprCallback(static_cast<int64_t>(downloadTotal), static_cast<int64_t>(downloaded), static_cast<int64_t>(uploadTotal),
                    static_cast<int64_t>(uploaded), 0);
        return true;
    };
}

JsonCprCallback::JsonCprCallback(std::string modelName, Clock now, std::ostream* out)
    : CprCallback(std::move(modelName), out), clock(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

JsonCprCallback::~JsonCprCallback() {
    // lastTotal is 0 when no report came or the last one carried no size; then there is nothing to
    // repeat.
    if (lastTotal != 0) print(lastTotal, lastNow, modelName);
}

void JsonCprCallback::print(int64_t total, int64_t now, const std::string& name) {
    nlohmann::json line;
    line["download_now"] = now;
    line["download_total"] = total;
    line["log_type"] = "download";
    line["model_name"] = name;
    // Keys come out sorted, which is the order of the line; a name that is not UTF-8 must
    // not throw here (inside the transfer or a destructor).
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

void JsonCprCallback::cprCallback(int64_t downloadTotal, int64_t downloadNow, int64_t, int64_t, intptr_t) {
    const auto now = clock();
    // Subtracting the initial time_point::min() from now would overflow, so the first report sets
    // the time before the test below. It still prints if its size is known, because lastTotal is 0
    // and so differs.
    if (lastPrintTime == std::chrono::steady_clock::time_point::min() || downloadTotal == 0) lastPrintTime = now;
    // A changed total prints at once; otherwise more than 100 ms must have passed since the last
    // line.
    if (now - lastPrintTime > std::chrono::milliseconds(100) || downloadTotal != lastTotal) {
        print(downloadTotal, downloadNow, modelName);
        lastPrintTime = now;
    }
    lastNow = downloadNow;
    lastTotal = downloadTotal;
}

PrettyCprCallback::PrettyCprCallback(std::string modelName, std::ostream* out) : CprCallback(std::move(modelName), out) {}

void PrettyCprCallback::cprCallback(int64_t downloadTotal, int64_t downloadNow, int64_t, int64_t, intptr_t) {
    // A total of 0 would make the fraction below a division by zero.
    if (finished || downloadTotal <= 0) return;
    const float fraction = static_cast<float>(downloadNow) / static_cast<float>(downloadTotal);
    // At 25 of 100 bytes filled is 12: twelve '=', one '>' and 37 spaces. At 100 of 100 it is 50
    // and no '>' is drawn.
    const auto filled = static_cast<int64_t>(fraction * 50);
    std::string bar;
    for (int64_t i = 0; i < 50; ++i) bar += i < filled ? '=' : (i == filled ? '>' : ' ');
    out << "\rDownloading " << modelName << " [" << bar << "] " << std::fixed << std::setprecision(3) << fraction * 100 << "% "
        << static_cast<float>(downloadNow) / 1024 / 1024 << "/" << static_cast<float>(downloadTotal) / 1024 / 1024 << " MB";
    if (downloadNow == downloadTotal) {
        out << '\n' << std::flush;
        finished = true;
    } else {
        out << '\r' << std::flush;
    }
}

NoneCprCallback::NoneCprCallback(std::string modelName, std::ostream* out) : CprCallback(std::move(modelName), out) {}

std::unique_ptr<CprCallback> getCprCallback(const std::string& format, const std::string& name) {
    if (format == "json") return std::make_unique<JsonCprCallback>(name);
    if (format == "pretty") return std::make_unique<PrettyCprCallback>(name);
    if (format == "none") return std::make_unique<NoneCprCallback>(name);
    throw std::runtime_error("Invalid format: " + format);
}

}  // namespace tavk
