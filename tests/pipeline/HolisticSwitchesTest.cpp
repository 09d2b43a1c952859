// Holistic record/replay and pipeline-debugging switches; the variables are read once per
// process, so their cases run in child processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/platform/Platform.hpp"

using tavk::Pipeline;
using tavk::RecordConfig;

namespace {

// Gives the message of a std::runtime_error or a type derived from it. A call that throws nothing
// yields no message, so comparing with an expected text fails then too. Other exception types pass
// through and fail the test.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

class HolisticSwitches : public testing::Test {
protected:
    void SetUp() override {
        dir = tavk::platform::getTempPath();
        file = dir / "recording.tar";
        // The unnamed stream is closed at the end of this statement, so the file is on disk before
        // the test body starts.
        std::ofstream(file) << "x";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::filesystem::path file;
};

}  // namespace

TEST_F(HolisticSwitches, RecordAndReplayExcludeEachOther) {
    RecordConfig config;
    config.outputDir = file;
    Pipeline p;
    // The path exists but is a file, so it is refused. The refusal leaves the pipeline as it was,
    // and the same object accepts the directory below.
    EXPECT_EQ(errorOf([&] { p.enableHolisticRecord(config); }), "Record output directory does not exist or is invalid");
    config.outputDir = dir;
    config.compressionLevel = RecordConfig::CompressionLevel::SLOWEST;
    p.enableHolisticRecord(config);
    EXPECT_TRUE(p.isHolisticRecordEnabled());
    // The replay file exists, so the enabled recording is the only reason left for a refusal.
    EXPECT_EQ(errorOf([&] { p.enableHolisticReplay(file.string()); }), "Cannot enable replay while record is enabled");

    Pipeline q;
    EXPECT_EQ(errorOf([&] { q.enableHolisticReplay((dir / "missing").string()); }),
              "Replay file does not exist or is invalid");
    q.enableHolisticReplay(dir.string());  // a directory will do
    // Enabling replay a second time before the build is accepted; only record and replay shut each
    // other out.
    q.enableHolisticReplay(file.string());
    EXPECT_TRUE(q.isHolisticReplayEnabled());
    EXPECT_EQ(errorOf([&] { q.enableHolisticRecord(config); }), "Cannot enable record while replay is enabled");
}

TEST(PipelineDebuggingSwitch, RefusedAfterBuild) {
    Pipeline p;
    p.enablePipelineDebugging(true);
    p.build();
    EXPECT_EQ(errorOf([&] { p.enablePipelineDebugging(false); }),
              "Cannot change pipeline debugging state after pipeline is built");
    // The refused call must not have changed the switch.
    EXPECT_TRUE(p.isPipelineDebuggingEnabled());
}

TEST_F(HolisticSwitches, VariablesCountOnlyBeforeTheBuild) {
    // In this style the child starts the test binary afresh and runs this test up to its death
    // test, so it has not yet read the variables when setenv is called.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* variable;
        bool directoryValue;
        bool existing;
        bool record;
        bool replay;
    };
    const Case cases[] = {
        {"TARVIK_RECORD", true, true, true, false},
        {"TARVIK_RECORD", true, false, false, false},
        {"TARVIK_RECORD", false, true, false, false},  // a file is no record directory
        {"TARVIK_REPLAY", false, true, false, true},
        {"TARVIK_REPLAY", true, true, false, true},
        {"TARVIK_REPLAY", false, false, false, false},
    };
    for (const auto& c : cases) {
        const auto value = !c.existing ? (dir / "none").string() : c.directoryValue ? dir.string() : file.string();
        const auto child = [&] {
            setenv(c.variable, value.c_str(), 1);
            Pipeline p;
            const bool before = p.isHolisticRecordEnabled() == c.record && p.isHolisticReplayEnabled() == c.replay;
            p.build();
            // After the build both switches must read false, even where the variable had turned
            // one on before.
            const bool after = !p.isHolisticRecordEnabled() && !p.isHolisticReplayEnabled();
            const bool holds = before && after;
            // The child runs the fixture's SetUp again, with a directory of its own, but never
            // its TearDown.
            std::filesystem::remove_all(dir);
            // Expectations that fail in the child would not reach the parent, so the result
            // travels as the exit code. std::exit does not destroy locals, so the destructor of p
            // does not run.
            std::exit(holds ? 0 : 1);
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), "") << c.variable << "=" << value;
    }
}
