#pragma once

#include "utility/InternalApi.hpp"
// One ImageManip engine driven frame by frame: build for a configuration and a frame, make the
// output frame, run the stages, and give the output the input's metadata and the
// transformation that maps it back to the sensor. The host node and the emulated device node
// share it, so both placements give the same bytes.

#include <cstdint>
#include <memory>

#include "imageproc/ImageManipOperations.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace spdlog {
class logger;
}

namespace tavk::impl {

class TAVK_INTERNAL_API ImageManipFrameProcessor {
public:
    ImageManipFrameProcessor(const ImageManipProperties& properties, std::shared_ptr<spdlog::logger> logger);

    /// Builds the engine (and its undistortion) for the frame; the output size in bytes, or 0
    /// when the frame goes out unchanged. Engine errors are thrown.
    std::uint64_t build(const ImageManipConfig& config, const ImgFrame& frame);
    /// A frame over a new zeroed memory of exactly `size` bytes.
    static std::shared_ptr<ImgFrame> newFrame(std::uint64_t size);
    bool process(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst);
    /// Specs, metadata and transformation of the output frame.
    void finishFrame(const ImgFrame& input, ImgFrame& output) const;

    /// Build, make, process and finish in one call: the input itself when nothing is to be
    /// done, else the new frame (`ok` false when a stage could not run).
    std::shared_ptr<ImgFrame> run(const ImageManipConfig& config, const std::shared_ptr<ImgFrame>& input, bool& ok);

    /// The payload as an offset window (a converted window over memories that are not).
    static std::shared_ptr<OffsetMemory> asOffsetMemory(const std::shared_ptr<Memory>& memory);

    ImageManipOperationsH& engine() { return operations; }

private:
    ImageManipOperationsH operations;
};

}  // namespace tavk::impl
