// The benchmark nodes, judged by the timestamps of the messages they send: pacing from the
// start time, the end line, catching up after a late send, and BenchmarkIn's batches and
// reports, on the host and on an emulated device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "flow/FlowFixtures.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/BenchmarkReport.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/BenchmarkIn.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"

namespace {

using namespace tavk;
using namespace flowtest;
using node::BenchmarkIn;
using node::BenchmarkOut;
using Clock = std::chrono::steady_clock;

// Drives BenchmarkOut and BenchmarkIn through real pipelines and checks how many messages come
// out, when, and what the reports and log lines say. HostOut and HostIn set up a host node with
// its output queues before the pipeline starts, and stop the pipeline when they go out of scope. A
// test starts the pipeline, sends its messages, waits for a log line or a queue, and then examines
// what has collected. Lower time bounds are tight and upper bounds generous, because a loaded
// machine can delay a message but not hasten it.
constexpr const char* ALL_SENT = "trace Benchmark out sent all messages!";
// A thirtieth of a second in nanoseconds, rounded down, so a bound built from it does not exceed
// the true schedule.
constexpr std::int64_t PERIOD_30 = 33'333'333;

// Four bytes per line times two lines is the 8 bytes of data. The pixel value 7 and the sequence
// number 42 are marks that the tests look for in the frames that come out.
std::shared_ptr<ImgFrame> smallFrame() {
    auto frame = std::make_shared<ImgFrame>();
    frame->setType(ImgFrame::Type::GRAY8);
    frame->setSize(4, 2);
    frame->setStride(4);
    frame->setData(std::vector<std::uint8_t>(8, 7));
    frame->setSequenceNum(42);
    return frame;
}

// The wait is bounded so that a lost message fails the test instead of hanging it. EXPECT is used
// because ASSERT returns without a value and does not compile in a function that has to return
// one.
template <class T>
std::shared_ptr<T> next(const std::shared_ptr<MessageQueue>& queue) {
    bool timedOut = false;
    auto message = queue->get<T>(20s, timedOut);
    EXPECT_FALSE(timedOut) << "nothing arrived";
    return message;
}

std::int64_t ns(Buffer::SteadyTime time) {
    return time.time_since_epoch().count();
}

// The output queue has room for 200 messages, more than the 90 a test asks for, so the whole run
// can collect there until the node logs its end line. The destructor stops the pipeline before the
// members are destroyed, while the node and the queue still exist.
struct HostOut {
    explicit HostOut(float fps, std::int32_t count) : node(std::make_shared<Logged<BenchmarkOut>>()) {
        node->setRunOnHost(true);
        node->setFps(fps);
        node->setNumMessagesToSend(count);
        p.add(node);
        out = node->out.createOutputQueue(200, true);
    }
    ~HostOut() { p.stop(); }
    Pipeline p{false};
    std::shared_ptr<Logged<BenchmarkOut>> node;
    std::shared_ptr<MessageQueue> out;
};

TEST(BenchmarkOutHost, ThirtyPerSecondForNinetyMessagesSpansThreeSeconds) {
    HostOut run(30.0f, 90);
    run.p.start();
    const auto frame = smallFrame();
    run.node->input.send(frame);
    ASSERT_TRUE(run.node->waitFor(ALL_SENT));
    // The size is read after the end line, when nothing more is to come, so a surplus message
    // would show up as well.
    ASSERT_EQ(run.out->getSize(), 90u);
    std::vector<std::shared_ptr<ImgFrame>> frames;
    for (int i = 0; i < 90; ++i) frames.push_back(next<ImgFrame>(run.out));
    // Never early: the schedule counts from the start, so a late first message (a loaded
    // machine) shortens the gap to the next by up to one period, never more.
    for (int i = 1; i < 90; ++i)
        EXPECT_GE(ns(frames[i]->getTimestamp()) - ns(frames[0]->getTimestamp()), (i - 1) * PERIOD_30) << i;
    const double span = static_cast<double>(ns(frames[89]->getTimestamp()) - ns(frames[0]->getTimestamp())) / 1e9;
    // Ninety messages have 89 gaps, about 2.97 s. Giving up one period for a late first message
    // leaves 88 periods, about 2.93 s.
    EXPECT_GE(span, 88 * PERIOD_30 / 1e9);  // the late first message again
    EXPECT_LT(span, 6.0);
    // Fresh frames with the template's metadata, sharing its pixels.
    EXPECT_NE(frames[0], frame);
    EXPECT_EQ(frames[0]->data, frame->data);
    EXPECT_EQ(frames[5]->getSequenceNum(), 42);
    EXPECT_EQ(frames[5]->getWidth(), 4u);
}

TEST(BenchmarkOutHost, CountsAndTheSameObjectForOtherMessages) {
    {
        // A count of 0 is a real limit and does not mean endless: the node logs its end line and
        // the queue stays empty.
        HostOut run(0.0f, 0);
        run.p.start();
        run.node->input.send(smallFrame());
        ASSERT_TRUE(run.node->waitFor(ALL_SENT));
        EXPECT_EQ(run.out->getSize(), 0u);
    }
    {
        HostOut run(0.0f, 3);
        run.p.start();
        const auto buffer = timed(12.5, 9);
        run.node->input.send(buffer);
        ASSERT_TRUE(run.node->waitFor(ALL_SENT));
        ASSERT_EQ(run.out->getSize(), 3u);
        for (int i = 0; i < 3; ++i) {
            const auto sent = next<Buffer>(run.out);
            // A plain buffer goes out as the same object three times, with its own timestamp of
            // 12.5 ms. An image frame, in contrast, is sent as a new object stamped with the time
            // of sending.
            EXPECT_EQ(sent, buffer);
            EXPECT_DOUBLE_EQ(hostMs(*sent), 12.5);
        }
    }
}

// One send held up for several periods: the deadlines stay on the start time's schedule, so
// the sends after it go out back to back until the schedule is met again.
TEST(BenchmarkOutHost, LateSendIsCaughtUp) {
    constexpr std::int64_t PERIOD = 200'000'000;  // 5 per second
    HostOut run(5.0f, 6);
    int seen = 0;
    run.out->addCallback([&](std::shared_ptr<ADatatype>) {
        // The counter is 1 on the second call, so message 1, due at 200 ms, is held until about
        // 900 ms. Messages 2, 3 and 4 were due at 400, 600 and 800 ms and follow at once; message
        // 5, due at 1000 ms, is on schedule again.
        if (seen++ == 1) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    });
    run.p.start();
    run.node->input.send(smallFrame());
    ASSERT_TRUE(run.node->waitFor(ALL_SENT));
    std::vector<std::int64_t> t;
    for (int i = 0; i < 6; ++i) t.push_back(ns(next<ImgFrame>(run.out)->getTimestamp()) - 0);
    // The 20 ms allow for a first message that was itself a little late, which shortens its
    // distance to the later ones.
    for (int i = 1; i < 6; ++i) EXPECT_GE(t[i] - t[0], i * PERIOD - 20'000'000) << i;
    // Messages 2, 3 and 4 were all due by the time message 1 was through.
    EXPECT_GE(t[2] - t[1], 700'000'000 - 20'000'000);
    // Two regular gaps would take 400 ms. Less than one period for both shows that the schedule
    // was not moved along by the delay.
    EXPECT_LT(t[4] - t[2], PERIOD);
    EXPECT_GE(t[5] - t[0], 5 * PERIOD - 20'000'000);
}

// The input blocks and has room for 2000 messages, as has the passthrough queue, so the largest
// run here, 1002 messages, loses none. A dropped message would shift which one triggers a report.
struct HostIn {
    explicit HostIn(std::uint32_t n, bool latencies) : node(std::make_shared<Logged<BenchmarkIn>>()) {
        node->setRunOnHost(true);
        node->sendReportEveryNMessages(n);
        node->measureIndividualLatencies(latencies);
        node->input.setBlocking(true);
        node->input.setMaxSize(2000);
        p.add(node);
        reports = node->report.createOutputQueue(8, false);
        passed = node->passthrough.createOutputQueue(2000, true);
    }
    ~HostIn() { p.stop(); }
    // A buffer sent `ageMs` ago by the host clock.
    static std::shared_ptr<Buffer> aged(int ageMs, std::int64_t sequence) {
        auto buffer = std::make_shared<Buffer>();
        // Latency is the time since this stamp, so backdating it sets a lower bound that a slow
        // machine can only raise.
        buffer->setTimestamp(Clock::now() - std::chrono::milliseconds(ageMs));
        buffer->setSequenceNum(sequence);
        return buffer;
    }
    Pipeline p{false};
    std::shared_ptr<Logged<BenchmarkIn>> node;
    std::shared_ptr<MessageQueue> reports;
    std::shared_ptr<MessageQueue> passed;
};

TEST(BenchmarkInHost, ThreeMeasuredThenTheFourthReports) {
    HostIn run(3, true);
    run.p.start();
    for (int i = 1; i <= 9; ++i) run.node->input.send(HostIn::aged(50, i));
    // Once message 9 has come through, the node is done with message 8. Both reports are therefore
    // queued already and can be counted without waiting.
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(next<Buffer>(run.passed)->getSequenceNum(), i);
    // Messages 1-3 measured, 4 reports, 5-7 measured, 8 reports, 9 opens the next batch.
    ASSERT_EQ(run.reports->getSize(), 2u);
    const auto report = next<BenchmarkReport>(run.reports);
    EXPECT_EQ(report->numMessagesReceived, 3.0f);
    ASSERT_EQ(report->latencies.size(), 3u);
    float sum = 0;
    for (const float latency : report->latencies) {
        // Latencies are in seconds: a buffer stamped 50 ms in the past gives at least 0.05.
        EXPECT_GE(latency, 0.05f);
        sum += latency;
    }
    EXPECT_FLOAT_EQ(report->averageLatency, sum / 3);
    EXPECT_GT(report->timeTotal, 0.0f);
    EXPECT_FLOAT_EQ(report->fps, 3.0f / report->timeTotal);
    EXPECT_TRUE(run.node->waitFor("warning FPS: ", 2));
    EXPECT_TRUE(run.node->waitFor("warning Average latency: ", 2));
}

TEST(BenchmarkInHost, MoreThanAThousandLatenciesWarnOnceAndAttachNone) {
    // 1001 is the smallest batch above the limit named in the warning. Message 1002 is needed
    // because the report goes out on the message after the batch.
    HostIn run(1001, true);
    run.p.start();
    for (int i = 1; i <= 1002; ++i) run.node->input.send(HostIn::aged(0, i));
    const auto report = next<BenchmarkReport>(run.reports);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->numMessagesReceived, 1001.0f);
    EXPECT_TRUE(report->latencies.empty());
    const std::string warning = "warning Number of messages > 1000, latencies not individually attached.";
    EXPECT_TRUE(run.node->waitFor(warning));
    // Counted after the wait, so the line is known to be there; a warning for each message over
    // the limit would give more than one.
    EXPECT_EQ(run.node->count(warning), 1u);
}

TEST(BenchmarkOnDevice, PacedFramesSpanThreeSecondsOfDeviceTime) {
    EmulatedSession session;
    Pipeline p(session.device);
    auto node = p.create<BenchmarkOut>();
    node->setFps(30.0f);
    node->setNumMessagesToSend(90);
    auto in = node->input.createInputQueue(2, true);
    auto out = node->out.createOutputQueue(200, true);
    p.start();
    in->send(smallFrame());
    std::vector<std::shared_ptr<ImgFrame>> frames;
    for (int i = 0; i < 90; ++i) frames.push_back(next<ImgFrame>(out));
    ASSERT_EQ(frames.size(), 90u);
    const auto first = ns(frames.front()->getTimestampDevice());
    // Device timestamps are taken where the frames are paced, so the time spent on the link to the
    // host does not disturb the gaps.
    for (int i = 1; i < 90; ++i) EXPECT_GE(ns(frames[i]->getTimestampDevice()) - first, i * PERIOD_30 - 1'000'000) << i;
    const double span = static_cast<double>(ns(frames.back()->getTimestampDevice()) - first) / 1e9;
    EXPECT_LT(span, 6.0);
    EXPECT_EQ(frames[3]->getSequenceNum(), 42);
    // The frame has crossed the link, so its pixels are compared by value, not by shared pointer
    // as in the host test.
    EXPECT_EQ(std::vector<std::uint8_t>(frames[3]->getData().begin(), frames[3]->getData().end()),
              std::vector<std::uint8_t>(8, 7));
    p.stop();
}

TEST(BenchmarkOnDevice, BenchmarkInReportsOnTheMessageAfterEachBatch) {
    EmulatedSession session;
    DeviceLog log(session.device);
    Pipeline p(session.device);
    auto node = p.create<BenchmarkIn>();
    node->sendReportEveryNMessages(3);
    node->input.setBlocking(true);
    node->input.setMaxSize(16);
    auto in = node->input.createInputQueue(16, true);
    auto reports = node->report.createOutputQueue(8, false);
    auto passed = node->passthrough.createOutputQueue(16, true);
    p.start();
    for (int i = 1; i <= 5; ++i) {
        auto buffer = std::make_shared<Buffer>();
        // The device node measures latency from the device timestamp, so that is the one set 50 ms
        // back here.
        buffer->setTimestampDevice(Clock::now() - std::chrono::milliseconds(50));
        buffer->setSequenceNum(i);
        in->send(buffer);
    }
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(next<Buffer>(passed)->getSequenceNum(), i);
    const auto report = next<BenchmarkReport>(reports);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->numMessagesReceived, 3.0f);
    EXPECT_GE(report->averageLatency, 0.05f);
    EXPECT_TRUE(report->latencies.empty());
    // Messages 1 to 3 are measured, 4 reports and 5 opens the next batch, so the one report
    // already taken is the only one.
    EXPECT_EQ(reports->getSize(), 0u);
    EXPECT_TRUE(log.waitFor("FPS: ", LogLevel::WARN));
    p.stop();
}

// A device node's log lines belong to the session that sent its pipeline: a second host that
// opens the device meanwhile gets none of them (its link is the device's newest).
TEST(BenchmarkOnDevice, ANodesLinesStayWithItsPipelinesSessionWhenAnotherHostOpensTheDevice) {
    EmulatedSession session;
    DeviceLog log(session.device);
    Pipeline p(session.device);
    auto node = p.create<BenchmarkIn>();
    // With batches of one, every second message reports: the six messages sent below give reports
    // on 2, 4 and 6, enough for the two lines waited for.
    node->sendReportEveryNMessages(1);
    node->logReportsAsWarnings(true);
    auto in = node->input.createInputQueue(16, true);
    auto passed = node->passthrough.createOutputQueue(16, false);
    p.start();
    // Opened after the start, so that this session is the newer one while the node is logging.
    auto other = std::make_shared<tavk::Device>(tavk::DeviceInfo(session.emulated->address()));
    DeviceLog otherLog(other);
    for (int i = 1; i <= 6; ++i) {
        auto buffer = std::make_shared<Buffer>();
        buffer->setTimestampDevice(Clock::now());
        buffer->setSequenceNum(i);
        in->send(buffer);
    }
    EXPECT_TRUE(log.waitFor("FPS: ", LogLevel::WARN, 2));
    // Waiting for the lines in the first log comes first; otherwise a zero here could just mean
    // that nothing had been logged yet.
    EXPECT_EQ(otherLog.count("FPS: ", LogLevel::WARN), 0u);
    p.stop();
}

}  // namespace
