#pragma once

#include "utility/InternalApi.hpp"
// The host ImageManip engine: builds up to four stages from an operation set (a colour
// conversion before the warp, the warp, a colour map, a conversion after the warp) and runs
// them on one frame's memory at a time. Builds are cached on the operation set, the types and
// the source layout.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageproc/ColorChange.hpp"
#include "imageproc/FrameSpecs.hpp"
#include "imageproc/ImageManipMemory.hpp"
#include "imageproc/ImageManipTransform.hpp"
#include "imageproc/Warp.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace spdlog {
class logger;
}

namespace tavk::impl {

template <class Memory, class ColorChangeStage, class WarpStage>
class TAVK_INTERNAL_API ImageManipOperations {
public:
    /// Stage bits of `getStageMask`.
    static constexpr std::uint8_t STAGE_CONVERT = 1, STAGE_COLORMAP = 2, STAGE_WARP = 4;

    ImageManipOperations(ImageManipProperties properties, std::shared_ptr<spdlog::logger> logger);

    /// Rebuilds the stages unless the set, the resolved output type, the source layout and the
    /// input type equal those of the last successful build. A failed build leaves nothing
    /// cached, so the next call builds again.
    ImageManipOperations& build(const ImageManipOpsSet& ops, ImgFrame::Type outputType, FrameSpecs srcSpecs,
                                ImgFrame::Type inputType);
    ImageManipOperations& buildUndistort(bool enable, const matrix::Matrix3x3& cameraMatrix,
                                         const matrix::Matrix3x3& newCameraMatrix,
                                         const std::vector<float>& coefficients, std::optional<float> unused,
                                         ImgFrame::Type type, std::uint32_t srcWidth, std::uint32_t srcHeight,
                                         std::uint32_t dstWidth, std::uint32_t dstHeight);
    /// Runs the built stages from `src` into `dst`. False when a colour conversion could not
    /// be made (the output is then incomplete). A source window smaller than the built source
    /// frame throws before anything is read.
    bool apply(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst);

    const matrix::Matrix3x3& getMatrix() const { return matrix; }
    const matrix::Matrix3x3& getMatrixInv() const { return matrixInv; }
    std::uint32_t getOutputWidth() const { return base.outputWidth; }
    std::uint32_t getOutputHeight() const { return base.outputHeight; }
    FrameSpecs getOutputFrameSpecs(ImgFrame::Type type) const;
    std::uint32_t getOutputStride(std::uint8_t plane = 0) const;
    std::uint64_t getOutputPlaneSize(std::uint8_t plane) const;
    std::uint64_t getOutputSize() const;
    std::vector<RotatedRect> getSrcCrops() const;

    std::uint8_t getStageMask() const { return stageMask; }
    ImgFrame::Type getOutputFrameType() const { return outputFrameType; }
    ImgFrame::Type getWarpFrameType() const { return warpFrameType; }
    ImgFrame::Type getInputFrameType() const { return inputFrameType; }
    bool isPreConverted() const { return preConverted; }
    const FrameSpecs& getSrcSpecs() const { return srcSpecs; }
    const std::vector<Quad>& getSrcCorners() const { return srcCorners; }
    const std::vector<ManipOp>& getExtraOps() const { return extraOps; }
    const ImageManipOpsSet& getBase() const { return base; }
    const WarpStage& getWarp() const { return warp; }
    bool isUndistortEnabled() const { return warp.isUndistortEnabled(); }
    /// The last build's output exceeds the properties' output frame size: only its size is
    /// known, nothing was built to make it.
    bool isOversized() const { return oversized; }

private:
    void buildStages(const ImageManipOpsSet& ops, ImgFrame::Type outputType, const FrameSpecs& srcSpecs,
                     ImgFrame::Type inputType);
    bool colormapActive() const;
    ImgFrame::Type postSourceType() const;
    void logMatrices(const Quad& corners) const;

    ImageManipProperties properties;
    std::uint8_t stageMask = 0;
    std::string opsKey;
    std::vector<ManipOp> extraOps;
    matrix::Matrix3x3 matrix{};
    matrix::Matrix3x3 matrixInv{};
    std::vector<Quad> srcCorners;
    ImageManipOpsSet base;
    ImgFrame::Type outputFrameType = ImgFrame::Type::NONE;
    ImgFrame::Type warpFrameType = ImgFrame::Type::NONE;
    ImgFrame::Type inputFrameType = ImgFrame::Type::NONE;
    bool preConverted = false;
    bool oversized = false;
    FrameSpecs inputSpecs;  // the layout of the frames given to apply
    FrameSpecs srcSpecs;    // the layout the stages read (the converted input when pre-converted)
    std::shared_ptr<Memory> warpBuffer, preprocBuffer, convertBuffer;
    std::shared_ptr<spdlog::logger> logger;
    ColorChangeStage preprocCc;
    WarpStage warp;
    ColorChangeStage postprocCc;
};

using ImageManipOperationsH = ImageManipOperations<_ImageManipMemory, ColorChangeH, WarpH>;
extern template class ImageManipOperations<_ImageManipMemory, ColorChangeH, WarpH>;

}  // namespace tavk::impl
