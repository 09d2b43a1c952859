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

    /// Profile presets of setDefaultProfilePreset. On QRNC2 each starts from an accuracy or a density
    /// base; on QRNC4 the modes fall into a density group (FAST_DENSITY, DEFAULT, DENSITY) and an
    /// accuracy group (the others), with no difference inside a group.
    enum class PresetMode : std::int32_t {
        FAST_ACCURACY = 0,  ///< QRNC2: the accuracy base alone; QRNC4: the accuracy group
        FAST_DENSITY = 1,   ///< QRNC2: the density base alone; QRNC4: the density group
        DEFAULT = 2,        ///< QRNC2: density base with subpixel (3 bits), 7×7 median, spatial, temporal and speckle
                            ///< filters, depth thresholds 0–15000; QRNC4: density group
        FACE = 3,  ///< QRNC2: density base with extended disparity, subpixel (5 bits), depth thresholds 30–3000; QRNC4:
                   ///< accuracy group
        HIGH_DETAIL = 4,  ///< QRNC2: accuracy base with extended disparity and subpixel (5 bits), depth thresholds
                          ///< 0–15000; QRNC4: accuracy group
        ROBOTICS = 5,     ///< QRNC2: as DEFAULT without the temporal filter, spatial hole-filling radius 2, depth
                          ///< thresholds 0–10000; QRNC4: accuracy group
        DENSITY = 6,      ///< QRNC2: the density base alone; QRNC4: the density group
        ACCURACY = 7      ///< QRNC2: the accuracy base alone; QRNC4: the accuracy group
    };

    StereoDepth();
    /// A node for `device` (null: bound when a pipeline adopts it) with a default record and configuration.
    explicit StereoDepth(std::shared_ptr<Device> device);
    /// Takes the record; the initial configuration becomes a copy of the record's.
    explicit StereoDepth(std::unique_ptr<StereoDepthProperties> props);
    ~StereoDepth() override;

    /// Edited by the application and the presets; copied into the properties when they are read.
    std::shared_ptr<StereoDepthConfig> initialConfig;

    /// StereoDepthConfig messages that change the configuration at run time; blocking, up to 3 queued.
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::StereoDepthConfig, false}}, false}};
    /// A frame of the camera the depth is to be aligned to; non-blocking, one slot; the node waits for one before it
    /// runs.
    Input inputAlignTo{*this, {"inputAlignTo", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, true}};
    /// The left camera's frames; blocking, up to 3 queued.
    Input left{*this, {"left", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// The right camera's frames; blocking, up to 3 queued.
    Input right{*this, {"right", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// Depth images, in the configuration's depth unit (millimetres by default).
    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Disparity images.
    Output disparity{*this, {"disparity", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The left frame each result was computed from.
    Output syncedLeft{*this, {"syncedLeft", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The right frame each result was computed from.
    Output syncedRight{*this, {"syncedRight", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The left frame after rectification.
    Output rectifiedLeft{*this, {"rectifiedLeft", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The right frame after rectification.
    Output rectifiedRight{*this, {"rectifiedRight", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The configuration in force, as StereoDepthConfig messages.
    Output outConfig{*this, {"outConfig", "", {{DatatypeEnum::StereoDepthConfig, false}}}};
    /// Debug output: the disparity of the first left-right check pass.
    Output debugDispLrCheckIt1{*this, {"debugDispLrCheckIt1", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Debug output: the disparity of the second left-right check pass.
    Output debugDispLrCheckIt2{*this, {"debugDispLrCheckIt2", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Debug output: the extended-disparity result of the first left-right check pass.
    Output debugExtDispLrCheckIt1{*this, {"debugExtDispLrCheckIt1", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Debug output: the extended-disparity result of the second left-right check pass.
    Output debugExtDispLrCheckIt2{*this, {"debugExtDispLrCheckIt2", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Debug output: the matching costs.
    Output debugDispCostDump{*this, {"debugDispCostDump", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The confidence of each disparity pixel.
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
    /// Aligns the depth to the camera on `camera` (default AUTO).
    void setDepthAlign(CameraBoardSocket camera);
    /// Aligns to a rectified view; the camera alignment goes back to AUTO.
    void setDepthAlign(StereoDepthConfig::AlgorithmControl::DepthAlign align);
    /// The size in pixels of the left and right input frames (unset by default).
    void setInputResolution(std::int32_t width, std::int32_t height);
    /// The same with (width, height).
    void setInputResolution(std::tuple<std::int32_t, std::int32_t> resolution);
    /// Not available on QRNC4 devices.
    void setOutputSize(std::int32_t width, std::int32_t height);
    /// Keeps the aspect ratio when scaling to setOutputSize (default true).
    void setOutputKeepAspectRatio(bool keep);
    /// Rectifies the inputs before matching (default true).
    void setRectification(bool enable);
    /// The value that fills the pixels rectification leaves empty (default 0).
    void setRectifyEdgeFillColor(std::int32_t color);
    /// Each step must lie in 1..65535.
    void setMeshStep(std::int32_t width, std::int32_t height);
    /// Allows the stereo mode to be switched at run time through `inputConfig` (default false).
    void setRuntimeModeSwitch(bool enable);
    /// Output frames in the node's pool on the device (default 3).
    void setNumFramesPool(std::int32_t numFramesPool);
    /// Device processing units (shaves) and memory slices for post-processing (default -1 each;
    /// the QRNC2 presets set 3 and 3).
    void setPostProcessingHardwareResources(std::int32_t numShaves, std::int32_t numMemorySlices);
    /// Frame synchronization of the left and right inputs (default true).
    void setFrameSync(bool enable);
    /// Rectifies with a homography, without distortion correction (true), or with distortion
    /// correction (false); unset by default.
    void useHomographyRectification(bool useHomography);
    /// The opposite switch of useHomographyRectification: true stores false there.
    void enableDistortionCorrection(bool enable);
    /// Overrides the baseline used to turn disparity into depth (unset: from the calibration).
    void setBaseline(float baseline);
    /// Overrides the focal length used to turn disparity into depth (unset: from the calibration).
    void setFocalLength(float focalLength);
    /// The alpha scaling parameter of the rectification (unset by default).
    void setAlphaScaling(float alpha);
    /// Converts disparity to depth with the board's design baseline instead of the calibrated one (unset by default).
    void setDisparityToDepthUseSpecTranslation(bool use);
    /// Rectifies with the board's design translation instead of the calibrated one (unset by default).
    void setRectificationUseSpecTranslation(bool use);
    /// Aligns the depth with the board's design translation instead of the calibrated one (unset by default).
    void setDepthAlignmentUseSpecTranslation(bool use);
    /// Turns the left-right consistency check on or off in `initialConfig` (and the record).
    void setLeftRightCheck(bool enable);
    /// Turns extended disparity on or off in `initialConfig` (and the record).
    void setExtendedDisparity(bool enable);
    /// Turns subpixel disparity on or off in `initialConfig` (and the record).
    void setSubpixel(bool enable);
    /// Fraction bits of subpixel disparity in `initialConfig` (and the record).
    void setSubpixelFractionalBits(std::int32_t bits);

    /// Stores equal-sized meshes as the assets "meshLeft" and "meshRight".
    void loadMeshData(const std::vector<std::uint8_t>& dataLeft, const std::vector<std::uint8_t>& dataRight);
    /// Reads the two mesh files whole (left first) and stores them as loadMeshData does. Throws
    /// std::runtime_error "StereoDepth | Cannot open mesh at path: {}" for a file that cannot be opened.
    void loadMeshFiles(const std::string& pathLeft, const std::string& pathRight);

    /// Copies initialConfig into the record first.
    StereoDepthProperties& getProperties() override;

private:
    std::shared_ptr<StereoDepth> self();
    void copyConfig();
};

}  // namespace tavk::node
