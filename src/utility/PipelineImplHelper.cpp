#include "utility/PipelineImplHelper.hpp"

#include "pipeline/PipelineImpl.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::utility {

// Record and replay nodes are inserted by the recording subsystem; until it is present a
// pipeline asked to record or replay says so instead of silently running live.
void PipelineImplHelper::setupHolisticRecordAndReplay(const std::weak_ptr<PipelineImpl>& pipeline) {
    const auto impl = pipeline.lock();
    if (!impl) return;
    if (impl->isHolisticRecordEnabled() || impl->isHolisticReplayEnabled()) {
        logger::warn("Holistic record and replay are not available in this build; the pipeline runs live");
    }
}

}  // namespace tavk::utility
