#pragma once
// The output segmentation mask of a filter round: every kept detection's share of the input
// masks, painted through the per-input remap caches.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "imageproc/detfilter/FilterRound.hpp"

namespace tavk::impl::detfilter {

/// Which part of one input detection's mask pixels an output detection owns.
struct MaskShare {
    std::uint64_t input = 0;
    std::uint64_t detection = 0;
    std::size_t outputIndex = 0;
    float low = 0.0f;   ///< normalized output column window
    float high = 0.0f;
};

/// Brings `cache` up to date for the key and returns it.
const std::vector<std::uint64_t>& updateRemapCache(MaskRemapCache& cache, const ImgTransformation& reference,
                                                   const ImgTransformation& input, std::uint64_t outWidth,
                                                   std::uint64_t outHeight, std::uint64_t maskWidth,
                                                   std::uint64_t maskHeight);

/// Paints the mask into `output` when some input carries mask bytes.
void paintOutputMask(ImgDetections& output, const std::vector<std::shared_ptr<ImgDetections>>& inputs,
                     const std::optional<ImgTransformation>& reference, std::uint64_t outWidth,
                     std::uint64_t outHeight, const std::vector<MaskShare>& shares,
                     std::vector<MaskRemapCache>& caches);

}  // namespace tavk::impl::detfilter
