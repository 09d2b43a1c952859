#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk::node {

/// Captures images from the computer's own camera (index 0), shows them in the window
/// "HostCameraPreview" and sends them on `output` as 640 × 480 RGB888i frames numbered from 0.
/// Fails with "Couldn't open camera" when there is no camera and "Couldn't capture frame" when a
/// read fails; either stops the pipeline.
class TAVK_API HostCamera : public ThreadedHostNode {
public:
    const char* getName() const override { return "HostCamera"; }
    bool isSourceNode() const override { return true; }
    bool isBuiltInNode() const override { return true; }
    void run() override;

    Output output{*this, {"output", "", {{DatatypeEnum::ImgFrame, false}}}};  ///< the captured frames
};

}  // namespace tavk::node
