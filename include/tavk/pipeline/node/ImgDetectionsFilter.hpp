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
    /// A filter taking over the record `props`, without a device yet; `initialConfig` starts as a copy of
    /// its configuration.
    explicit ImgDetectionsFilter(std::unique_ptr<ImgDetectionsFilterProperties> props);
    ~ImgDetectionsFilter() override;

    /// Edited by the application before the pipeline starts; sent as the initial configuration.
    std::shared_ptr<ImgDetectionsFilterConfig> initialConfig;

    /// The detections to filter, one input per name (made on first use); inputs are read in ascending
    /// order of name, one message each per round. Blocking, up to 3 queued each.
    InputMap inputs{*this, "inputs", {"", "", true, 3, {{DatatypeEnum::ImgDetections, false}}, true}};
    /// Segmentation masks of the inputs of the same name (host only); the newest is used until replaced.
    InputMap inputSourceMasks{*this, "inputSourceMasks", {"", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// Frames whose transformation is the reference image the detections are remapped into; needed with
    /// several inputs unless the configuration names a reference.
    Input inputReference{*this, {"inputReference", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// ImgDetectionsFilterConfig messages; the newest valid one replaces the configuration (an invalid one
    /// is logged and ignored). Non-blocking, up to 4 queued.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::ImgDetectionsFilterConfig, false}}, false}};
    /// One ImgDetections per round: the kept detections of all inputs, in the reference image.
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    ImgDetectionsFilterProperties& getProperties() override;
    /// Overrides where the filter runs (no device and QRNC2 always run it on the host). Without an
    /// override it runs on the host for source masks or several inputs, else on the device. Returns this node.
    ImgDetectionsFilter& setRunOnHost(bool onHost);
    bool runOnHost() const override;
    void buildStage1() override;
    void run() override;

    /// Linked detection inputs by name, ascending (after stage 1).
    std::vector<std::string> getInputOrder() const;

protected:
    friend class DeviceNodeCRTP<DeviceNode, ImgDetectionsFilter, ImgDetectionsFilterProperties>;
    /// For DeviceNodeCRTP::create: a filter for `device` (null: bound when a pipeline adopts it) with the
    /// default configuration.
    explicit ImgDetectionsFilter(std::shared_ptr<Device> device);

private:
    std::optional<bool> runOnHostOverride;
    std::vector<std::pair<std::string, Input*>> linkedInputs;
    std::vector<Input*> maskSlots;

    std::vector<Input*> linkedEntries(const std::string& group) const;
};

}  // namespace tavk::node
