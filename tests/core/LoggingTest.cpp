#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/LibraryLogCapture.hpp"
#include "tavk/utility/Logging.hpp"

namespace {

// The logger reads its variables once, so each case runs in a child process (re-executed, since the library starts a log thread at load) with a fresh
// singleton. The child exits 0 when the level is as expected.
void expectLevel(const char* level, const char* debug, spdlog::level::level_enum expected) {
    EXPECT_EXIT(
        {
            unsetenv("TARVIK_LEVEL");
            unsetenv("TARVIK_DEBUG");
            if(level) setenv("TARVIK_LEVEL", level, 1);
            if(debug) setenv("TARVIK_DEBUG", debug, 1);
            const auto actual = tavk::Logging::getInstance().logger.level();
            std::cerr << "level " << actual;
            std::exit(actual == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "TARVIK_LEVEL=" << (level ? level : "(unset)") << " TARVIK_DEBUG=" << (debug ? debug : "(unset)");
}

TEST(LoggingDeathTest, LevelFromEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    expectLevel(nullptr, nullptr, spdlog::level::warn);
    expectLevel("Info", nullptr, spdlog::level::info);
    expectLevel("INFO", nullptr, spdlog::level::info);
    expectLevel("off", nullptr, spdlog::level::off);
    expectLevel("error", "1", spdlog::level::debug);
    expectLevel("trace", "1", spdlog::level::trace);
    expectLevel("error", "0", spdlog::level::err);
    expectLevel("error", " 0", spdlog::level::err);
    expectLevel("error", "1abc", spdlog::level::debug);
    expectLevel("error", "yes", spdlog::level::err);
    expectLevel("error", "99999999999", spdlog::level::err);
}

TEST(LoggingDeathTest, DebugMessagesGoToStdout) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Lowering the level is announced; an invalid number is warned about.
    EXPECT_EXIT(
        {
            setenv("TARVIK_LEVEL", "error", 1);
            setenv("TARVIK_DEBUG", "1", 1);
            testing::internal::CaptureStdout();
            tavk::Logging::getInstance();
            std::cerr << testing::internal::GetCapturedStdout();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "TARVIK_DEBUG enabled, lowered TARVIK_LEVEL to 'debug'");
    EXPECT_EXIT(
        {
            unsetenv("TARVIK_LEVEL");
            setenv("TARVIK_DEBUG", "yes", 1);
            testing::internal::CaptureStdout();
            tavk::Logging::getInstance();
            std::cerr << testing::internal::GetCapturedStdout();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "TARVIK_DEBUG value invalid: invalid stoi argument, should be a number \\(non-zero to enable\\)");
}

TEST(LoggingDeathTest, RefusedLevelThrowsEveryTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TARVIK_LEVEL", "critical", 1);
            int failures = 0;
            for(int i = 0; i < 2; ++i) {
                try {
                    tavk::Logging::getInstance();
                } catch(const std::invalid_argument& e) {
                    if(std::string(e.what()) == "Cannot parse logging level: critical") ++failures;
                }
            }
            std::exit(failures == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Logging, ParseLevelAndConversions) {
    EXPECT_EQ(tavk::Logging::parseLevel("WaRn"), spdlog::level::warn);
    EXPECT_EQ(tavk::Logging::parseLevel("error"), spdlog::level::err);
    EXPECT_THROW(tavk::Logging::parseLevel("warning"), std::invalid_argument);
    EXPECT_EQ(tavk::logLevelToSpdlogLevel(tavk::LogLevel::CRITICAL, spdlog::level::info), spdlog::level::critical);
    EXPECT_EQ(tavk::logLevelToSpdlogLevel(static_cast<tavk::LogLevel>(7), spdlog::level::info), spdlog::level::info);
    EXPECT_EQ(tavk::spdlogLevelToLogLevel(spdlog::level::off, tavk::LogLevel::WARN), tavk::LogLevel::OFF);
    EXPECT_EQ(tavk::spdlogLevelToLogLevel(static_cast<spdlog::level::level_enum>(-1), tavk::LogLevel::WARN), tavk::LogLevel::WARN);
}

TEST(Logging, CapturesComeAndGoWhileLibraryThreadsLog) {
    // Each capture's sink goes into and out of the logger while other threads write lines
    // (unguarded, this was a data race on the sink list, and a removal could free a sink a
    // writer still held). The console lines at trace level go to a captured stdout.
    testing::internal::CaptureStdout();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for(int t = 0; t < 3; ++t)
        writers.emplace_back([&stop, t] {
            while(!stop.load()) tavk::logger::info("writer {} logs", t);
        });
    for(int round = 0; round < 200; ++round) {
        LibraryLogCapture capture;
        tavk::logger::info("round {} logged", round);
        EXPECT_TRUE(capture.contains("info round " + std::to_string(round) + " logged")) << round;
    }
    stop = true;
    for(auto& writer : writers) writer.join();
    testing::internal::GetCapturedStdout();
}

}  // namespace
