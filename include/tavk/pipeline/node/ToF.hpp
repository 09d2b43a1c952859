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
    /// The group for `device`: its children are chosen now by the device's platform (none besides
    /// `tofBase` without a device) and get the device.
    explicit ToF(std::shared_ptr<Device> device);
    ~ToF() override;

    /// Constructs the group for `device` and runs its internal build.
    static std::shared_ptr<ToF> create(std::shared_ptr<Device> device);

    /// The decoding node, alias "tofBase".
    Subnode<ToFBase> tofBase{*this, "tofBase"};
    /// The depth filter, alias "imageFilter"; made only for a QRNC2 device, else null.
    std::unique_ptr<Subnode<ImageFilters>> imageFilter;
    /// The camera feeding `rawInput`, alias "autoCamera"; made for a QRNC4 device (at the latest by
    /// `build`), else null.
    std::unique_ptr<Subnode<Camera>> autoCamera;

private:
    Output rawDepthOutput{*this, {"rawDepth", "", {{DatatypeEnum::ImgFrame, false}}}, false};

public:
    /// QRNC2: the unfiltered depth; elsewhere an output of the group that must stay unused.
    Output& rawDepth;
    /// QRNC2: the filtered depth.
    Output& depth;
    /// The amplitude image (tofBase's output).
    Output& amplitude;
    /// The intensity image (tofBase's output).
    Output& intensity;
    /// The confidence image; QRNC2 streams amplitude here instead, with a warning at build.
    Output& confidence;
    /// The phase image; QRNC4 refuses a link or queue on it at pipeline build.
    Output& phase;
    /// The raw sensor frames (tofBase's output).
    Output& raw;
    /// ToFConfig messages for the decoding node at run time (tofBase's `inputConfig`).
    Input& inputConfig;
    /// The same input as `inputConfig`.
    Input& tofBaseInputConfig;
    /// The depth filter's configuration input on QRNC2; null elsewhere.
    Input* imageFiltersInputConfig = nullptr;
    /// The decoding node itself.
    std::shared_ptr<ToFBase> tofBaseNode;
    /// The depth filter node on QRNC2; null elsewhere.
    std::shared_ptr<ImageFilters> imageFiltersNode;

    void buildInternal() override;
    /// Builds `tofBase` on `socket` (AUTO: the first ToF sensor no other node uses) with `profile` and
    /// `fps` (frames per second; none: 0); on QRNC4 also builds the camera child at 1344 × 7244 on that
    /// socket and links its raw frames in; on QRNC2 sets the depth filter to the matching preset.
    /// Returns this group.
    /// @throws std::runtime_error from the sensor choice (see ToFBase::build), or "Unknown ToF profile"
    /// for a profile outside the three presets (after `tofBase` is built).
    std::shared_ptr<ToF> build(CameraBoardSocket socket = CameraBoardSocket::AUTO,
                               ToFConfig::Profile profile = ToFConfig::Profile::BALANCED,
                               std::optional<float> fps = std::nullopt);
    /// The same, with the depth-filter preset naming the profile (TOF_LOW_RANGE: FAR_RANGE,
    /// TOF_MID_RANGE: BALANCED, TOF_HIGH_RANGE: CLOSE_RANGE). Throws std::runtime_error "Unknown
    /// ImageFilters preset mode" for any other value before anything is built.
    std::shared_ptr<ToF> build(CameraBoardSocket socket, ImageFiltersPresetMode preset,
                               std::optional<float> fps = std::nullopt);
    /// Undistorts the decoding node's outputs (not supported on QRNC2: a warning at build). Returns this group.
    std::shared_ptr<ToF> setOutputUndistortion(bool enable);
    void postBuildStage() override;
};

}  // namespace tavk::node
