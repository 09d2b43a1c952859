#pragma once
// The owning pipeline as a session thread holds it for one call.
//
// A pipeline's destructor stops it and closes its devices, and closing a device joins that
// device's session threads. Were the last reference dropped on one of them (the application let
// go of its pipeline while the monitor was telling it of a state change), that thread would end
// up waiting for itself, or for a close that waits for it. So a session thread never drops the
// reference: it hands it to the release thread, which belongs to no session.

#include <memory>
#include <utility>

namespace tavk {
class PipelineImpl;
}

namespace tavk::session {

/// Starts the release thread if it does not run yet. A monitor starts it when it starts, so the
/// thread is there before a device is lost, not one more thread after the first loss.
void startReleaseThread();

/// Drops `pipeline` on the release thread (started on first use, never joined: it holds nothing
/// between hand-overs).
void releaseAwayFromSessions(std::shared_ptr<PipelineImpl> pipeline);

/// Waits until every pipeline handed over before the call has been dropped. The release thread
/// may destroy a pipeline, and run its nodes' destructors, after the application let go of it
/// and closed its devices: what those destructors use must not be changed under them (the
/// process-wide seams tests restore, for one). Returns at once on the release thread; never
/// call it from a pipeline's teardown, which the release thread may be waiting for.
void waitForHandedOverReleases();

/// Waits until `pipeline` is neither waiting on the release thread nor being dropped there, so
/// its nodes have stopped and been destroyed unless someone else still holds it. Returns at once
/// on the release thread and on a pipeline's own threads (a pipeline whose teardown closes its
/// device waits for nothing), and for a reference that never pointed to a pipeline.
void waitForReleaseOf(const std::weak_ptr<PipelineImpl>& pipeline);

/// Marks the calling thread, while it lives, as one a pipeline runs and joins (a node's loop, a
/// device's start or close, the background stop): a pipeline's teardown may wait for it.
class PipelineThreadScope {
public:
    PipelineThreadScope();
    ~PipelineThreadScope();
    PipelineThreadScope(const PipelineThreadScope&) = delete;
    PipelineThreadScope& operator=(const PipelineThreadScope&) = delete;
};

/// A strong reference taken on a session thread for one call, given up through the release thread.
class HeldPipeline {
public:
    explicit HeldPipeline(std::shared_ptr<PipelineImpl> pipeline) : pipeline(std::move(pipeline)) {}
    ~HeldPipeline() { releaseAwayFromSessions(std::move(pipeline)); }
    HeldPipeline(const HeldPipeline&) = delete;
    HeldPipeline& operator=(const HeldPipeline&) = delete;

    explicit operator bool() const { return pipeline != nullptr; }
    PipelineImpl* operator->() const { return pipeline.get(); }

private:
    std::shared_ptr<PipelineImpl> pipeline;
};

}  // namespace tavk::session
