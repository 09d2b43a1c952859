/*
 * Walks an Annex-B byte stream unit by unit and collects the slice types found. getTypes finds
 * each unit with findStart and findEnd and hands its first byte position to the codec's parser,
 * which reads header fields through a BitReader. A failed read is remembered by the reader, so
 * parsers read on and ask good() once before they keep a result. The H.265 parser carries
 * parameter-set values from one unit to the next within a call, so these sets must come before the
 * slices that rely on them.
 */
#include "utility/H26xParsers.hpp"

#include <cmath>

namespace tavk::utility {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Needs i <= b.size(), as the subtraction is unsigned. A length of 4 matches 00 00 00 01, a length
// of 3 matches 00 00 01.
bool startCodeAt(const Bytes& b, std::size_t i, std::size_t length) {
    // A start code counts only when at least one byte follows it.
    if (b.size() - i <= length) return false;
    for (std::size_t k = 0; k + 1 < length; ++k)
        if (b[i + k] != 0) return false;
    return b[i + length - 1] == 1;
}

// Returns the position just after the start code, which is a readable byte, or b.size() when there
// is none. For 00 00 00 01 65 88 and index 0 the result is 4.
std::size_t findStart(const Bytes& b, std::size_t index) {
    for (std::size_t i = index; i < b.size(); ++i) {
        if (b[i] != 0) continue;
        if (startCodeAt(b, i, 4)) return i + 4;
        if (startCodeAt(b, i, 3)) return i + 3;
    }
    return b.size();
}

std::size_t findEnd(const Bytes& b, std::size_t index) {
    for (std::size_t i = index; i < b.size(); ++i) {
        // Two zeros followed by 0 or 1 end the unit, which covers both start code lengths. In 65
        // 88 00 00 01 41 the unit that starts at 0 ends at 2. With three or fewer bytes left no
        // start code can count, so they stay in the unit.
        if (b[i] != 0 || b.size() - i <= 3) continue;
        if (b[i + 1] == 0 && (b[i + 2] == 0 || b[i + 2] == 1)) return i;
    }
    return b.size();
}

// Most significant bit first; any read past the end of the buffer clears `ok`.
class BitReader {
public:
    // The position is counted in bits. It may begin past the end of the buffer; the first read
    // then fails. The buffer is referenced and must outlive the reader.
    BitReader(const Bytes& bytes, std::size_t bytePosition) : bytes(bytes), position(bytePosition * 8) {}

    std::uint32_t bits(unsigned count) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    void skip(std::uint64_t count) {
        position += count;
        // Landing exactly on the end is still good; only passing it fails.
        if (position > bytes.size() * 8) ok = false;
    }
    // Reads an unsigned Exp-Golomb code: n zeros, a one, then n more bits. For 00101 n is 2, so
    // the value is 3 + 1 = 4.
    std::uint32_t ue() {
        unsigned zeros = 0;
        while (ok && bit() == 0) {
            // With at most 31 zeros the shift below stays defined and the sum fits 32 bits. At the
            // end of the data bit() returns 0 and clears ok, which ends the loop too.
            if (++zeros > 31) ok = false;
        }
        if (!ok) return 0;
        return ((1u << zeros) - 1u) + bits(zeros);
    }
    bool good() const { return ok; }

private:
    std::uint32_t bit() {
        if (position >= bytes.size() * 8) {
            ok = false;
            return 0;
        }
        // Bit position 10 is in byte 1 and is shifted down by 5.
        const std::uint32_t value = (bytes[position / 8] >> (7 - position % 8)) & 1u;
        ++position;
        return value;
    }

    const Bytes& bytes;
    std::uint64_t position;
    bool ok = true;
};

SliceType sliceTypeH264(std::uint32_t value) {
    if (value > 9) return SliceType::UNKNOWN;
    return static_cast<SliceType>(value % 5);
}

// H.265 numbers B as 0 and P as 1, the reverse of SliceType, so a plain cast would swap them.
SliceType sliceTypeH265(std::uint32_t value) {
    switch (value) {
        case 0:
            return SliceType::B;
        case 1:
            return SliceType::P;
        case 2:
            return SliceType::I;
        default:
            return SliceType::UNKNOWN;
    }
}

struct H264Parser {
    void parseNal(const Bytes& b, std::size_t start, std::vector<SliceType>& out) {
        const unsigned type = b[start] & 0x1F;
        // Only non-IDR (1) and IDR (5) slices are read; a first byte of 0x65 gives 5.
        if (type != 1 && type != 5) return;
        BitReader reader(b, start + 1);
        reader.ue();  // first_mb_in_slice
        const auto sliceType = reader.ue();
        if (reader.good()) out.push_back(sliceTypeH264(sliceType));
    }
};

struct H265Parser {
    std::uint32_t dependentSliceSegmentsEnabled = 0;
    std::uint32_t numExtraSliceHeaderBits = 0;
    std::uint32_t picWidth = 0;
    std::uint32_t picHeight = 0;
    std::uint32_t log2MinCbMinus3 = 0;
    std::uint32_t log2DiffMaxMinCb = 0;

    void parseNal(const Bytes& b, std::size_t start, std::vector<SliceType>& out) {
        // The type sits in bits 1 to 6 of the first byte of a two-byte header: 0x42 gives 33, a
        // sequence parameter set.
        const unsigned type = (b[start] >> 1) & 0x3F;
        BitReader reader(b, start + 2);
        if (type <= 9 || (type >= 16 && type <= 21)) {
            parseSlice(reader, type, out);
        } else if (type == 33) {
            parseSps(reader);
        } else if (type == 34) {
            reader.ue();
            reader.ue();
            const auto dependent = reader.bits(1);
            reader.skip(1);
            const auto extraBits = reader.bits(3);
            // Both values are replaced together or not at all, so a truncated set leaves the
            // earlier ones in force.
            if (reader.good()) {
                dependentSliceSegmentsEnabled = dependent;
                numExtraSliceHeaderBits = extraBits;
            }
        }
    }

    void parseSlice(BitReader& reader, unsigned type, std::vector<SliceType>& out) const {
        const auto firstSliceInPicture = reader.bits(1);
        if (type >= 16 && type <= 21) reader.skip(1);
        reader.ue();  // slice_pic_parameter_set_id
        if (!firstSliceInPicture) {
            std::uint32_t dependent = 0;
            if (dependentSliceSegmentsEnabled) dependent = reader.bits(1);
            // A dependent segment carries no slice type of its own and adds nothing to the result.
            if (dependent) return;
            // The slice address takes as many bits as are needed to number the picture's coding
            // tree blocks. For 1920x1080 with 64-pixel blocks there are 30 * 17 = 510 of them,
            // hence 9 bits. The cap of 31 bounds the shift whatever the stream claims.
            const std::uint64_t ctbSize = std::uint64_t{1}
                                          << std::min<std::uint32_t>(log2MinCbMinus3 + 3 + log2DiffMaxMinCb, 31);
            const std::uint64_t widthInCtbs = (picWidth + ctbSize - 1) / ctbSize;
            const std::uint64_t heightInCtbs = (picHeight + ctbSize - 1) / ctbSize;
            const std::uint64_t count = widthInCtbs * heightInCtbs;
            const auto addressBits =
                count > 1 ? static_cast<std::uint64_t>(std::ceil(std::log2(static_cast<double>(count)))) : 0;
            reader.skip(addressBits);
        }
        reader.skip(numExtraSliceHeaderBits);
        const auto sliceType = reader.ue();
        if (reader.good()) out.push_back(sliceTypeH265(sliceType));
    }

    void parseSps(BitReader& reader) {
        reader.skip(4);
        const auto maxSubLayersMinus1 = reader.bits(3);
        reader.skip(1);
        // General profile, tier and constraint fields take 88 bits, the general level 8.
        reader.skip(96);
        std::uint32_t profilePresent[8] = {}, levelPresent[8] = {};
        for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
            profilePresent[i] = reader.bits(1);
            levelPresent[i] = reader.bits(1);
        }
        // Pads the flag pairs to eight: with 2 sub-layers, 2 pairs are read and 6 skipped, 16 bits
        // in all.
        if (maxSubLayersMinus1 > 0)
            for (std::uint32_t i = maxSubLayersMinus1; i < 8; ++i) reader.skip(2);
        for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
            if (profilePresent[i]) reader.skip(88);
            if (levelPresent[i]) reader.skip(8);
        }
        reader.ue();
        const auto chroma = reader.ue();
        if (chroma == 3) reader.skip(1);
        const auto width = reader.ue();
        const auto height = reader.ue();
        // The cropping offsets are read only to get past them; the block count above needs the
        // uncropped size.
        if (reader.bits(1)) {
            for (int i = 0; i < 4; ++i) reader.ue();
        }
        for (int i = 0; i < 3; ++i) reader.ue();
        const auto orderingInfoPresent = reader.bits(1);
        // Three values follow for each sub-layer, or for the highest alone when the flag is 0: a
        // maximum of 2 gives three rounds or one.
        for (std::uint32_t i = orderingInfoPresent ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
            reader.ue();
            reader.ue();
            reader.ue();
        }
        const auto minCb = reader.ue();
        const auto diffCb = reader.ue();
        if (!reader.good()) return;
        picWidth = width;
        picHeight = height;
        log2MinCbMinus3 = minCb;
        log2DiffMaxMinCb = diffCb;
    }
};

template <class Parser>
std::vector<SliceType> getTypes(const Bytes& bytes, bool firstOnly) {
    Parser parser;
    std::vector<SliceType> result;
    std::size_t index = 0;
    while (index < bytes.size()) {
        const std::size_t start = findStart(bytes, index);
        index = findEnd(bytes, start);
        if (start >= index) break;
        parser.parseNal(bytes, start, result);
        // A unit adds at most one type, so stopping here leaves exactly one.
        if (firstOnly && !result.empty()) break;
    }
    return result;
}

}  // namespace

std::vector<SliceType> getTypesH264(const std::vector<std::uint8_t>& bytes, bool firstOnly) {
    return getTypes<H264Parser>(bytes, firstOnly);
}

std::vector<SliceType> getTypesH265(const std::vector<std::uint8_t>& bytes, bool firstOnly) {
    return getTypes<H265Parser>(bytes, firstOnly);
}

}  // namespace tavk::utility
