/*
 * Paints the segmentation mask of a filter round in two stages: a per-input lookup from output
 * pixels to source mask offsets, then a pass that writes output detection indices into a byte
 * mask. With a reference transformation, paintOutputMask gets the lookup from updateRemapCache,
 * which reuses the caller's cache while its key matches; without one, pixels are copied column for
 * column and row for row. The output's detections must already be in final order, because the
 * painted values are indices into them and their confidences settle overlaps.
 */
#include "imageproc/detfilter/MaskPainting.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "tavk/serialization/Wire.hpp"

namespace tavk::impl::detfilter {

namespace {

// A zero side gives area 0 without throwing; only a product beyond 64 bits throws, with the
// caller's text.
std::uint64_t checkedArea(std::uint64_t width, std::uint64_t height, const char* error) {
    std::uint64_t area = 0;
    if (__builtin_mul_overflow(width, height, &area)) throw std::overflow_error(error);
    return area;
}

}  // namespace

// The returned reference points into the cache, so it holds only until that cache is next rebuilt
// or destroyed.
const std::vector<std::uint64_t>& updateRemapCache(MaskRemapCache& cache, const ImgTransformation& reference,
                                                   const ImgTransformation& input, std::uint64_t outWidth,
                                                   std::uint64_t outHeight, std::uint64_t maskWidth,
                                                   std::uint64_t maskHeight) {
    auto referenceKey = utility::serializeToWire(reference);
    auto inputKey = utility::serializeToWire(input);
    if (referenceKey == cache.referenceKey && inputKey == cache.inputKey && outWidth == cache.outputWidth &&
        outHeight == cache.outputHeight && maskWidth == cache.maskWidth && maskHeight == cache.maskHeight)
        return cache.lookup;
    // The area itself is unused here; the check ensures that col + maskWidth * row below cannot
    // wrap.
    checkedArea(maskWidth, maskHeight, "ImgDetectionsFilter source mask size overflow");
    std::vector<std::uint64_t> lookup(checkedArea(outWidth, outHeight, "ImgDetectionsFilter mask size overflow"),
                                      MaskRemapCache::NO_SOURCE);
    const auto w = static_cast<double>(outWidth);
    const auto h = static_cast<double>(outHeight);
    for (std::uint64_t r = 0; r < outHeight; ++r) {
        for (std::uint64_t c = 0; c < outWidth; ++c) {
            // Sampling at pixel centres: with outWidth 4, column 1 gives (1 + 0.5) / 4 = 0.375. If
            // remapping leaves that unchanged and maskWidth is 8, the source column is 3.
            const Point2f p(static_cast<float>((static_cast<double>(c) + 0.5) / w),
                            static_cast<float>((static_cast<double>(r) + 0.5) / h), true);
            const Point2f q = reference.remapPointTo(input, p);
            // Points that land outside the input keep NO_SOURCE. The finite test must come before
            // the casts below, since converting NaN or infinity to an integer is undefined.
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || q.x < 0.0f || q.x >= 1.0f || q.y < 0.0f || q.y >= 1.0f)
                continue;
            const auto col = static_cast<std::uint64_t>(std::trunc(static_cast<double>(q.x) * maskWidth));
            const auto row = static_cast<std::uint64_t>(std::trunc(static_cast<double>(q.y) * maskHeight));
            // Also covers a source mask with a zero side, where no column or row can pass.
            if (col < maskWidth && row < maskHeight) lookup[r * outWidth + c] = col + maskWidth * row;
        }
    }
    // The key and lookup are stored only once the build has finished, so an exception above leaves
    // the previous, matching pair in place.
    cache.referenceKey = std::move(referenceKey);
    cache.inputKey = std::move(inputKey);
    cache.outputWidth = outWidth;
    cache.outputHeight = outHeight;
    cache.maskWidth = maskWidth;
    cache.maskHeight = maskHeight;
    cache.lookup = std::move(lookup);
    return cache.lookup;
}

void paintOutputMask(ImgDetections& output, const std::vector<std::shared_ptr<ImgDetections>>& inputs,
                     const std::optional<ImgTransformation>& reference, std::uint64_t outWidth,
                     std::uint64_t outHeight, const std::vector<MaskShare>& shares,
                     std::vector<MaskRemapCache>& caches) {
    // Most rounds carry no mask at all: nothing to build then.
    if (std::none_of(inputs.begin(), inputs.end(), [](const auto& input) { return !input->getData().empty(); }))
        return;
    // Per input and mask value, the output detections that own pixels of that value.
    std::vector<std::array<std::vector<const MaskShare*>, 256>> owners(inputs.size());
    // The lists hold pointers into shares, which must therefore stay unchanged during the call.
    for (const auto& share : shares) {
        // Only indices 0..254 can be written; 255 is background.
        if (share.outputIndex < 255 && share.detection < 255 && share.input < inputs.size())
            owners[share.input][share.detection].push_back(&share);
    }
    std::vector<std::uint8_t> mask;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool made = false;
    for (std::size_t in = 0; in < inputs.size(); ++in) {
        // The input's mask bytes in place (getMaskData would copy them).
        const auto source = inputs[in]->getData();
        if (source.empty()) continue;
        // The first input with mask bytes fixes the output size. Without a reference that is its
        // own mask size, and later inputs are painted into the same grid.
        if (!made) {
            width = reference ? outWidth : inputs[in]->getSegmentationMaskWidth();
            height = reference ? outHeight : inputs[in]->getSegmentationMaskHeight();
            mask.assign(checkedArea(width, height, "ImgDetectionsFilter mask size overflow"), 255);
            made = true;
        }
        const std::uint64_t maskWidth = inputs[in]->getSegmentationMaskWidth();
        const std::uint64_t maskHeight = inputs[in]->getSegmentationMaskHeight();
        const std::vector<std::uint64_t>* lookup = nullptr;
        // A reference requires a cache slot at this index and a transformation on this input; both
        // are used directly.
        if (reference) {
            lookup = &updateRemapCache(caches[in], *reference, *inputs[in]->transformation, outWidth, outHeight,
                                       maskWidth, maskHeight);
            // A lookup built for another output size cannot index this mask.
            if (lookup->size() != mask.size()) continue;
        }
        for (std::uint64_t r = 0; r < height; ++r) {
            for (std::uint64_t c = 0; c < width; ++c) {
                std::uint64_t offset = 0;
                if (lookup) {
                    offset = (*lookup)[r * width + c];
                } else {
                    // Without remapping, a smaller mask covers just the top-left part of the
                    // output, and a larger one is cropped by the loop bounds.
                    if (c >= maskWidth || r >= maskHeight) continue;
                    offset = r * maskWidth + c;
                }
                // NO_SOURCE is the largest 64-bit value, so this test skips unmapped pixels as
                // well as offsets past the end of the data.
                if (offset >= source.size()) continue;
                // The mask byte is the input detection's index. Background 255 finds an empty list
                // because no share is registered under it.
                const auto& found = owners[in][source[offset]];
                if (found.empty()) continue;
                const float x = static_cast<float>((static_cast<double>(c) + 0.5) / static_cast<double>(width));
                auto& pixel = mask[r * width + c];
                for (const auto* share : found) {
                    // Both ends are inclusive, so a pixel centre exactly on a border shared by two
                    // windows belongs to both, and the contest below decides.
                    if (!(share->low <= x && x <= share->high)) continue;
                    const auto i = share->outputIndex;
                    // Testing for 255 first keeps background from being used as a detection index.
                    // Otherwise higher confidence wins, and a tie goes to the lower index: at
                    // equal confidence, index 1 replaces 3 but 3 does not replace 1.
                    const bool take = pixel == 255 ||
                                      output.detections[i].confidence > output.detections[pixel].confidence ||
                                      (output.detections[i].confidence == output.detections[pixel].confidence &&
                                       i < pixel);
                    if (take) pixel = static_cast<std::uint8_t>(i);
                }
            }
        }
    }
    if (made && width != 0 && height != 0) output.setSegmentationMask(mask, width, height);
}

}  // namespace tavk::impl::detfilter
