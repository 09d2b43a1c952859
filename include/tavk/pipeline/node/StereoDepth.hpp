#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/StereoDepthProperties.hpp"

namespace tavk::node {

/// Disparity and depth from a left and a right camera image, computed on the device. On the
/// host it is a description: ports, properties, the initial configuration a preset fills in,
/// and optional rectification meshes carried as assets.
class TAVK_API StereoDepth : public DeviceNodeCRTP<DeviceNode, StereoDepth, StereoDepthProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "StereoDepth";

    enum class PresetMode : std::int32_t {
        FAST_ACCURACY = 0,
        FAST_DENSITY = 1,
        DEFAULT = 2,
        FACE = 3,
        HIGH_DETAIL = 4,
        ROBOTICS = 5,
        DENSITY = 6,
        ACCURACY = 7
    };

    StereoDepth();
    explicit StereoDepth(std::shared_ptr<Device> device);
    /// Takes the record; the initial configuration becomes a copy of the record's.
    explicit StereoDepth(std::unique_ptr<StereoDepthProperties> props);
    ~StereoDepth() override;

    /// Edited by the application and the presets; copied into the properties when they are read.
    std::shared_ptr<StereoDepthConfig> initialConfig;

    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::StereoDepthConfig, false}}, false}};
    Input inputAlignTo{*this, {"inputAlignTo", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, true}};
    Input left{*this, {"left", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    Input right{*this, {"right", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output disparity{*this, {"disparity", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output syncedLeft{*this, {"syncedLeft", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output syncedRight{*this, {"syncedRight", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output rectifiedLeft{*this, {"rectifiedLeft", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output rectifiedRight{*this, {"rectifiedRight", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output outConfig{*this, {"outConfig", "", {{DatatypeEnum::StereoDepthConfig, false}}}};
    Output debugDispLrCheckIt1{*this, {"debugDispLrCheckIt1", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output debugDispLrCheckIt2{*this, {"debugDispLrCheckIt2", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output debugExtDispLrCheckIt1{*this, {"debugExtDispLrCheckIt1", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output debugExtDispLrCheckIt2{*this, {"debugExtDispLrCheckIt2", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output debugDispCostDump{*this, {"debugDispCostDump", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output confidenceMap{*this, {"confidenceMap", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Applies the platform's preset for `mode`, then links the outputs to "left" and "right".
    std::shared_ptr<StereoDepth> build(Output& leftOutput, Output& rightOutput, PresetMode mode = PresetMode::DEFAULT);
    /// With `autoCreateCameras`: cameras for the device's first stereo pair, each asked for an
    /// output of `size`, then the form above. Without it the node is returned unchanged. A
    /// failure removes the cameras this call created.
    std::shared_ptr<StereoDepth> build(bool autoCreateCameras, PresetMode mode = PresetMode::DEFAULT,
                                       std::pair<std::int32_t, std::int32_t> size = {640, 400},
                                       std::optional<float> fps = std::nullopt);

    /// The preset of the node's device's platform (QRNC2 or QRNC4).
    void setDefaultProfilePreset(PresetMode mode);
    void setDepthAlign(CameraBoardSocket camera);
    /// Aligns to a rectified view; the camera alignment goes back to AUTO.
    void setDepthAlign(StereoDepthConfig::AlgorithmControl::DepthAlign align);
    void setInputResolution(std::int32_t width, std::int32_t height);
    void setInputResolution(std::tuple<std::int32_t, std::int32_t> resolution);
    /// Not available on QRNC4 devices.
    void setOutputSize(std::int32_t width, std::int32_t height);
    void setOutputKeepAspectRatio(bool keep);
    void setRectification(bool enable);
    void setRectifyEdgeFillColor(std::int32_t color);
    /// Each step must lie in 1..65535.
    void setMeshStep(std::int32_t width, std::int32_t height);
    void setRuntimeModeSwitch(bool enable);
    void setNumFramesPool(std::int32_t numFramesPool);
    void setPostProcessingHardwareResources(std::int32_t numShaves, std::int32_t numMemorySlices);
    void setFrameSync(bool enable);
    void useHomographyRectification(bool useHomography);
    void enableDistortionCorrection(bool enable);
    void setBaseline(float baseline);
    void setFocalLength(float focalLength);
    void setAlphaScaling(float alpha);
    void setDisparityToDepthUseSpecTranslation(bool use);
    void setRectificationUseSpecTranslation(bool use);
    void setDepthAlignmentUseSpecTranslation(bool use);
    void setLeftRightCheck(bool enable);
    void setExtendedDisparity(bool enable);
    void setSubpixel(bool enable);
    void setSubpixelFractionalBits(std::int32_t bits);

    /// Stores equal-sized meshes as the assets "meshLeft" and "meshRight".
    void loadMeshData(const std::vector<std::uint8_t>& dataLeft, const std::vector<std::uint8_t>& dataRight);
    void loadMeshFiles(const std::string& pathLeft, const std::string& pathRight);

    /// Copies initialConfig into the record first.
    StereoDepthProperties& getProperties() override;

private:
    std::shared_ptr<StereoDepth> self();
    void copyConfig();
};

}  // namespace tavk::node
