#pragma once

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {

/// Rectifies an image pair from the device's calibration.
class Rectification : public DeviceNodeCRTP<DeviceNode, Rectification, RectificationProperties>, public HostRunnable {
public:
    static constexpr const char* NAME = "Rectification";

    Rectification() : Rectification(std::shared_ptr<Device>()) {}
    explicit Rectification(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit Rectification(std::unique_ptr<RectificationProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~Rectification() override;

    Input input1{*this, {"input1", "", true, 4, {{DatatypeEnum::ImgFrame, true}}, false}};
    Input input2{*this, {"input2", "", true, 4, {{DatatypeEnum::ImgFrame, true}}, false}};
    Output passthrough1{*this, {"passthrough1", "", {{DatatypeEnum::ImgFrame, true}}}};
    Output passthrough2{*this, {"passthrough2", "", {{DatatypeEnum::ImgFrame, true}}}};
    Output output1{*this, {"output1", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output output2{*this, {"output2", "", {{DatatypeEnum::ImgFrame, false}}}};

    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }

private:
    bool hostRun = false;
};

}  // namespace tavk::node
