#include "tavk/utility/PipelineEventDispatcherInterface.hpp"

#include <exception>
#include <utility>

namespace tavk::utility {

using Block = PipelineEventDispatcherInterface::BlockPipelineEvent;

Block::BlockPipelineEvent(PipelineEventDispatcherInterface& dispatcher, PipelineEvent::Type type, std::string source,
                          std::int64_t sequenceNum)
    : dispatcher(&dispatcher),
      type(type),
      source(std::move(source)),
      sequenceNum(sequenceNum),
      uncaughtAtStart(std::uncaught_exceptions()) {}

Block::BlockPipelineEvent(BlockPipelineEvent&& other) noexcept
    : dispatcher(std::exchange(other.dispatcher, nullptr)),
      type(other.type),
      source(std::move(other.source)),
      sequenceNum(other.sequenceNum),
      cancelled(other.cancelled),
      queueSize(other.queueSize),
      endTimestamp(other.endTimestamp),
      uncaughtAtStart(other.uncaughtAtStart) {}

Block::~BlockPipelineEvent() {
    // A span left by an exception has no end.
    if (dispatcher == nullptr || std::uncaught_exceptions() > uncaughtAtStart) return;
    try {
        PipelineEvent event;
        event.type = type;
        event.source = source;
        event.sequenceNum = sequenceNum;
        event.queueSize = queueSize;
        event.status = cancelled ? PipelineEvent::Status::CANCELLED : PipelineEvent::Status::SUCCESS;
        dispatcher->endTrackedEvent(std::move(event), endTimestamp);
    } catch (...) {
        // Reporting must never turn a finished read or send into a failure.
    }
}

}  // namespace tavk::utility
