#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <optional>

#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/ImageFilters.hpp"
#include "tavk/pipeline/node/ToFBase.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// The time-of-flight node applications use: a ToFBase with, by the platform of the device it
/// is made for, an ImageFilters child filtering the depth (QRNC2) or a Camera child delivering
/// the raw sensor frames (QRNC4). Its ports are its children's, under one name.
class TAVK_API ToF : public DeviceNodeGroup {
public:
    /// Without a device, as a child whose device is set before its internal build (a QRNC4 ToF
    /// makes its camera child when built).
    ToF() : ToF(std::shared_ptr<Device>()) {}
    explicit ToF(std::shared_ptr<Device> device);
    ~ToF() override;

    /// Constructs the group for `device` and runs its internal build.
    static std::shared_ptr<ToF> create(std::shared_ptr<Device> device);

    Subnode<ToFBase> tofBase{*this, "tofBase"};
    std::unique_ptr<Subnode<ImageFilters>> imageFilter;
    std::unique_ptr<Subnode<Camera>> autoCamera;

private:
    Output rawDepthOutput{*this, {"rawDepth", "", {{DatatypeEnum::ImgFrame, false}}}, false};

public:
    /// QRNC2: the unfiltered depth; elsewhere an output of the group that must stay unused.
    Output& rawDepth;
    /// QRNC2: the filtered depth.
    Output& depth;
    Output& amplitude;
    Output& intensity;
    Output& confidence;
    Output& phase;
    Output& raw;
    Input& inputConfig;
    Input& tofBaseInputConfig;
    Input* imageFiltersInputConfig = nullptr;
    std::shared_ptr<ToFBase> tofBaseNode;
    std::shared_ptr<ImageFilters> imageFiltersNode;

    void buildInternal() override;
    std::shared_ptr<ToF> build(CameraBoardSocket socket = CameraBoardSocket::AUTO,
                               ToFConfig::Profile profile = ToFConfig::Profile::BALANCED,
                               std::optional<float> fps = std::nullopt);
    std::shared_ptr<ToF> build(CameraBoardSocket socket, ImageFiltersPresetMode preset,
                               std::optional<float> fps = std::nullopt);
    std::shared_ptr<ToF> setOutputUndistortion(bool enable);
    void postBuildStage() override;
};

}  // namespace tavk::node
