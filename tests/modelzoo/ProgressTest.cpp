// Download progress as JSON lines and as a text bar, with an injected clock.
#include <gtest/gtest.h>

#include <sstream>

#include "modelzoo/DownloadProgress.hpp"

namespace tavk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string jsonLine(int64_t now, int64_t total, const std::string& name) {
    return R"({"download_now":)" + std::to_string(now) + R"(,"download_total":)" + std::to_string(total) +
           R"(,"log_type":"download","model_name":")" + name + R"("})";
}

TEST(DownloadProgress, FormatNames) {
    EXPECT_NE(dynamic_cast<JsonCprCallback*>(getCprCallback("json", "m").get()), nullptr);
    EXPECT_NE(dynamic_cast<PrettyCprCallback*>(getCprCallback("pretty", "m").get()), nullptr);
    EXPECT_NE(dynamic_cast<NoneCprCallback*>(getCprCallback("none", "m").get()), nullptr);
    for (const std::string format : {"JSON", "Pretty", "", "none "}) {
        try {
            getCprCallback(format, "m");
            ADD_FAILURE() << format;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid format: " + format);
        }
    }
}

// The throttle: unknown totals print nothing, the first known total prints at once, then at most
// one line per 100 ms unless the total changes; the last counts always end the output.
TEST(DownloadProgress, JsonLinesThrottled) {
    std::ostringstream out;
    Clock::time_point now{};
    {
        JsonCprCallback reporter("team/m", [&] { return now; }, &out);
        auto hook = reporter.getCprProgressCallback();
        EXPECT_TRUE(hook(0, 0, 0, 0));
        now += 500ms;
        hook(0, 0, 0, 0);
        EXPECT_EQ(out.str(), "");
        hook(1000, 10, 0, 0);  // first known total
        now += 50ms;
        hook(1000, 20, 99, 99);  // held back
        now += 51ms;
        hook(1000, 30, 0, 0);  // 101 ms after the last line
        now += 1ms;
        hook(6000000000, 0, 0, 0);  // another total, above 4 GiB
        now += 10ms;
        EXPECT_TRUE(hook(6000000000, 5000000000, 0, 0));  // held back, then printed by the destructor
    }
    EXPECT_EQ(linesOf(out.str()), (std::vector<std::string>{jsonLine(10, 1000, "team/m"), jsonLine(30, 1000, "team/m"),
                                                            jsonLine(0, 6000000000, "team/m"), jsonLine(5000000000, 6000000000, "team/m")}));

    std::ostringstream quiet;
    { JsonCprCallback reporter("m", [&] { return now; }, &quiet); reporter.cprCallback(0, 0, 0, 0, 0); }
    EXPECT_EQ(quiet.str(), "");
}

// A name that is not UTF-8 is printed with replacement characters instead of throwing inside
// the transfer or the destructor.
TEST(DownloadProgress, JsonNameNotUtf8) {
    std::ostringstream out;
    {
        JsonCprCallback reporter("bad\xff\xfe name \xc3\xa4", {}, &out);
        EXPECT_NO_THROW(reporter.cprCallback(10, 5, 0, 0, 0));
    }
    const auto lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], jsonLine(5, 10, "bad\xEF\xBF\xBD\xEF\xBF\xBD name \xc3\xa4"));
}

TEST(DownloadProgress, PrettyBar) {
    const auto bar = [](int filled, bool arrow) {
        std::string s(static_cast<std::size_t>(filled), '=');
        if (arrow) s += '>';
        return s + std::string(50 - s.size(), ' ');
    };
    std::ostringstream out;
    PrettyCprCallback reporter("m", &out);
    reporter.cprCallback(0, 0, 0, 0, 0);
    reporter.cprCallback(-1, 0, 0, 0, 0);
    EXPECT_EQ(out.str(), "");
    reporter.cprCallback(2097152, 0, 0, 0, 0);
    EXPECT_EQ(out.str(), "\rDownloading m [" + bar(0, true) + "] 0.000% 0.000/2.000 MB\r");
    out.str("");
    reporter.cprCallback(2097152, 1048576, 0, 0, 0);
    EXPECT_EQ(out.str(), "\rDownloading m [" + bar(25, true) + "] 50.000% 1.000/2.000 MB\r");
    out.str("");
    reporter.cprCallback(2097152, 1572864, 0, 0, 0);
    EXPECT_NE(out.str().find("% 1.500/2.000 MB"), std::string::npos) << out.str();
    out.str("");
    reporter.cprCallback(2097152, 2097152, 0, 0, 0);
    EXPECT_EQ(out.str(), "\rDownloading m [" + bar(50, false) + "] 100.000% 2.000/2.000 MB\n");
    EXPECT_TRUE(reporter.finished);
    out.str("");
    reporter.cprCallback(100, 1, 0, 0, 0);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tavk
