#pragma once
// The pixel loops of the spatial and temporal filters, sixteen pixels at a time: across sixteen
// rows in the horizontal passes (whose every step reads the step before), across columns in the
// vertical passes and the temporal filter. Each pixel sees the same single-precision arithmetic
// in the same order as when taken alone, so the bytes do not depend on how many go together.

#include <cstdint>

#include "depth/filters/DepthFilter.hpp"
#include "utility/InternalApi.hpp"

namespace tavk::impl::loops {

/// Best: AVX2 where the processor has it; Sse2: the form every x86-64 processor runs.
enum class InstructionSet : std::uint8_t { Best, Sse2 };

struct SpatialSettings {
    float alpha = 0.5f;
    /// Neighbours differing by up to delta are blended (0..255).
    int delta = 0;
    /// Holes are filled from the left (right) neighbour while fewer than radius - 1 follow.
    int radius = 0;
};

/// One horizontal pass over every row: left to right, then right to left. `bytes` is 1 or 2.
TAVK_INTERNAL_API void spatialHorizontal(const PixelRows<std::uint8_t>& rows, int bytes,
                                         const SpatialSettings& settings, InstructionSet isa = InstructionSet::Best);
/// One vertical pass: top to bottom, then bottom to top (needs two rows or more).
TAVK_INTERNAL_API void spatialVertical(const PixelRows<std::uint8_t>& rows, int bytes, const SpatialSettings& settings,
                                       InstructionSet isa = InstructionSet::Best);

struct TemporalState {
    float alpha = 0.4f;
    int delta = 0;
    /// The bit of this frame in each history byte.
    std::uint8_t mask = 1;
    /// width x height pixels of the frame's type: the previous output.
    std::uint8_t* last = nullptr;
    /// width x height validity bytes.
    std::uint8_t* history = nullptr;
    /// 256 entries: bit k of [history] keeps a vanished pixel at frame index k.
    const std::uint8_t* persistenceMap = nullptr;
};

/// The temporal filter over one frame, in place; updates `last` and `history`.
TAVK_INTERNAL_API void temporal(const PixelRows<std::uint8_t>& rows, int bytes, const TemporalState& state,
                                InstructionSet isa = InstructionSet::Best);

}  // namespace tavk::impl::loops
