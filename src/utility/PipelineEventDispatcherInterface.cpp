/*
 * Implements a scoped event that reports its end to a dispatcher on destruction, unless it was
 * moved from or a new exception is unwinding. The dispatcher is held by plain pointer and must
 * outlive the event.
 */
#include "tavk/utility/PipelineEventDispatcherInterface.hpp"

#include <exception>
#include <utility>

namespace tavk::utility {

using Block = PipelineEventDispatcherInterface::BlockPipelineEvent;

// Exceptions already in flight are counted at the start, so an event created during unwinding can
// still report its end.
Block::BlockPipelineEvent(PipelineEventDispatcherInterface* dispatcher, PipelineEventType type, std::string source,
                          std::uint64_t sequenceNum)
    : dispatcher(dispatcher),
      type(type),
      source(std::move(source)),
      sequenceNum(sequenceNum),
      uncaughtAtStart(std::uncaught_exceptions()) {}

// Clearing the other object's dispatcher leaves only the new one to report.
Block::BlockPipelineEvent(BlockPipelineEvent&& other) noexcept
    : dispatcher(std::exchange(other.dispatcher, nullptr)),
      type(other.type),
      source(std::move(other.source)),
      sequenceNum(other.sequenceNum),
      queueSize(other.queueSize),
      producedNothing(other.producedNothing),
      uncaughtAtStart(other.uncaughtAtStart) {}

Block::~BlockPipelineEvent() {
    // A read or send that throws reports no end.
    if (dispatcher == nullptr || std::uncaught_exceptions() > uncaughtAtStart) return;
    try {
        dispatcher->endBlockEvent(type, source, sequenceNum, queueSize,
                                  producedNothing ? PipelineEventStatus::TIMED_OUT : PipelineEventStatus::OK);
    } catch (...) {
        // Reporting must never turn a finished read into a failure.
    }
}

}  // namespace tavk::utility
