/*
 * Reads slice types out of H.264 and H.265 byte streams. Each parseNal takes the index of a unit's
 * first header byte, has unitReader copy the start of that unit, and reads fields in order with a
 * BitReader, whose error flag is checked before a slice type or parameter is kept. H265Parser
 * holds parameter set fields between calls, because later slice headers cannot be decoded without
 * them: one parser object must see the units in stream order. H26xNals separately walks a raw
 * buffer and returns views into it without copying.
 */
#include "utility/media/H26xParsers.hpp"

#include <algorithm>
#include <utility>

namespace tavk::utility {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant bit first over a unit's payload with its emulation-prevention bytes
// (00 00 03) taken out, as the standards define the syntax; any read beyond the end clears
// `ok`, and callers drop what such a unit would have given.
class BitReader {
public:
    explicit BitReader(Bytes payload) : bytes(std::move(payload)), end(std::uint64_t{bytes.size()} * 8) {}

    std::uint32_t bits(unsigned count) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    void skip(std::uint64_t count) {
        if (count > end - std::min(position, end)) ok = false;
        position += count;
    }
    // ue(v); codes longer than 32 bits are not valid in any field read here.
    std::uint32_t ue() {
        unsigned zeros = 0;
        while (ok && bit() == 0) {
            if (++zeros > 31) ok = false;
        }
        if (!ok) return 0;
        // The loop has consumed the leading zeros and the 1 after them, so only the suffix is
        // left: 00101 has two zeros and the suffix 01, giving 4 - 1 + 1 = 4.
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1u + bits(zeros));
    }
    bool good() const { return ok; }

private:
    std::uint32_t bit() {
        // Failure sticks: after one read past the end, further reads give 0 and good() stays
        // false, so callers can read a whole header and test once.
        if (!ok || position >= end) {
            ok = false;
            return 0;
        }
        const std::uint32_t value = (bytes[position / 8] >> (7 - position % 8)) & 1u;
        ++position;
        return value;
    }

    Bytes bytes;
    std::uint64_t position = 0;
    std::uint64_t end;
    bool ok = true;
};

// Every field read here lies within the first bytes of a unit; a slice's data is not copied.
constexpr std::size_t MAX_HEADER_BYTES = 1024;

BitReader unitReader(const Bytes& buffer, std::uint32_t start, std::uint32_t headerBytes) {
    const std::size_t end = findEnd(buffer, start);
    const std::size_t first = std::min<std::size_t>(std::size_t{start} + headerBytes, end);
    const std::size_t last = std::min(end, first + MAX_HEADER_BYTES);
    Bytes payload;
    payload.reserve(last - first);
    int zeros = 0;
    for (std::size_t i = first; i < last; ++i) {
        // The byte 3 is dropped and the zero count starts afresh, so 00 00 03 00 00 03 01 becomes
        // 00 00 00 00 01.
        if (zeros >= 2 && buffer[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = buffer[i] == 0 ? zeros + 1 : 0;
        payload.push_back(buffer[i]);
    }
    return BitReader(std::move(payload));
}

unsigned ceilLog2(std::uint64_t value) {
    unsigned bits = 0;
    while ((std::uint64_t{1} << bits) < value) ++bits;
    return bits;
}

}  // namespace

bool scodeEq(const Bytes& buffer, std::uint32_t index, const Bytes& pattern) {
    // At least one byte must follow the pattern, so a start code that ends the buffer does not
    // match; the first test keeps the subtraction from wrapping.
    if (index > buffer.size() || buffer.size() - index <= pattern.size()) return false;
    for (std::size_t k = 0; k < pattern.size(); ++k)
        if (buffer[index + k] != pattern[k]) return false;
    return true;
}

std::uint32_t findStart(const Bytes& buffer, std::uint32_t index) {
    static const Bytes four{0, 0, 0, 1};
    static const Bytes three{0, 0, 1};
    for (std::size_t i = index; i < buffer.size(); ++i) {
        if (buffer[i] != 0) continue;
        if (scodeEq(buffer, static_cast<std::uint32_t>(i), four)) return static_cast<std::uint32_t>(i + 4);
        if (scodeEq(buffer, static_cast<std::uint32_t>(i), three)) return static_cast<std::uint32_t>(i + 3);
    }
    return static_cast<std::uint32_t>(buffer.size());
}

std::uint32_t findEnd(const Bytes& buffer, std::uint32_t index) {
    for (std::size_t i = index; i < buffer.size(); ++i) {
        // The last three positions are not tested, which keeps i + 2 in range. Three zeros end a
        // unit too, so zero padding ahead of a start code is left out.
        if (buffer[i] != 0 || buffer.size() - i <= 3) continue;
        if (buffer[i + 1] == 0 && (buffer[i + 2] == 0 || buffer[i + 2] == 1)) return static_cast<std::uint32_t>(i);
    }
    return static_cast<std::uint32_t>(buffer.size());
}

// Takes bits first to end - 1, most significant first. Positions beyond the buffer read as 0, and
// of more than 32 bits the last 32 remain.
std::uint32_t readUint(const Bytes& buffer, std::uint32_t first, std::uint32_t end) {
    std::uint32_t value = 0;
    for (std::uint64_t b = first; b < end; ++b) {
        const std::uint32_t bit = b / 8 < buffer.size() ? (buffer[b / 8] >> (7 - b % 8)) & 1u : 0u;
        value = (value << 1) | bit;
    }
    return value;
}

// Reads an Exp-Golomb code and returns its value and the bit position after it. For 00101 at
// position 0, p is 2 and end is 5, so bits 2 to 4 give 5 and the result is {4, 5}. If the buffer
// runs out before a 1 bit, readUint gives 0 and the subtraction wraps to UINT32_MAX.
std::tuple<std::uint32_t, unsigned long> readGE(const Bytes& buffer, std::uint32_t position) {
    const std::uint64_t bitCount = std::uint64_t{buffer.size()} * 8;
    std::uint64_t p = position;
    while (p < bitCount && ((buffer[p / 8] >> (7 - p % 8)) & 1u) == 0) ++p;
    const std::uint64_t zeros = p - position;
    const std::uint64_t end = p + zeros + 1;
    // Values of more than 32 bits cannot be returned: such a code reads as the largest value.
    if (zeros > 31 || end > UINT32_MAX) return {UINT32_MAX, static_cast<unsigned long>(end)};
    return {readUint(buffer, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(end)) - 1u,
            static_cast<unsigned long>(end)};
}

SliceType getSliceType(std::uint32_t sliceType, Profile profile) {
    switch (profile) {
        case Profile::H264:
            if (sliceType > 9) return SliceType::UNKNOWN;
            // H.264 numbers the types 0 to 4 and repeats them as 5 to 9, so 7 becomes 2. The cast
            // relies on SliceType following that numbering; H.265 numbers differently and is
            // mapped case by case.
            return static_cast<SliceType>(sliceType % 5);
        case Profile::H265:
            switch (sliceType) {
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
    return SliceType::UNKNOWN;
}

void H264Parser::parseNal(const Bytes& buffer, std::uint32_t start, std::vector<SliceType>& out) {
    if (start >= buffer.size()) return;
    const unsigned type = buffer[start] & 0x1F;
    // Types 1 and 5 are slices of non-IDR and IDR pictures; 0x65 & 0x1F is 5. Other units add
    // nothing.
    if (type != 1 && type != 5) return;
    BitReader reader = unitReader(buffer, start, 1);
    reader.ue();  // first_mb_in_slice
    const auto sliceType = reader.ue();
    if (reader.good()) out.push_back(getSliceType(sliceType, Profile::H264));
}

void H265Parser::parseNal(const Bytes& buffer, std::uint32_t start, std::vector<SliceType>& out) {
    if (start >= buffer.size()) return;
    // The type sits in the six bits below the top one: 0x42 >> 1 is 33, a sequence parameter set.
    const std::uint32_t type = (buffer[start] >> 1) & 0x3F;
    nalUnitType = type;
    BitReader reader = unitReader(buffer, start, 2);

    if (type <= 9 || (type >= 16 && type <= 21)) {
        const auto firstSliceSegmentInPic = reader.bits(1);
        if (type >= 16) reader.skip(1);  // no_output_of_prior_pics_flag
        reader.ue();                     // slice_pic_parameter_set_id
        // A picture's first segment carries no address. In the others the address, preceded by the
        // dependent flag when enabled, must be passed over to reach the slice type.
        if (!firstSliceSegmentInPic) {
            if (dependentSliceSegmentsEnabledFlag && reader.bits(1) != 0) return;  // dependent segment
            // Without a usable sequence parameter set the address length is unknown.
            if (picWidthInLumaSamples == 0 || picHeightInLumaSamples == 0) return;
            // For 1920x1080 with stored fields 0 and 3 the block size is 1 << 6 = 64, which gives
            // 30 by 17 blocks, rounded up; 510 addresses need 9 bits.
            const std::uint64_t ctbSize =
                std::uint64_t{1} << (log2MinLumaCodingBlockSizeMinus3 + 3 + log2DiffMaxMinLumaCodingBlockSize);
            const std::uint64_t widthInCtbs = (picWidthInLumaSamples + ctbSize - 1) / ctbSize;
            const std::uint64_t heightInCtbs = (picHeightInLumaSamples + ctbSize - 1) / ctbSize;
            reader.skip(ceilLog2(widthInCtbs * heightInCtbs));  // slice_segment_address
        }
        reader.skip(numExtraSliceHeaderBits);
        const auto sliceType = reader.ue();
        if (reader.good()) out.push_back(getSliceType(sliceType, Profile::H265));
        return;
    }

    if (type == 33) {
        reader.skip(4);  // sps_video_parameter_set_id
        const auto maxSubLayersMinus1 = reader.bits(3);
        reader.skip(1);   // sps_temporal_id_nesting_flag
        reader.skip(96);  // general profile, tier and level
        // The sub-layer data comes after all the flags, so the flags are kept for a second loop.
        // maxSubLayersMinus1 is a 3-bit value, at most 7, and fits the arrays.
        std::uint32_t profilePresent[8] = {}, levelPresent[8] = {};
        for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
            profilePresent[i] = reader.bits(1);
            levelPresent[i] = reader.bits(1);
        }
        // When the count is above 0, the flag pairs are padded to eight: for 2, two pairs are read
        // and six skipped, 16 bits in all.
        if (maxSubLayersMinus1 > 0)
            for (std::uint32_t i = maxSubLayersMinus1; i < 8; ++i) reader.skip(2);
        for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
            if (profilePresent[i]) reader.skip(88);
            if (levelPresent[i]) reader.skip(8);
        }
        reader.ue();  // sps_seq_parameter_set_id
        const auto chroma = reader.ue();
        if (chroma == 3) reader.skip(1);
        const auto width = reader.ue();
        const auto height = reader.ue();
        if (reader.bits(1)) {
            for (int i = 0; i < 4; ++i) reader.ue();  // conformance window
        }
        for (int i = 0; i < 3; ++i) reader.ue();  // bit depths, log2_max_pic_order_cnt_lsb_minus4
        const auto orderingInfoPresent = reader.bits(1);
        // Without the flag there is one triple, for the highest sub-layer; with it, one for each
        // sub-layer from 0.
        for (std::uint32_t i = orderingInfoPresent ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
            reader.ue();
            reader.ue();
            reader.ue();
        }
        const auto minCbMinus3 = reader.ue();
        const auto diffMaxMin = reader.ue();
        // The standard's ranges: up to 7 sub-layers, chroma 0..3, coding tree blocks of 16 to 64
        // samples with minimum coding blocks of 8 or more. A set outside them is corrupt and
        // must not size a later slice's address; slices then contribute nothing until a sound
        // set comes.
        const std::uint32_t ctbLog2 = minCbMinus3 + 3 + diffMaxMin;
        // minCbMinus3 and diffMaxMin are bounded on their own as well, since huge values could
        // wrap the sum ctbLog2 into its range.
        const bool sound = reader.good() && maxSubLayersMinus1 <= 6 && chroma <= 3 && width != 0 && height != 0 &&
                           width <= 65535 && height <= 65535 && minCbMinus3 <= 3 && diffMaxMin <= 3 && ctbLog2 >= 4 &&
                           ctbLog2 <= 6;
        chromaFormatIdc = sound ? chroma : 0;
        picWidthInLumaSamples = sound ? width : 0;
        picHeightInLumaSamples = sound ? height : 0;
        log2MinLumaCodingBlockSizeMinus3 = sound ? minCbMinus3 : 0;
        log2DiffMaxMinLumaCodingBlockSize = sound ? diffMaxMin : 0;
        return;
    }

    if (type == 34) {
        reader.ue();  // pps_pic_parameter_set_id
        reader.ue();  // pps_seq_parameter_set_id
        const auto dependent = reader.bits(1);
        reader.skip(1);  // output_flag_present_flag
        const auto extraBits = reader.bits(3);
        // Unlike the sequence set, a truncated picture set leaves the earlier values in force. The
        // ids are not kept, so the last complete set applies to the slices after it.
        if (reader.good()) {
            dependentSliceSegmentsEnabledFlag = dependent;
            numExtraSliceHeaderBits = extraBits;
        }
    }
}

std::vector<SliceType> getTypesH264(const Bytes& buffer, bool firstOnly) {
    return H26xParser<H264Parser>::getTypes(buffer, firstOnly);
}

std::vector<SliceType> getTypesH265(const Bytes& buffer, bool firstOnly) {
    return H26xParser<H265Parser>::getTypes(buffer, firstOnly);
}

namespace {

// Index of the next start code at or after `from` (00 00 01 or 00 00 00 01, q + 3 < size).
std::optional<std::size_t> nextStartCode(const std::uint8_t* data, std::size_t size, std::size_t from) {
    for (std::size_t q = from; q + 3 < size; ++q) {
        if (data[q] != 0 || data[q + 1] != 0) continue;
        if (data[q + 2] == 1 || (data[q + 2] == 0 && data[q + 3] == 1)) return q;
    }
    return std::nullopt;
}

}  // namespace

std::optional<NaluView> H26xNals::next() {
    if (data == nullptr || position >= size) return std::nullopt;
    const auto code = nextStartCode(data, size, position);
    if (!code) {
        // A buffer with no start code at all is returned whole as one unit; later on, the lack of
        // a code means the walk is done.
        if (position != 0) return std::nullopt;
        position = size;
        return NaluView{data, size, data[0] & 0x1F};
    }
    const std::size_t begin = *code + (data[*code + 2] == 1 ? 3 : 4);
    const auto following = nextStartCode(data, size, begin);
    const std::size_t end = following ? *following : size;
    position = end;
    if (end <= begin) return std::nullopt;
    return NaluView{data + begin, end - begin, data[begin] & 0x1F};
}

}  // namespace tavk::utility
