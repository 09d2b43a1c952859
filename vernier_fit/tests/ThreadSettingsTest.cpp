// Thread counts from the environment, and what loading and unloading the library starts and
// stops (each in a process of its own).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>

#include "core/tasks/ThreadSettings.hpp"
#include "BuildPaths.hpp"

// Checks thread settings at two levels: a table of inputs given directly to the parser, and whole
// library loads observed from outside. For the second, runProbe starts a child process with a
// controlled environment, collects both of its output streams and turns its "name=value" lines
// into a map that the load tests query. Most expectations depend on how many processors this
// process may use, so the tests compute them at run time. The declaration here gives access to the
// current environment, from which the child's is built.
extern char** environ;

namespace vrnf {
namespace {

constexpr const char* variable = "VRNF_TEST_THREAD_COUNT";

struct ThreadCountCase {
    const char* text;  // nullptr: unset
    // Used when nothing valid is set and the hardware count is known, but capped by that count: 2
    // on one thread gives 1.
    std::size_t preferred;
    // Used instead of the preferred count when the hardware count is 0, that is, unknown:
    // preferred 8 with fallback 1 then gives 1.
    std::size_t fallback;
    unsigned hardware;
    std::size_t expected;
    const char* warning;  // expected on the warning stream, "" for none
};

TEST(ReadThreadCountEnv, TableOfSettings) {
    // Unset and empty both mean "no setting" and stay silent. Leading spaces are accepted;
    // trailing characters, signs, zero and overflow fall back to the default with a warning. A
    // count above the hardware is honoured with a warning up to a limit that depends on the
    // hardware: 100000 becomes 64 on 8 threads and 128 on 32.
    const ThreadCountCase cases[] = {
        {nullptr, 2, 2, 16, 2, ""},
        {"", 2, 2, 16, 2, ""},
        {nullptr, 2, 2, 1, 1, ""},
        {nullptr, 8, 1, 16, 8, ""},
        {nullptr, 8, 1, 0, 1, ""},
        {nullptr, 2, 2, 0, 2, ""},
        {"4", 2, 2, 16, 4, ""},
        {"  7", 2, 2, 16, 7, ""},
        {"0", 2, 2, 16, 2, "Failed to parse VRNF_TEST_THREAD_COUNT='0'. Using default (2).\n"},
        {"abc", 2, 2, 16, 2, "Failed to parse VRNF_TEST_THREAD_COUNT='abc'. Using default (2).\n"},
        {"4abc", 2, 2, 16, 2, "Failed to parse VRNF_TEST_THREAD_COUNT='4abc'. Using default (2).\n"},
        {"7 ", 2, 2, 16, 2, "Failed to parse VRNF_TEST_THREAD_COUNT='7 '. Using default (2).\n"},
        {"-3", 2, 2, 16, 2, "Failed to parse VRNF_TEST_THREAD_COUNT='-3'. Using default (2).\n"},
        {"+3", 2, 2, 16, 2, "Failed to parse VRNF_TEST_THREAD_COUNT='+3'. Using default (2).\n"},
        {"99999999999999999999999", 2, 2, 16, 2,
         "Failed to parse VRNF_TEST_THREAD_COUNT='99999999999999999999999'. Using default (2).\n"},
        {"12", 2, 2, 8, 12, "VRNF_TEST_THREAD_COUNT=12 exceeds detected hardware concurrency (8).\n"},
        {"64", 2, 2, 8, 64, "VRNF_TEST_THREAD_COUNT=64 exceeds detected hardware concurrency (8).\n"},
        {"100000", 2, 2, 8, 64,
         "VRNF_TEST_THREAD_COUNT=100000 exceeds detected hardware concurrency (8). Using 64.\n"},
        {"100000", 2, 2, 32, 128,
         "VRNF_TEST_THREAD_COUNT=100000 exceeds detected hardware concurrency (32). Using 128.\n"},
    };
    for(const auto& c : cases) {
        if(c.text == nullptr) {
            unsetenv(variable);
        } else {
            setenv(variable, c.text, 1);
        }
        // A fresh stream per case, so the text can be compared whole and an unexpected extra
        // warning fails too.
        std::ostringstream warnings;
        const std::size_t count = readThreadCountEnv(variable, c.preferred, c.fallback, c.hardware, warnings);
        const std::string label = std::string(c.text == nullptr ? "(unset)" : c.text) + " on " +
                                  std::to_string(c.hardware) + " hardware threads";
        EXPECT_EQ(count, c.expected) << label;
        EXPECT_EQ(warnings.str(), c.warning) << label;
    }
    unsetenv(variable);
}

struct ProbeRun {
    // Stays -1 when the pipes or the spawn fail, so a check for exit code 0 also catches a probe
    // that never started.
    int exitCode = -1;
    std::map<std::string, std::string> values;
    std::string err;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for(;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero means that every write end of the pipe is closed; a negative result is an error.
        // Both end the reading, and what was read so far is kept.
        if(n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

/// Runs the load probe with the VRNF_ variables replaced by `settings`.
ProbeRun runProbe(const std::map<std::string, std::string>& settings, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment;
    for(char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // rfind with position 0 tests for a prefix. Inherited VRNF_ variables are dropped, so
        // settings in the developer's shell cannot change the outcome.
        if (text.rfind("VRNF_", 0) != 0) environment.push_back(text);
    }
    // The probe runs under the leak checker like any test: it keeps the third-party libraries
    // whose registries would look leaked once unloaded (LoadProbe.cpp).
    for(const auto& [name, value] : settings) environment.push_back(name + "=" + value);
    // The pointers are taken only after the last string has been added: a reallocation of the
    // vector could move the characters and leave them dangling. The same holds for the arguments
    // below.
    std::vector<char*> envp;
    for(auto& e : environment) envp.push_back(e.data());
    // posix_spawn finds the end of the list by this null entry.
    envp.push_back(nullptr);
    std::vector<std::string> args = {VRNF_LOAD_PROBE, VRNF_LIBRARY};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for(auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if(pipe(out) != 0 || pipe(err) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added: its standard output and error are first
    // joined to the pipes, then the read ends it has no use for are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends. While it held them, the reads below would never see
    // the end of the stream.
    close(out[1]);
    close(err[1]);
    ProbeRun run;
    if(spawned != 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }
    std::string errText;
    // Both pipes are drained at the same time. Read one after the other, the child could block on
    // the full second pipe while the parent waits for the end of the first.
    std::thread errReader([&] { errText = readAll(err[0]); });
    const std::string outText = readAll(out[0]);
    // errText belongs to the thread until this join and may be read only afterwards.
    errReader.join();
    close(out[0]);
    close(err[0]);
    int status = 0;
    // Waits only once both streams have ended, so a child with much to print cannot be stuck on a
    // full pipe. It also reaps the child.
    waitpid(pid, &status, 0);
    // A probe killed by a signal has no exit code and reports -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = errText;
    std::istringstream lines(outText);
    for(std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so "a=b=c" gives the value "b=c"; lines without one are
        // ignored.
        const auto equals = line.find('=');
        if(equals != std::string::npos) run.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return run;
}

/// The processors this process may run on, read here as the kernel gives them.
std::size_t hardwareThreads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    if(sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
}

/// The probe's standard error without OpenCV's thread pool's own notices: on a machine with few
/// cores TBB says when it grants fewer workers than asked, which is not the library's to say.
std::string libraryWarnings(const std::string& err) {
    std::istringstream lines(err);
    std::string kept;
    for(std::string line; std::getline(lines, line);) {
        // Empty lines go too, so output made up of notices alone becomes an empty string.
        if(line.empty() || line.rfind("TBB Warning:", 0) == 0) continue;
        kept += line + "\n";
    }
    return kept;
}

TEST(LibraryLoad, StartsTheSchedulerFromTheEnvironmentAndJoinsItAtUnload) {
    struct LoadCase {
        std::map<std::string, std::string> settings;
        std::size_t workers;
        std::size_t opencvThreads;
        std::vector<std::string> warnings;  // none: standard error stays empty
    };
    const std::size_t hw = hardwareThreads();
    const std::size_t opencvDefault = std::min(hw, preferredOpenCvThreads);
    const std::string detected = " exceeds detected hardware concurrency (" + std::to_string(hw) + ").";
    // Counts above the machine's are honoured with a warning.
    std::vector<std::string> explicitWarnings;
    // Whether these warnings appear depends on the machine: with 3 processors, 4 scheduler threads
    // draw one and 3 OpenCV threads do not. With 4 or more the list is empty, and the case then
    // demands silence.
    if(hw < 4) explicitWarnings.push_back("VRNF_SCHEDULER_THREADS=4" + detected);
    if(hw < 3) explicitWarnings.push_back("VRNF_OPENCV_THREADS=3" + detected);
    // The last three warnings are given as fragments, because the full text carries numbers that
    // vary with the machine.
    const LoadCase cases[] = {
        {{}, std::min<std::size_t>(hw, 2), opencvDefault, {}},
        {{{"VRNF_SCHEDULER_THREADS", ""}}, std::min<std::size_t>(hw, 2), opencvDefault, {}},
        {{{"VRNF_SCHEDULER_THREADS", "4"}, {"VRNF_OPENCV_THREADS", "3"}}, 4, 3, explicitWarnings},
        {{{"VRNF_SCHEDULER_THREADS", "1"}}, 1, opencvDefault, {}},
        {{{"VRNF_SCHEDULER_THREADS", "two"}}, std::min<std::size_t>(hw, 2), opencvDefault,
         {"Failed to parse VRNF_SCHEDULER_THREADS='two'. Using default ("}},
        {{{"VRNF_OPENCV_THREADS", "-1"}}, std::min<std::size_t>(hw, 2), opencvDefault,
         {"Failed to parse VRNF_OPENCV_THREADS='-1'. Using default ("}},
        {{{"VRNF_SCHEDULER_THREADS", "100000"}}, maxThreadCount(hw), opencvDefault,
         {" exceeds detected hardware concurrency ("}},
    };
    for(const auto& c : cases) {
        std::string label;
        for(const auto& [name, value] : c.settings) label += name + "='" + value + "' ";
        const ProbeRun run = runProbe(c.settings);
        // Has to stop the test on failure: the lookups below use at(), which throws when the probe
        // printed no such value.
        ASSERT_EQ(run.exitCode, 0) << label << run.err;
        EXPECT_EQ(run.values.at("threads_started"), std::to_string(c.workers)) << label;
        EXPECT_EQ(run.values.at("opencv_threads"), std::to_string(c.opencvThreads)) << label;
        EXPECT_EQ(run.values.at("threads_after_unload"), "0") << label << "the workers are joined at unload";
        EXPECT_EQ(run.values.at("library_still_loaded"), "0") << label;
        const std::string warnings = libraryWarnings(run.err);
        if(c.warnings.empty()) {
            EXPECT_EQ(warnings, "") << label;
        }
        for(const auto& expected : c.warnings) {
            EXPECT_NE(warnings.find(expected), std::string::npos) << label << run.err;
        }
    }
}

// A process limited to fewer processors than the machine has (taskset, a container's CPU set)
// gets defaults for what it may use, and OpenCV's pool has nothing to warn about at load.
TEST(LibraryLoad, DefaultsCountOnlyTheProcessorsTheProcessMayRunOn) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // Takes the lowest processor this thread may use. Processor 0 may be excluded, so it cannot be
    // assumed.
    int first = 0;
    while(!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const ProbeRun run = runProbe({});  // the probe inherits this thread's processors
    // Restored before the probe's results are checked, so a failing check cannot leave later tests
    // pinned to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.values.at("threads_started"), "1");
    EXPECT_EQ(run.values.at("opencv_threads"), "1");
    // Compares the raw error stream, not the filtered one, so a notice from the thread pool would
    // fail here as well.
    EXPECT_EQ(run.err, "");
}

TEST(LibraryLoad, QuietensTheSolversLogger) {
    // Read in the test process itself, without a probe. At this level glog drops info, warning and
    // error messages, and the second flag sends what remains to standard error instead of log
    // files.
    EXPECT_EQ(FLAGS_minloglevel, google::GLOG_FATAL);
    EXPECT_TRUE(FLAGS_logtostderr);
}

TEST(LibraryLoad, UnloadingWithQueuedWorkJoinsWithoutRunningIt) {
    for(const char* workers : {"1", "2"}) {
        // The extra argument follows the library path on the probe's command line and selects what
        // it does before unloading.
        const ProbeRun run = runProbe({{"VRNF_SCHEDULER_THREADS", workers}}, {"queued"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Zero runs and one destruction together show that unloading neither executes waiting work
        // nor leaks its frame.
        EXPECT_EQ(run.values.at("queued_ran"), "0") << workers;
        EXPECT_EQ(run.values.at("queued_destroyed"), "1") << workers << " workers: the queued frame is destroyed";
        EXPECT_EQ(run.values.at("threads_after_unload"), "0") << workers;
    }
}

// Unloading after real calls must join the workers too, and the library must actually leave the
// process, which a leftover reference would prevent.
TEST(LibraryLoad, UnloadingAfterFacadeCallsJoinsTheScheduler) {
    const ProbeRun run = runProbe({{"VRNF_SCHEDULER_THREADS", "2"}}, {"facade"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.values.at("facade_code"), "0");
    EXPECT_EQ(run.values.at("threads_after_unload"), "0");
    EXPECT_EQ(run.values.at("library_still_loaded"), "0");
}

}  // namespace
}  // namespace vrnf
