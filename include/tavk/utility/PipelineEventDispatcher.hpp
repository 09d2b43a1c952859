#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/Node.hpp"
#include "tavk/utility/PipelineEventDispatcherInterface.hpp"

namespace tavk::utility {

/// The event reporter a threaded node owns. It numbers the starts and pings of each event key,
/// pairs ends with their starts, stamps every event with the node's current id and sends it on
/// the node's event output.
class TAVK_API PipelineEventDispatcher : public PipelineEventDispatcherInterface {
public:
    /// What the dispatcher remembers of one key: its last event and whether a span is open.
    struct EventStatus {
        PipelineEvent event;   ///< the last event of the key
        bool ongoing = false;  ///< whether a span of the key is open
    };

    /// `nodeId` is the node's own id field (-1 until a pipeline adopts the node); `output` is
    /// the node's event output. Both must outlive the dispatcher.
    PipelineEventDispatcher(const Node::Id& nodeId, Node::Output* output);
    ~PipelineEventDispatcher() override;

    void startEvent(PipelineEvent::Type type, const std::string& source,
                    std::optional<std::uint32_t> queueSize) override;
    void startInputEvent(const std::string& source, std::optional<std::uint32_t> queueSize) override;
    void startOutputEvent(const std::string& source) override;
    void startCustomEvent(const std::string& source) override;
    void endEvent(PipelineEvent::Type type, const std::string& source, std::optional<std::uint32_t> queueSize) override;
    void endInputEvent(const std::string& source, std::optional<std::uint32_t> queueSize) override;
    void endOutputEvent(const std::string& source) override;
    void endCustomEvent(const std::string& source) override;
    void startTrackedEvent(PipelineEvent::Type type, const std::string& source, std::int64_t sequenceNum,
                           std::optional<SteadyTime> time) override;
    void startTrackedEvent(PipelineEvent event, std::optional<SteadyTime> time) override;
    void endTrackedEvent(PipelineEvent::Type type, const std::string& source, std::int64_t sequenceNum,
                         std::optional<SteadyTime> time) override;
    void endTrackedEvent(PipelineEvent event, std::optional<SteadyTime> time) override;
    void pingEvent(PipelineEvent::Type type, const std::string& source) override;
    void pingMainLoopEvent() override;
    void pingCustomEvent(const std::string& source) override;
    void pingInputEvent(const std::string& source, PipelineEvent::Status status,
                        std::optional<std::uint32_t> queueSize) override;
    BlockPipelineEvent blockEvent(PipelineEvent::Type type, const std::string& source, std::optional<SteadyTime> time,
                                  bool reportStart) override;
    BlockPipelineEvent inputBlockEvent(bool reportStart) override;
    BlockPipelineEvent outputBlockEvent(bool reportStart) override;
    BlockPipelineEvent customBlockEvent(const std::string& source, bool reportStart) override;

private:
    class Impl;
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk::utility
