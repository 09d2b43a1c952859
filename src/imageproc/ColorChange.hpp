#pragma once

#include "utility/InternalApi.hpp"
// The colour-conversion stage of the host image engine: moves one frame between eight pixel
// formats (YUV420p, NV12, RGB888p, BGR888p, RGB888i, BGR888i, GRAY8, RAW8), with limited-range
// BT.601 coefficients between YUV and RGB. OpenCV works on headers over the frame memories.

#include <cstdint>
#include <memory>

#include "imageproc/FrameSpecs.hpp"
#include "imageproc/ImageManipMemory.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace spdlog {
class logger;
}

namespace tavk::impl {

class TAVK_INTERNAL_API ColorChange {
public:
    virtual ~ColorChange() = default;
    virtual void build(FrameSpecs srcSpecs, FrameSpecs dstSpecs, ImgFrame::Type from, ImgFrame::Type to) = 0;
    /// True when the frame was converted; false for a pair of formats that cannot be converted
    /// (logged), in which case nothing is written and the caller drops the frame.
    virtual bool apply(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst) = 0;
};

class TAVK_INTERNAL_API ColorChangeH : public ColorChange {
public:
    explicit ColorChangeH(std::shared_ptr<spdlog::logger> logger = {}) : logger(std::move(logger)) {}

    /// Stores the layouts and formats and makes sure the auxiliary image fits the source size;
    /// the auxiliary memory only grows.
    void build(FrameSpecs srcSpecs, FrameSpecs dstSpecs, ImgFrame::Type from, ImgFrame::Type to) override;
    /// Both memory windows are checked against the built layouts before any pixel is touched:
    /// a window too small throws std::runtime_error.
    bool apply(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst) override;

    const std::shared_ptr<_ImageManipMemory>& getAuxMemory() const { return auxMemory; }

private:
    std::shared_ptr<spdlog::logger> logger;
    ImgFrame::Type from = ImgFrame::Type::NONE;
    ImgFrame::Type to = ImgFrame::Type::NONE;
    FrameSpecs srcSpecs;
    FrameSpecs dstSpecs;
    std::shared_ptr<_ImageManipMemory> auxMemory;
};

struct TAVK_INTERNAL_API ColorChangeArgs {
    const std::shared_ptr<OffsetMemory>& src;
    std::shared_ptr<OffsetMemory> dst;
    FrameSpecs srcSpecs;
    FrameSpecs dstSpecs;
    ImgFrame::Type from;
    std::shared_ptr<_ImageManipMemory> auxMemory;
};

/// Each returns true when `from` is one of its sources (the frame is then written) and false
/// otherwise (nothing written). The windows must hold the layouts; ColorChangeH::apply checks.
TAVK_INTERNAL_API bool colorConvertToBGR888i(const ColorChangeArgs& args);
TAVK_INTERNAL_API bool colorConvertToBGR888p(const ColorChangeArgs& args);
TAVK_INTERNAL_API bool colorConvertToGRAY8(const ColorChangeArgs& args);
TAVK_INTERNAL_API bool colorConvertToNV12(const ColorChangeArgs& args);
TAVK_INTERNAL_API bool colorConvertToRGB888i(const ColorChangeArgs& args);
TAVK_INTERNAL_API bool colorConvertToRGB888p(const ColorChangeArgs& args);
TAVK_INTERNAL_API bool colorConvertToYUV420p(const ColorChangeArgs& args);

/// Copies a one-byte-per-pixel image into the three channels of an interleaved (planar false)
/// or planar colour image. Throws std::runtime_error for source specs that do not fit the source.
TAVK_INTERNAL_API bool convertMonoToColor(const ColorChangeArgs& args, bool planar);

}  // namespace tavk::impl
