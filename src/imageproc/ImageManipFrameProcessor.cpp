/*
 * Takes one frame through the image engine and labels the result. build derives the layout from
 * the frame and prepares the stages, process runs them, and finishFrame writes specs and
 * transformation from the state that build left in `operations`. The calls therefore belong in
 * that order, for the same frame, and run does so in one go.
 */
#include "imageproc/ImageManipFrameProcessor.hpp"

namespace tavk::impl {

ImageManipFrameProcessor::ImageManipFrameProcessor(const ImageManipProperties& properties,
                                                   std::shared_ptr<spdlog::logger> logger)
    : operations(properties, std::move(logger)) {}

std::uint64_t ImageManipFrameProcessor::build(const ImageManipConfig& config, const ImgFrame& frame) {
    const FrameSpecs specs = getSrcFrameSpecs(frame.fb);
    operations.build(config.base, config.outputFrameType, specs, frame.getType());
    const auto K = frame.transformation.getIntrinsicMatrix();
    // The undistortion is built after the stages because it needs their matrix and output size.
    // Multiplying the matrix by K gives the intrinsics of the output image.
    operations.buildUndistort(config.base.undistort, K, matmul(operations.getMatrix(), K),
                              frame.transformation.getDistortionCoefficients(), std::nullopt, frame.getType(),
                              frame.getWidth(), frame.getHeight(), operations.getOutputWidth(),
                              operations.getOutputHeight());
    if (operations.getStageMask() == 0) return 0;
    return operations.getOutputSize();
}

std::shared_ptr<ImgFrame> ImageManipFrameProcessor::newFrame(std::uint64_t size) {
    auto frame = std::make_shared<ImgFrame>();
    frame->data = std::make_shared<_ImageManipMemory>(static_cast<std::size_t>(size));
    return frame;
}

bool ImageManipFrameProcessor::process(const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst) {
    return operations.apply(src, std::move(dst));
}

void ImageManipFrameProcessor::finishFrame(const ImgFrame& input, ImgFrame& output) const {
    // Without stages the pixels keep the source layout, so the source specs are reported instead
    // of the aligned destination ones.
    const FrameSpecs F = operations.getStageMask() != 0
                             ? getDstFrameSpecs(operations.getOutputWidth(), operations.getOutputHeight(),
                                                operations.getOutputFrameType())
                             : operations.getSrcSpecs();
    // Comes first, so that the fields set below win over whatever is taken from the input.
    output.setMetadata(input);
    output.fb.width = F.width;
    output.fb.height = F.height;
    output.fb.stride = F.p1Stride;
    output.fb.p1Offset = F.p1Offset;
    output.fb.p2Offset = F.p2Offset;
    output.fb.p3Offset = F.p3Offset;
    output.setType(operations.getOutputFrameType());
    // The pixels are already straightened, so passing the old coefficients on would have a
    // consumer correct them twice.
    if (operations.isUndistortEnabled()) output.transformation.setDistortionCoefficients({});
    output.transformation.addSrcCrops(operations.getSrcCrops());
    output.transformation.addTransformation(operations.getMatrix());
    output.transformation.setSize(F.width, F.height);
}

std::shared_ptr<ImgFrame> ImageManipFrameProcessor::run(const ImageManipConfig& config,
                                                        const std::shared_ptr<ImgFrame>& input, bool& ok) {
    ok = true;
    const std::uint64_t size = build(config, *input);
    // The caller gets the same frame object back, not a copy.
    if (size == 0) return input;
    auto output = newFrame(size);
    ok = process(asOffsetMemory(input->data), asOffsetMemory(output->data));
    // Runs even when `ok` is false, so a caller has to look at `ok` before using the pixels.
    finishFrame(*input, *output);
    return output;
}

std::shared_ptr<OffsetMemory> ImageManipFrameProcessor::asOffsetMemory(const std::shared_ptr<Memory>& memory) {
    // A null payload fails this cast too and then makes the ConvertedOffsetMemory constructor
    // throw.
    if (auto offset = std::dynamic_pointer_cast<OffsetMemory>(memory)) return offset;
    return std::make_shared<ConvertedOffsetMemory>(memory);
}

}  // namespace tavk::impl
