#pragma once

#include "utility/InternalApi.hpp"
// H.264 and H.265 Annex-B byte streams: the NAL units of one buffer, and the slice types its
// slice headers declare. Only the few header fields needed are read, with the unit's
// emulation-prevention bytes taken out (real parameter sets carry them in their long runs of
// zero flags). Every read is bounded by the NAL unit it belongs to: a header cut short, or a
// parameter set with values outside the standard's ranges, contributes nothing instead of
// steering later reads. readUint and readGE read the raw buffer bits.

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

namespace tavk::utility {

enum class SliceType : std::int32_t { P = 0, B = 1, I = 2, SP = 3, SI = 4, UNKNOWN = 5 };
enum class Profile : std::int32_t { H264 = 0, H265 = 1 };

/// Index just behind the first start code (00 00 01 or 00 00 00 01, with at least one byte after
/// it) at or after `index`; the size when there is none.
TAVK_INTERNAL_API std::uint32_t findStart(const std::vector<std::uint8_t>& buffer, std::uint32_t index);
/// Index of the first 00 00 00 or 00 00 01 run at or after `index` (more than 3 bytes left); the
/// size when there is none.
TAVK_INTERNAL_API std::uint32_t findEnd(const std::vector<std::uint8_t>& buffer, std::uint32_t index);
/// True when more bytes remain at `index` than `pattern` has and they begin with it.
TAVK_INTERNAL_API bool scodeEq(const std::vector<std::uint8_t>& buffer, std::uint32_t index, const std::vector<std::uint8_t>& pattern);
/// Bits [first, end) as a big-endian number (0 when first >= end). Bits past the buffer read as
/// 0; more than 32 bits keep the low 32.
TAVK_INTERNAL_API std::uint32_t readUint(const std::vector<std::uint8_t>& buffer, std::uint32_t first, std::uint32_t end);
/// One ue(v) code at bit `position`: its value and the position behind it.
TAVK_INTERNAL_API std::tuple<std::uint32_t, unsigned long> readGE(const std::vector<std::uint8_t>& buffer, std::uint32_t position);
TAVK_INTERNAL_API SliceType getSliceType(std::uint32_t sliceType, Profile profile);

template <class Derived>
class H26xParser {
public:
    virtual void parseNal(const std::vector<std::uint8_t>& buffer, std::uint32_t start,
                          std::vector<SliceType>& out) = 0;
    virtual ~H26xParser() = default;

    /// The slice types of the buffer's slice NAL units in stream order; with `firstOnly` the walk
    /// stops at the first unit that yields one.
    static std::vector<SliceType> getTypes(const std::vector<std::uint8_t>& buffer, bool firstOnly) {
        Derived parser;
        std::vector<SliceType> out;
        parser.parseBytestream(buffer, firstOnly, out);
        return out;
    }

protected:
    void parseBytestream(const std::vector<std::uint8_t>& buffer, bool firstOnly, std::vector<SliceType>& out) {
        std::uint32_t index = 0;
        while (index < buffer.size()) {
            const std::uint32_t start = findStart(buffer, index);
            index = findEnd(buffer, start);
            if (start >= index) break;
            parseNal(buffer, start, out);
            if (firstOnly && !out.empty()) break;
        }
    }
};

class TAVK_INTERNAL_API H264Parser : public H26xParser<H264Parser> {
public:
    void parseNal(const std::vector<std::uint8_t>& buffer, std::uint32_t start, std::vector<SliceType>& out) override;
};

class TAVK_INTERNAL_API H265Parser : public H26xParser<H265Parser> {
public:
    void parseNal(const std::vector<std::uint8_t>& buffer, std::uint32_t start, std::vector<SliceType>& out) override;

private:
    std::uint32_t nalUnitType = 0;
    std::uint32_t dependentSliceSegmentsEnabledFlag = 0;
    std::uint32_t numExtraSliceHeaderBits = 0;
    std::uint32_t chromaFormatIdc = 0;
    std::uint32_t picWidthInLumaSamples = 0;
    std::uint32_t picHeightInLumaSamples = 0;
    std::uint32_t log2MinLumaCodingBlockSizeMinus3 = 0;
    std::uint32_t log2DiffMaxMinLumaCodingBlockSize = 0;
};

TAVK_INTERNAL_API std::vector<SliceType> getTypesH264(const std::vector<std::uint8_t>& buffer, bool firstOnly);
TAVK_INTERNAL_API std::vector<SliceType> getTypesH265(const std::vector<std::uint8_t>& buffer, bool firstOnly);

/// One NAL unit of a buffer: its header byte onwards, up to the next start code. Not owning.
struct TAVK_INTERNAL_API NaluView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int type = 0;  // low 5 bits of the header byte (H.264 nal_unit_type)
};

/// Walks the NAL units of one Annex-B buffer, forward only. A buffer without any start code is
/// one unit; two start codes in a row end the walk.
class TAVK_INTERNAL_API H26xNals {
public:
    H26xNals(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    std::optional<NaluView> next();

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

}  // namespace tavk::utility
