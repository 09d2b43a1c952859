// The Sync and MessageDemux nodes: one table of timed inputs run by the host loop and by an
// emulated device, the build checks across two devices, system timestamps, unlinked inputs,
// the warnings of a node that never syncs, and groups with a missing member.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "flow/FlowFixtures.hpp"
#include "support/ErrorText.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "tavk/pipeline/node/MessageDemux.hpp"
#include "tavk/pipeline/node/Sync.hpp"

namespace {

using namespace tavk;
using namespace flowtest;
using tavk::test::errorOf;
using node::MessageDemux;
using node::Sync;
using Source = SyncProperties::TimestampSource;

// Feeds buffers with chosen timestamps to Sync and MessageDemux and compares the groups, members
// and log lines that come back. For the table, configure applies a SyncCase to a node, runOnHost
// or runOnDevice sends its feeds and collects an Outcome, and expectedGroups works out the stamps
// and numbers to compare it with. Because the timestamps are fixed numbers and not clock readings,
// the pairing does not depend on thread timing. Nodes log from threads of their own, so the tests
// wait for a log line before they count or rely on it.
constexpr const char* SEND_ANYWAY =
    "but the messages are still not in sync. The node will send the messages anyway.";
// This is also the beginning of SEND_ANYWAY, so counting it would count those lines too. It is
// used where the attempts are unlimited and the longer text is not expected.
constexpr const char* STUCK = "but the messages are still not in sync.";
constexpr const char* NO_SYSTEM_TIMESTAMP =
    "Buffer does not have system timestamp, but Sync node is set to use system timestamps for synchronization.";

// The times are in sending order and must differ within one feed, because sequenceOf finds a
// message by its time and returns the first match.
struct Feed {
    std::string input;
    std::vector<double> ms;
};

// A group as the test sees it: member name to timestamp, and the group's own stamp and number.
struct Group {
    std::map<std::string, double> members;
    double ms = 0;
    std::int64_t sequence = 0;
    // Comparing doubles exactly works because times travel as whole nanoseconds: 9.999999 ms
    // becomes 9999999 ns and is divided back to the same double.
    bool operator==(const Group&) const = default;
};

// Lets gtest print the groups of a failed comparison in readable form. It has to be in the
// namespace of Group to be found.
std::ostream& operator<<(std::ostream& os, const Group& g) {
    os << "{";
    for (const auto& [name, ms] : g.members) os << name << ":" << ms << " ";
    return os << "@" << g.ms << " #" << g.sequence << "}";
}

struct SyncCase {
    std::string name;
    std::int64_t thresholdNs;
    // With -1 there is no limit. A limit of n allows n + 1 replacements before the group is sent
    // as it is: one for 0, three for 2.
    int attempts;
    std::vector<Feed> feeds;
    std::vector<std::map<std::string, double>> groups;
    // How often the node warns that it sends an unsynchronised group. A limit of 0 expects no
    // warning, even though its group is just as far apart.
    std::size_t sendAnyway;
};

// Message i of feed k carries sequence number 100 k + i.
std::int64_t sequenceOf(const SyncCase& c, const std::string& input, double ms) {
    // In OldestOfThreeIsReplaced, for example, c at 48 ms is message 1 of feed 2 and gets number
    // 201. A time that is not in the feed gives -1, which no sent message carries.
    for (std::size_t k = 0; k < c.feeds.size(); ++k) {
        if (c.feeds[k].input != input) continue;
        for (std::size_t i = 0; i < c.feeds[k].ms.size(); ++i)
            if (c.feeds[k].ms[i] == ms) return static_cast<std::int64_t>(100 * k + i);
    }
    return -1;
}

// The group takes the stamp of its newest member; among equal stamps the later name's.
std::vector<Group> expectedGroups(const SyncCase& c) {
    std::vector<Group> result;
    for (const auto& members : c.groups) {
        Group g{members};
        std::string newest;
        // The map runs through the names in order, and >= lets a later name win a tie. With a and
        // b both at 5 ms, b is the newest and the group gets number 100.
        for (const auto& [name, ms] : members)
            if (newest.empty() || ms >= members.at(newest)) newest = name;
        g.ms = members.at(newest);
        g.sequence = sequenceOf(c, newest, g.ms);
        result.push_back(g);
    }
    return result;
}

// Brings a delivered group into the form that expectedGroups produces. The group's own stamp and
// number are read from the group itself, not derived from its members, so the node's choice is
// what gets tested.
Group seen(const MessageGroup& group) {
    Group g;
    for (const auto& [name, message] : group) g.members[name] = hostMs(*std::dynamic_pointer_cast<Buffer>(message));
    g.ms = hostMs(group);
    g.sequence = group.getSequenceNum();
    return g;
}

// A group is in sync when its spread is less than the threshold, not equal to it: 0 and 10 ms fail
// at 10 ms, while 9.999999 passes. In OldestOfThreeIsReplaced, a=0 is replaced by 50; now c=40 is
// the oldest and exactly 10 ms behind, so it becomes 48, and the spread of 5 ms passes. In the
// case with two attempts, a reaches 60, still 40 ms from b, and the group goes out with a warning.
const std::vector<SyncCase> CASES = {
    {"ExactThresholdIsOutOfSync", 10'000'000, -1, {{"a", {0, 10}}, {"b", {10}}}, {{{"a", 10}, {"b", 10}}}, 0},
    {"JustBelowThresholdIsInSync", 10'000'000, -1, {{"a", {0}}, {"b", {9.999999}}}, {{{"a", 0}, {"b", 9.999999}}}, 0},
    {"AttemptsZeroReplacesOnceQuietly", 10'000'000, 0, {{"a", {0, 30}}, {"b", {100}}}, {{{"a", 30}, {"b", 100}}}, 0},
    {"AttemptsTwoReplacesThriceThenWarns",
     10'000'000,
     2,
     {{"a", {0, 20, 40, 60}}, {"b", {100}}},
     {{{"a", 60}, {"b", 100}}},
     1},
    {"OldestOfThreeIsReplaced",
     10'000'000,
     -1,
     {{"a", {0, 50}}, {"b", {45}}, {"c", {40, 48}}},
     {{{"a", 50}, {"b", 45}, {"c", 48}}},
     0},
    {"EqualStampsTakeTheLaterInput", 1'000'000, -1, {{"a", {5, 7}}, {"b", {5, 7}}},
     {{{"a", 5}, {"b", 5}}, {{"a", 7}, {"b", 7}}}, 0},
};

// Has to run before the pipeline starts, because indexing inputs by name is what creates them and
// the node's inputs are fixed from then on.
void configure(Sync& sync, const SyncCase& c) {
    sync.setSyncThreshold(std::chrono::nanoseconds(c.thresholdNs));
    sync.setSyncAttempts(c.attempts);
    for (const auto& feed : c.feeds) {
        // Every timed message is kept: none may be dropped before the node reads it.
        sync.inputs[feed.input].setBlocking(true);
        // Far more than the longest feed, which has four messages, so sending does not have to
        // wait for the node.
        sync.inputs[feed.input].setMaxSize(100);
    }
}

// A timeout marks the test as failed but does not end it. The table runs skip an empty result,
// which leaves the list of groups short for the comparison.
std::shared_ptr<MessageGroup> nextGroup(const std::shared_ptr<MessageQueue>& out) {
    bool timedOut = false;
    auto group = out->get<MessageGroup>(20s, timedOut);
    EXPECT_FALSE(timedOut) << "no group arrived";
    return group;
}

struct Outcome {
    std::vector<Group> groups;
    std::size_t sendAnyway = 0;
};

// Sends one feed completely before the next. The order across inputs does not matter, since the
// node keeps a queue per input and pairs by timestamp.
Outcome runOnHost(const SyncCase& c) {
    Pipeline p(false);
    auto sync = std::make_shared<Logged<Sync>>();
    sync->setRunOnHost(true);
    p.add(sync);
    configure(*sync, c);
    auto out = sync->out.createOutputQueue(16, false);
    p.start();
    for (std::size_t k = 0; k < c.feeds.size(); ++k)
        for (std::size_t i = 0; i < c.feeds[k].ms.size(); ++i)
            sync->inputs[c.feeds[k].input].send(timed(c.feeds[k].ms[i], static_cast<std::int64_t>(100 * k + i)));
    Outcome outcome;
    for (std::size_t g = 0; g < c.groups.size(); ++g)
        if (auto group = nextGroup(out)) outcome.groups.push_back(seen(*group));
    // The result is not checked here: if the warning does not come, the count compared by the
    // caller is wrong.
    if (c.sendAnyway > 0) sync->waitFor(SEND_ANYWAY, c.sendAnyway);
    p.stop();
    p.wait();
    // Read after stop and wait, when the node can no longer add lines, so a surplus warning is
    // counted too.
    outcome.sendAnyway = sync->count(SEND_ANYWAY);
    return outcome;
}

// The same run as runOnHost, except that messages reach the node through host queues and warnings
// come back as device log records. The session is created in here because stopping the pipeline
// closes its device, so it cannot serve a second row.
Outcome runOnDevice(const SyncCase& c) {
    EmulatedSession session;
    const auto device = session.device;
    DeviceLog log(device);
    Pipeline p(device);
    auto sync = p.create<Sync>();
    configure(*sync, c);
    std::vector<std::shared_ptr<InputQueue>> queues;
    // Filled in the order of the feeds, so that index k below means the same input in both lists.
    for (const auto& feed : c.feeds) queues.push_back(sync->inputs[feed.input].createInputQueue(100, true));
    auto out = sync->out.createOutputQueue(16, false);
    p.start();
    for (std::size_t k = 0; k < c.feeds.size(); ++k)
        for (std::size_t i = 0; i < c.feeds[k].ms.size(); ++i)
            queues[k]->send(timed(c.feeds[k].ms[i], static_cast<std::int64_t>(100 * k + i)));
    Outcome outcome;
    for (std::size_t g = 0; g < c.groups.size(); ++g)
        if (auto group = nextGroup(out)) outcome.groups.push_back(seen(*group));
    if (c.sendAnyway > 0) log.waitFor(SEND_ANYWAY, LogLevel::WARN, c.sendAnyway);
    p.stop();
    outcome.sendAnyway = log.count(SEND_ANYWAY, LogLevel::WARN);
    return outcome;
}

// A pipeline closes its device when it stops: each run gets a fresh emulated device.
class SyncOnDevice : public testing::Test {
protected:
    void SetUp() override { session = std::make_unique<EmulatedSession>(); }
    void TearDown() override { session.reset(); }
    std::unique_ptr<EmulatedSession> session;
};

TEST(SyncHostLoop, TimedInputTable) {
    for (const auto& c : CASES) {
        // Adds the row's name to a failure message; the rows share the same two checks and could
        // not be told apart otherwise.
        SCOPED_TRACE(c.name);
        const auto outcome = runOnHost(c);
        EXPECT_EQ(outcome.groups, expectedGroups(c));
        EXPECT_EQ(outcome.sendAnyway, c.sendAnyway);
    }
}

TEST(SyncOnDeviceTable, TimedInputTable) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        const auto outcome = runOnDevice(c);
        EXPECT_EQ(outcome.groups, expectedGroups(c));
        EXPECT_EQ(outcome.sendAnyway, c.sendAnyway);
    }
}

// With no limit and inputs that never come close, the node keeps replacing the oldest message;
// its warnings come at most once a second instead of on every pass.
TEST(SyncHostLoop, NeverSyncingKeepsTryingWithRateLimitedWarnings) {
    Pipeline p(false);
    auto sync = std::make_shared<Logged<Sync>>();
    sync->setRunOnHost(true);
    p.add(sync);
    sync->inputs["a"].setBlocking(true);
    sync->inputs["a"].setMaxSize(200);
    sync->inputs["b"];  // inputs are fixed when the node starts
    auto out = sync->out.createOutputQueue(16, false);
    const auto started = std::chrono::steady_clock::now();
    p.start();
    sync->inputs["b"].send(timed(10000));
    constexpr int PASSES = 150;
    // Sends 151 messages, 0 to 150 ms. The first takes a's place and the other 150 replace it one
    // by one, which is the number in the log line waited for below. The queue of 200 holds them
    // all.
    for (int i = 0; i <= PASSES; ++i) sync->inputs["a"].send(timed(i));
    ASSERT_TRUE(sync->waitFor("There have been " + std::to_string(PASSES) + " attempts to sync"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(out->getSize(), 0u);

    const auto warnings = sync->count(STUCK);
    EXPECT_GE(warnings, 1u);
    // The first warning may come at once and the others at least a second apart: after 2.5
    // seconds, at most 3.
    EXPECT_LE(static_cast<double>(warnings), 1.0 + seconds);
    // A warning consists of several lines, one for each input and one for the current timestamp,
    // so their counts must agree. The time of a differs from warning to warning and is left out of
    // the text; b is the newest message, is not replaced, and stays at 10000 ms.
    EXPECT_EQ(sync->count("warning Output a timestamp is"), warnings);
    EXPECT_EQ(sync->count("warning Output b timestamp is 10000 ms"), warnings);
    EXPECT_EQ(sync->count("warning Current timestamp"), warnings);

    // Still trying: a close enough message ends the wait.
    sync->inputs["a"].send(timed(10000));
    const auto group = nextGroup(out);
    ASSERT_TRUE(group);
    EXPECT_EQ(seen(*group).members, (std::map<std::string, double>{{"a", 10000}, {"b", 10000}}));
    p.stop();
}

TEST_F(SyncOnDevice, NeverSyncingKeepsTryingWithRateLimitedWarnings) {
    DeviceLog log(session->device);
    Pipeline p(session->device);
    auto sync = p.create<Sync>();
    sync->inputs["a"].setBlocking(true);
    sync->inputs["a"].setMaxSize(200);
    auto a = sync->inputs["a"].createInputQueue(200, true);
    auto b = sync->inputs["b"].createInputQueue(4, true);
    auto out = sync->out.createOutputQueue(16, false);
    const auto started = std::chrono::steady_clock::now();
    p.start();
    b->send(timed(10000));
    constexpr int PASSES = 150;
    for (int i = 0; i <= PASSES; ++i) a->send(timed(i));
    // Sent right behind the others. Its group arriving shows that the device has worked through
    // the whole backlog, without a need to follow its progress in the log.
    a->send(timed(10000));
    ASSERT_TRUE(nextGroup(out));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Log records and groups come back separately, so the group's arrival does not mean that the
    // warning has been received.
    ASSERT_TRUE(log.waitFor("still not in sync", LogLevel::WARN));
    p.stop();
    // Counted after the stop, so that this count and the one for b below look at the same records.
    const auto warnings = log.count("still not in sync", LogLevel::WARN);
    EXPECT_LE(static_cast<double>(warnings), 1.0 + seconds);
    EXPECT_EQ(log.count("Output b timestamp is 10000 ms", LogLevel::WARN), warnings);
}

TEST_F(SyncOnDevice, InputsFromTwoDevicesNeedAHostOrSystemSource) {
    EmulatedSession second("qrnc4-poe", "18443010C1E5A70F01");  // a pipeline takes one device per id
    struct Row {
        Source source;
        bool onHost;
        std::string error;
    };
    const std::string deviceError =
        "Sync: TimestampSource::DEVICE cannot synchronize inputs from more than one device - use HOST or SYSTEM";
    const std::string defaultError =
        "Sync: inputs from more than one device with the default timestamp source require the node to run on the "
        "host (setRunOnHost(true)), or an explicit HOST/SYSTEM timestamp source";
    // DEVICE is refused wherever the node runs, and DEFAULT is accepted only on the host. HOST and
    // SYSTEM are accepted although the node runs on a device.
    for (const auto& row : std::vector<Row>{{Source::DEVICE, true, deviceError},
                                            {Source::DEVICE, false, deviceError},
                                            {Source::DEFAULT, false, defaultError},
                                            {Source::DEFAULT, true, "no error"},
                                            {Source::HOST, false, "no error"},
                                            {Source::SYSTEM, false, "no error"}}) {
        // Puts the row into one number for the failure message: the tens are the source, the last
        // digit is 1 for the host.
        SCOPED_TRACE(static_cast<int>(row.source) * 10 + row.onHost);
        Pipeline p(session->device);
        auto first = p.create<node::BenchmarkOut>();
        // Created for the second device explicitly and then added, since the pipeline's own create
        // would place it on the first one.
        auto other = node::BenchmarkOut::create(second.device);
        p.add(other);
        auto sync = p.create<Sync>();
        sync->setRunOnHost(row.onHost);
        sync->setTimestampSource(row.source);
        first->out.link(sync->inputs["a"]);
        other->out.link(sync->inputs["b"]);
        // The pipeline is built but not started: the check belongs to the build, before any
        // message flows.
        EXPECT_EQ(errorOf([&] { p.build(); }), row.error);
    }
}

TEST(SyncHostLoop, SystemTimestampsAreRequiredUnderSystem) {
    Pipeline p(false);
    auto sync = std::make_shared<Logged<Sync>>();
    sync->setRunOnHost(true);
    sync->setTimestampSource(Source::SYSTEM);
    p.add(sync);
    sync->inputs["a"];
    sync->inputs["b"];
    auto out = sync->out.createOutputQueue(16, false);
    p.start();
    // The host and device stamps are 0 in each of these buffers, so only the system time can tell
    // them apart. A tick is 100 ns: 10 ms are 100000 ticks.
    const auto stamped = [](double ms) {
        auto buffer = timed(0);
        buffer->setTimestampSystem(Buffer::SystemTime(Buffer::SystemTicks(static_cast<std::int64_t>(ms * 10000))));
        return buffer;
    };
    // Exactly the threshold apart in system ticks: the older one is replaced.
    sync->inputs["a"].send(stamped(0));
    sync->inputs["b"].send(stamped(10));
    sync->inputs["a"].send(stamped(10));
    const auto group = nextGroup(out);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->getTimestampSource(), MessageGroup::TIMESTAMP_SYSTEM);
    // Both members are at 10 ms after the replacement. Had the node kept the first message of a,
    // the interval would be 10 ms.
    EXPECT_EQ(group->getIntervalNs(), 0);

    // This buffer has no system timestamp. The node stops with an error on it, so this step has to
    // be the last of the test.
    sync->inputs["a"].send(timed(20));
    sync->inputs["b"].send(stamped(20));
    EXPECT_TRUE(sync->waitFor(std::string("error Node threw exception, stopping the node. Exception message: ") +
                              NO_SYSTEM_TIMESTAMP));
    p.stop();
}

TEST_F(SyncOnDevice, SystemTimestampsAreRequiredUnderSystem) {
    DeviceLog log(session->device);
    Pipeline p(session->device);
    auto sync = p.create<Sync>();
    sync->setTimestampSource(Source::SYSTEM);
    auto a = sync->inputs["a"].createInputQueue(4, true);
    auto b = sync->inputs["b"].createInputQueue(4, true);
    p.start();
    a->send(timed(20));
    b->send(timed(20));
    // The exception is raised on the device and reaches the host as an error record in the log; no
    // call on the host throws.
    EXPECT_TRUE(log.waitFor(NO_SYSTEM_TIMESTAMP, LogLevel::ERR));
    p.stop();
}

TEST(SyncHostLoop, UnlinkedInputsAreLeftOutAndNamed) {
    Pipeline p(false);
    auto sync = std::make_shared<Logged<Sync>>();
    sync->setRunOnHost(true);
    p.add(sync);
    auto feeder = sync->inputs["a"].createInputQueue(4, true);
    // Naming the input creates it, with nothing linked to it. It is left out because a is linked;
    // where no input has a link, as in runOnHost, they all take part and can be sent to directly.
    sync->inputs["b"];
    auto out = sync->out.createOutputQueue(16, false);
    p.start();
    feeder->send(timed(1));
    const auto group = nextGroup(out);
    ASSERT_TRUE(group);
    // The group goes out with a alone. If b took part, the node would wait for a message that does
    // not come.
    EXPECT_EQ(group->getMessageNames(), std::vector<std::string>{"a"});
    EXPECT_TRUE(sync->waitFor("warning Input 'b' is not linked, leaving it out of the synchronization"));
    p.stop();
}

TEST_F(SyncOnDevice, UnlinkedInputsAreLeftOutAndNamed) {
    DeviceLog log(session->device);
    Pipeline p(session->device);
    auto sync = p.create<Sync>();
    auto feeder = sync->inputs["a"].createInputQueue(4, true);
    sync->inputs["b"];
    auto out = sync->out.createOutputQueue(16, false);
    p.start();
    feeder->send(timed(1));
    const auto group = nextGroup(out);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->getMessageNames(), std::vector<std::string>{"a"});
    EXPECT_TRUE(log.waitFor("Input 'b' is not linked, leaving it out of the synchronization", LogLevel::WARN));
    // The host prints a record's time as wall-clock time.
    const auto record = log.find("Input 'b' is not linked");
    ASSERT_TRUE(record);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // An hour is loose enough for clock differences and still far from what a count since startup
    // would show.
    EXPECT_NEAR(static_cast<double>(record->time.sec), static_cast<double>(now.count()), 3600.0);
    p.stop();
}

TEST(SyncHostLoop, NoInputsFailTheNode) {
    Pipeline p(false);
    auto sync = std::make_shared<Logged<Sync>>();
    sync->setRunOnHost(true);
    p.add(sync);
    p.start();
    // Starting does not fail. The exception is raised while the node runs, so the log is where it
    // can be seen.
    EXPECT_TRUE(sync->waitFor("Exception message: Sync node must have at least 1 input!"));
    p.stop();
}

TEST(SyncFunctions, TimestampsAndTheNewerBuffer) {
    auto a = timed(3);
    auto b = timed(3);
    EXPECT_DOUBLE_EQ(node::getTimestampMs(Source::HOST, a), 3.0);
    // DEFAULT has to be turned into a definite source before this function is called; it does not
    // choose one itself.
    EXPECT_EQ(errorOf([&] { node::getTimestampMs(Source::DEFAULT, a); }),
              "Invalid timestamp source: DEFAULT. This should not happen.");
    EXPECT_EQ(errorOf([&] { node::getTimestampMs(Source::SYSTEM, a); }), NO_SYSTEM_TIMESTAMP);
    EXPECT_EQ(node::getNewerBuffer(Source::DEVICE, a, b), b);  // equal: the second
    // With one buffer missing, the other one is the newer.
    EXPECT_EQ(node::getNewerBuffer(Source::HOST, a, nullptr), a);
    // Gives b a system time of a single tick. It is then passed first, so that the rule that the
    // second wins a tie cannot explain the result.
    b->setTimestampSystem(Buffer::SystemTime(Buffer::SystemTicks(1)));
    EXPECT_EQ(node::getNewerBuffer(Source::SYSTEM, b, a), b);  // only b has one
    EXPECT_DOUBLE_EQ(node::getTimestampMs(Source::SYSTEM, b), 0.0001);
}

// A group without the member an output names: logged each time, the other members still go
// out and the group is left as it was.
TEST(MessageDemuxHostLoop, MissingMemberIsLoggedAndTheGroupKept) {
    Pipeline p(false);
    auto demux = std::make_shared<Logged<MessageDemux>>();
    demux->setRunOnHost(true);
    p.add(demux);
    auto x = demux->outputs["x"].createOutputQueue(8, false);
    auto y = demux->outputs["y"].createOutputQueue(8, false);
    p.start();
    auto group = std::make_shared<MessageGroup>();
    const auto member = timed(4);
    group->add("y", member);
    // No output is called z. Its message is not delivered, but it has to remain in the group.
    group->add("z", timed(5));
    demux->input.send(group);
    // Sending the same group twice shows that the node takes nothing out of it: y must be found
    // again the second time.
    demux->input.send(group);
    demux->input.send(timed(6));
    EXPECT_TRUE(demux->waitFor("error Message group does not contain message with name: x", 2));
    // The buffer that is no group was sent last, so this line also means that both groups have
    // been handled and the queues are complete.
    EXPECT_TRUE(demux->waitFor("error Received message is not a message group - skipping"));
    bool timedOut = false;
    // The output passes on the very object that was added, so the pointers are compared.
    EXPECT_EQ(y->get<Buffer>(20s, timedOut), member);
    EXPECT_EQ(y->get<Buffer>(20s, timedOut), member);
    EXPECT_EQ(x->getSize(), 0u);
    EXPECT_EQ(group->getMessageNames(), (std::vector<std::string>{"y", "z"}));
    p.stop();
}

TEST_F(SyncOnDevice, MessageDemuxMissingMemberIsLoggedAndTheGroupKept) {
    DeviceLog log(session->device);
    Pipeline p(session->device);
    auto demux = p.create<MessageDemux>();
    auto in = demux->input.createInputQueue(4, true);
    auto x = demux->outputs["x"].createOutputQueue(8, false);
    auto y = demux->outputs["y"].createOutputQueue(8, false);
    p.start();
    auto group = std::make_shared<MessageGroup>();
    group->add("y", timed(4, 7));
    in->send(group);
    in->send(group);
    bool timedOut = false;
    for (int i = 0; i < 2; ++i) {
        const auto member = y->get<Buffer>(20s, timedOut);
        ASSERT_TRUE(member);
        // Across the device link the member arrives as a different object, so it is recognised by
        // its sequence number.
        EXPECT_EQ(member->getSequenceNum(), 7);
    }
    EXPECT_TRUE(log.waitFor("Message group does not contain message with name: x", LogLevel::ERR, 2));
    // Checked after the second error line, when both groups have passed the output x.
    EXPECT_EQ(x->getSize(), 0u);
    p.stop();
}

}  // namespace
