#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/ImgDetectionsFilterProperties.hpp"

namespace tavk::node {

/// Filters the detections of one or more inputs (labels, confidence, size, region, count),
/// remaps them into one reference image, resolves one object seen by several inputs and sends
/// one ImgDetections per round. Runs on the device for one input on QRNC3 and QRNC4 devices,
/// on the host otherwise (no device, QRNC2, source masks or several inputs).
class TAVK_API ImgDetectionsFilter : public DeviceNodeCRTP<DeviceNode, ImgDetectionsFilter, ImgDetectionsFilterProperties>,
                            public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ImgDetectionsFilter";

    ImgDetectionsFilter() : ImgDetectionsFilter(std::shared_ptr<Device>()) {}
    explicit ImgDetectionsFilter(std::unique_ptr<ImgDetectionsFilterProperties> props);
    ~ImgDetectionsFilter() override;

    /// Edited by the application before the pipeline starts; sent as the initial configuration.
    std::shared_ptr<ImgDetectionsFilterConfig> initialConfig;

    InputMap inputs{*this, "inputs", {"", "", true, 3, {{DatatypeEnum::ImgDetections, false}}, true}};
    InputMap inputSourceMasks{*this, "inputSourceMasks", {"", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    Input inputReference{*this, {"inputReference", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::ImgDetectionsFilterConfig, false}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    ImgDetectionsFilterProperties& getProperties() override;
    ImgDetectionsFilter& setRunOnHost(bool onHost);
    bool runOnHost() const override;
    void buildStage1() override;
    void run() override;

    /// Linked detection inputs by name, ascending (after stage 1).
    std::vector<std::string> getInputOrder() const;

protected:
    friend class DeviceNodeCRTP<DeviceNode, ImgDetectionsFilter, ImgDetectionsFilterProperties>;
    explicit ImgDetectionsFilter(std::shared_ptr<Device> device);

private:
    std::optional<bool> runOnHostOverride;
    std::vector<std::pair<std::string, Input*>> linkedInputs;
    std::vector<Input*> maskSlots;

    std::vector<Input*> linkedEntries(const std::string& group) const;
};

}  // namespace tavk::node
