#pragma once

#include "tavk/utility/Export.hpp"
// The refusal of a device that already runs a pipeline. Nothing was sent to the device, so a
// pipeline start that rolls back leaves such a device open.

#include <stdexcept>

namespace tavk::session {

/// Thrown by a pipeline start on a device that already runs a pipeline; `what()` is
/// "Pipeline is already running".
class TAVK_API PipelineAlreadyRunning : public std::runtime_error {
public:
    /// The refusal with its fixed message.
    PipelineAlreadyRunning() : std::runtime_error("Pipeline is already running") {}
};

}  // namespace tavk::session
