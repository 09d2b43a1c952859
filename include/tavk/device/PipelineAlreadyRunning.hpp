#pragma once

#include "tavk/utility/Export.hpp"
// The refusal of a device that already runs a pipeline. Nothing was sent to the device, so a
// pipeline start that rolls back leaves such a device open.

#include <stdexcept>

namespace tavk::session {

class TAVK_API PipelineAlreadyRunning : public std::runtime_error {
public:
    PipelineAlreadyRunning() : std::runtime_error("Pipeline is already running") {}
};

}  // namespace tavk::session
