#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk::node {

/// Shows every image frame it receives in a desktop window named `windowName`, with the measured
/// frame rate and the frame's latency drawn on top; pressing q in the window stops the pipeline.
/// Windows are drawn by the process's single GUI thread; without a desktop display the node
/// fails at start with a clear error.
class TAVK_API Display : public ThreadedHostNode {
public:
    /// A display showing its frames in the window `windowName`.
    explicit Display(std::string windowName);

    const char* getName() const override { return "HostNode"; }
    bool isSourceNode() const override { return false; }
    bool isBuiltInNode() const override { return true; }
    void run() override;

    std::string windowName;  ///< the window's title
    Input input{
        *this,
        {"", "", true, 3, {{DatatypeEnum::Buffer, true}}, false}};  ///< the frames to show (other messages are skipped)
};

}  // namespace tavk::node
