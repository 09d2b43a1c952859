#pragma once
// Scenarios that need a process of their own (settings the library reads once per process,
// process-wide engines, resource limits) run in a fresh run of this test program: the program
// is started again for the one case, with the scenario's name, its parameters and its settings
// in the environment, and runs the scenario instead of any test. Nothing of the library ever
// runs in a forked copy of a process that already has threads.
//
//     TARVIK_TEST_SCENARIO(LostDevice) {            // at namespace scope
//         ...                                       // `params`: the JSON the test passed
//         return answer.dump();
//     }
//     TEST(Reconnect, Lost) {
//         const auto answer = testsupport::runScenario("LostDevice", {{"TARVIK_WATCHDOG", "1000"}});
//
// The child's answer counts only when the child wrote it and then exited with 0, so a
// sanitizer report at its exit fails the test too.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempFiles.hpp"

extern char** environ;

namespace testsupport {

using ScenarioBody = std::string (*)(const nlohmann::json& params);
using Settings = std::vector<std::pair<std::string, std::string>>;

namespace childprocess {

inline constexpr const char* kScenarioVariable = "TARVIK_TEST_SCENARIO";
inline constexpr const char* kParamsVariable = "TARVIK_TEST_SCENARIO_PARAMS";
inline constexpr const char* kAnswerVariable = "TARVIK_TEST_SCENARIO_ANSWER";

inline std::map<std::string, ScenarioBody>& registry() {
    static std::map<std::string, ScenarioBody> scenarios;
    return scenarios;
}

// The child's side: before any test runs, the named scenario runs and the process ends.
class ScenarioRunner : public ::testing::Environment {
public:
    void SetUp() override {
        const char* name = std::getenv(kScenarioVariable);
        if (name == nullptr) return;
        const char* answerPath = std::getenv(kAnswerVariable);
        const auto found = registry().find(name);
        if (found == registry().end() || answerPath == nullptr) {
            std::fprintf(stderr, "no test scenario named %s in this program\n", name);
            std::exit(3);
        }
        const char* params = std::getenv(kParamsVariable);
        int code = 0;
        try {
            const std::string answer = found->second(nlohmann::json::parse(params ? params : "null"));
            std::ofstream out(answerPath, std::ios::binary | std::ios::trunc);
            out << answer;
            out.close();
            if (!out) code = 4;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "test scenario %s threw: %s\n", name, e.what());
            code = 1;
        } catch (...) {
            std::fprintf(stderr, "test scenario %s threw\n", name);
            code = 1;
        }
        std::fflush(nullptr);
        // A normal exit, so the sanitizers' exit checks run in the child too.
        std::exit(code);
    }
};

inline ::testing::Environment* const runnerRegistration = ::testing::AddGlobalTestEnvironment(new ScenarioRunner);

inline bool add(const char* name, ScenarioBody body) {
    if (!registry().emplace(name, body).second) {
        std::fprintf(stderr, "test scenario %s is defined twice\n", name);
        std::abort();
    }
    return true;
}

// Everything exec needs, made before the fork: the child makes system calls only.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;

    void seal() {
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
};

inline Launch launchFor(const std::string& name, const Settings& settings, const nlohmann::json& params,
                        const std::string& answerPath) {
    Launch launch;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The scenario runs before the filtered tests would, and only when some test is left to run.
    const std::string filter = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("*");
    launch.args = {program_invocation_name, "--gtest_filter=" + filter, "--gtest_brief=1"};
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [variable, value] : settings) variables[variable] = value;
    variables[kScenarioVariable] = name;
    variables[kParamsVariable] = params.dump();
    variables[kAnswerVariable] = answerPath;
    for (const auto& [variable, value] : variables) launch.environment.push_back(variable + "=" + value);
    launch.seal();
    return launch;
}

}  // namespace childprocess

/// Ends a scenario at once with this answer, without exit handlers: for a scenario that found
/// library threads stuck for good (a deadlock), which a normal exit would wait for or pull the
/// ground from under.
[[noreturn]] inline void finishScenarioNow(const std::string& answer) {
    if (const char* answerPath = std::getenv(childprocess::kAnswerVariable)) {
        std::ofstream out(answerPath, std::ios::binary | std::ios::trunc);
        out << answer;
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

/// Runs the scenario `name` in a fresh process of this test program, with `settings` added to
/// its environment and `params` handed to it. Returns its answer; nothing when it failed,
/// crashed, exited with a code other than 0 (a sanitizer report, say) or did not end within
/// `timeout` (it is killed then), each said on the error output.
inline std::optional<std::string> runScenario(const std::string& name, const Settings& settings = {},
                                              const nlohmann::json& params = nullptr,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    tavk::test::TempDir folder;
    const auto answerPath = (folder / "answer").string();
    auto launch = childprocess::launchFor(name, settings, params, answerPath);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Only system calls until exec: other threads of this process may hold locks.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close_range(3, ~0U, 0);
        ::execve("/proc/self/exe", launch.argv.data(), launch.envp.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        std::fprintf(stderr, "test scenario %s did not end within %lld ms: killed\n", name.c_str(),
                     static_cast<long long>(timeout.count()));
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "test scenario %s died of signal %d\n", name.c_str(), WTERMSIG(status));
        } else {
            std::fprintf(stderr, "test scenario %s exited with %d\n", name.c_str(), WEXITSTATUS(status));
        }
        return std::nullopt;
    }
    std::ifstream in(answerPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "test scenario %s left no answer\n", name.c_str());
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport

/// Defines a scenario run by `testsupport::runScenario`; the body sees `params` and returns the
/// answer's text.
#define TARVIK_TEST_SCENARIO(name)                                                                                     \
    static std::string name##Scenario(const nlohmann::json& params);                                                   \
    [[maybe_unused]] static const bool name##ScenarioAdded = ::testsupport::childprocess::add(#name, &name##Scenario); \
    static std::string name##Scenario([[maybe_unused]] const nlohmann::json& params)

/// A scenario whose body returns JSON (sent as its text).
#define TARVIK_JSON_SCENARIO(name)                                  \
    static nlohmann::json name##Json(const nlohmann::json& params); \
    TARVIK_TEST_SCENARIO(name) {                                    \
        return name##Json(params).dump();                           \
    }                                                               \
    static nlohmann::json name##Json([[maybe_unused]] const nlohmann::json& params)
