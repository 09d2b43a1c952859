// What a message queue and an output report to their node's event dispatcher.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/utility/PipelineEventDispatcherInterface.hpp"

using namespace std::chrono_literals;
using tavk::Buffer;
using tavk::MessageQueue;
using tavk::utility::PipelineEventDispatcherInterface;
using tavk::utility::PipelineEventStatus;
using tavk::utility::PipelineEventType;

namespace {

struct Event {
    std::string what;  // "ping", "start" or "end"
    std::string source;
    PipelineEventStatus status = PipelineEventStatus::OK;
    std::optional<std::uint32_t> size;
    bool operator==(const Event&) const = default;
};

class RecordingDispatcher : public PipelineEventDispatcherInterface {
public:
    bool enabled = true;
    std::vector<Event> events;

    bool isEnabled() const override { return enabled; }
    void startTrackedEvent(PipelineEventType, const std::string&, std::uint64_t, std::optional<SteadyTime>) override {}
    void endTrackedEvent(PipelineEventType, const std::string&, std::uint64_t, std::optional<SteadyTime>) override {}
    void pingInputEvent(const std::string& source, PipelineEventStatus status,
                        std::optional<std::uint32_t> size) override {
        events.push_back({"ping", source, status, size});
    }
    void pingMainLoopEvent() override {}
    BlockPipelineEvent blockEvent(PipelineEventType type, const std::string& source, std::optional<SteadyTime>,
                                  bool) override {
        events.push_back({"start", source});
        return BlockPipelineEvent(this, type, source, counter++);
    }

protected:
    void endBlockEvent(PipelineEventType, const std::string& source, std::uint64_t, std::optional<std::uint32_t> size,
                       PipelineEventStatus status) override {
        events.push_back({"end", source, status, size});
    }

private:
    std::uint64_t counter = 0;
};

}  // namespace

TEST(QueueEvents, PushesReportInputPingsWithSizes) {
    RecordingDispatcher dispatcher;
    MessageQueue queue("q", 2, false, &dispatcher);
    for (int i = 0; i < 3; ++i) queue.send(std::make_shared<Buffer>());
    const std::vector<Event> expected{{"ping", "q", PipelineEventStatus::OK, 1},
                                      {"ping", "q", PipelineEventStatus::OK, 2},
                                      {"ping", "q", PipelineEventStatus::OK, 2}};
    EXPECT_EQ(dispatcher.events, expected);
}

TEST(QueueEvents, RefusedTrySendReportsBlockedThenTimedOut) {
    RecordingDispatcher dispatcher;
    MessageQueue queue("q", 1, true, &dispatcher);
    queue.send(std::make_shared<Buffer>());
    dispatcher.events.clear();
    EXPECT_FALSE(queue.trySend(std::make_shared<Buffer>()));
    const std::vector<Event> expected{{"ping", "q", PipelineEventStatus::BLOCKED, 1},
                                      {"ping", "q", PipelineEventStatus::TIMED_OUT, 1}};
    EXPECT_EQ(dispatcher.events, expected);
}

TEST(QueueEvents, ReadsAreBracketedAndEmptyReadsEndTimedOut) {
    RecordingDispatcher dispatcher;
    MessageQueue queue("q", 4, true, &dispatcher);
    queue.send(std::make_shared<Buffer>());
    queue.send(std::make_shared<Buffer>());
    dispatcher.events.clear();
    queue.get();
    queue.tryGetAll();
    queue.tryGet();
    const std::vector<Event> expected{{"start", "q"}, {"end", "q", PipelineEventStatus::OK, 1},
                                      {"start", "q"}, {"end", "q", PipelineEventStatus::OK, 0},
                                      {"start", "q"}, {"end", "q", PipelineEventStatus::TIMED_OUT, std::nullopt}};
    EXPECT_EQ(dispatcher.events, expected);

    dispatcher.events.clear();
    queue.close();
    EXPECT_THROW(queue.get(), MessageQueue::QueueException);
    EXPECT_EQ(dispatcher.events, (std::vector<Event>{{"start", "q"}}));  // a read that throws reports no end

    dispatcher.enabled = false;
    MessageQueue quiet("quiet", 4, true, &dispatcher);
    quiet.send(std::make_shared<Buffer>());
    quiet.get();
    EXPECT_EQ(dispatcher.events.size(), 1U);
}
