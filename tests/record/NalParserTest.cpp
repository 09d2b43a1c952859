// H.264 / H.265 NAL unit walking and slice types: the byte examples, hand-made parameter sets
// that steer the H.265 slice header, and real x264 / x265 streams against FFmpeg's decoder.
#include <gtest/gtest.h>

#include <random>

#include "record/H26xStreams.hpp"
#include "utility/media/H26xParsers.hpp"

using namespace tavk::utility;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Big-endian bit writer for hand-made headers; `finish` adds the stop bit and pads with zeros.
struct Bits {
    Bytes bytes;
    int used = 8;
    void bit(unsigned b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        if (b) bytes.back() |= static_cast<std::uint8_t>(0x80 >> used);
        ++used;
    }
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1u);
    }
    void ue(std::uint32_t value) {
        const std::uint64_t v = std::uint64_t{value} + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        for (int i = 0; i < length; ++i) bit(0);
        for (int i = length; i >= 0; --i) bit((v >> i) & 1u);
    }
    Bytes finish() {
        bit(1);
        return bytes;
    }
};

Bytes join(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes nal(std::initializer_list<std::uint8_t> header, const Bytes& payload) {
    Bytes out(header);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// H.265 SPS of a 64 x 64 picture with the given coding-block sizes (ue values as written).
Bytes hevcSps(std::uint32_t log2MinCbMinus3, std::uint32_t log2DiffMaxMin) {
    Bits b;
    b.bits(0, 4);                                  // sps_video_parameter_set_id
    b.bits(0, 3);                                  // sps_max_sub_layers_minus1
    b.bit(1);                                      // sps_temporal_id_nesting_flag
    for (int i = 0; i < 12; ++i) b.bits(0x5A, 8);  // general profile, tier, level (skipped)
    b.ue(0);                                       // sps_seq_parameter_set_id
    b.ue(1);                                       // chroma_format_idc
    b.ue(64);                                      // pic_width_in_luma_samples
    b.ue(64);                                      // pic_height_in_luma_samples
    b.bit(0);                                      // conformance_window_flag
    b.ue(0), b.ue(0), b.ue(0);                     // bit depths, log2_max_pic_order_cnt_lsb_minus4
    b.bit(1);                                      // sps_sub_layer_ordering_info_present_flag
    b.ue(1), b.ue(1), b.ue(1);
    b.ue(log2MinCbMinus3);
    b.ue(log2DiffMaxMin);
    return nal({0x42, 0x01}, b.finish());
}

Bytes hevcPps(bool dependentSlicesEnabled, std::uint32_t extraBits) {
    Bits b;
    b.ue(0), b.ue(0);
    b.bit(dependentSlicesEnabled);
    b.bit(0);
    b.bits(extraBits, 3);
    return nal({0x44, 0x01}, b.finish());
}

// A TRAIL_R slice segment that is not the first of its picture (address of `addressBits` bits).
Bytes hevcLaterSlice(bool dependent, int addressBits, std::uint32_t extraBits, std::uint32_t sliceType) {
    Bits b;
    b.bit(0);  // first_slice_segment_in_pic_flag
    b.ue(0);   // slice_pic_parameter_set_id
    b.bit(dependent);
    b.bits(0b1011, addressBits);
    b.bits(0b111, static_cast<int>(extraBits));
    b.ue(sliceType);
    return nal({0x02, 0x01}, b.finish());
}

}  // namespace

TEST(NalParsing, StartCodesAndExpGolombExamples) {
    EXPECT_EQ(findStart({0, 0, 1, 0x65}, 0), 3u);
    EXPECT_EQ(findStart({0, 0, 0, 1, 0x65}, 0), 4u);
    EXPECT_EQ(findStart({0x65, 0x88, 0, 0, 1}, 0), 5u);  // nothing behind the code
    EXPECT_EQ(findEnd({0x65, 0x88, 0x99, 0, 0, 0, 1, 0x41}, 0), 3u);
    EXPECT_EQ(findEnd({0x65, 0x88}, 0), 2u);
    EXPECT_TRUE(scodeEq({0, 0, 1, 9}, 0, {0, 0, 1}));
    EXPECT_FALSE(scodeEq({0, 0, 1}, 0, {0, 0, 1}));

    const std::vector<std::pair<Bytes, std::uint32_t>> codes{
        {{0b10000000}, 0}, {{0b01000000}, 1}, {{0b01100000}, 2}, {{0b00111000}, 6}};
    for (const auto& [bytes, value] : codes) {
        const auto [decoded, end] = readGE(bytes, 0);
        EXPECT_EQ(decoded, value);
        EXPECT_EQ(end, value == 0 ? 1u : value == 6 ? 5u : 3u);
    }
    EXPECT_EQ(readUint({0xA5, 0x0F}, 4, 12), 0x50u);
    EXPECT_EQ(readUint({0xFF}, 3, 3), 0u);

    EXPECT_EQ(getSliceType(7, Profile::H264), SliceType::I);
    EXPECT_EQ(getSliceType(12, Profile::H264), SliceType::UNKNOWN);
    EXPECT_EQ(getSliceType(0, Profile::H265), SliceType::B);
    EXPECT_EQ(getSliceType(3, Profile::H265), SliceType::UNKNOWN);
    EXPECT_EQ(getSliceType(0, static_cast<Profile>(9)), SliceType::UNKNOWN);
}

TEST(NalParsing, NalWalkSplitsUnits) {
    const Bytes two{0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x65, 0x88};
    H26xNals walk(two.data(), two.size());
    auto first = walk.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, 9);
    EXPECT_EQ(first->size, 2u);
    EXPECT_EQ(first->data, two.data() + 3);
    auto second = walk.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, 5);
    EXPECT_EQ(second->size, 2u);
    EXPECT_FALSE(walk.next());
    EXPECT_FALSE(walk.next());

    const Bytes bare{0x67, 0x42, 0x00, 0x1F};
    H26xNals whole(bare.data(), bare.size());
    auto unit = whole.next();
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->type, 7);
    EXPECT_EQ(unit->size, 4u);
    EXPECT_FALSE(whole.next());

    const Bytes empty;
    EXPECT_FALSE(H26xNals(empty.data(), 0).next());
}

TEST(NalParsing, H264SliceTypes) {
    // first_mb_in_slice 0 ("1"), then slice_type: 7 = 0001000, 0 = 1.
    const Bytes sps{0x67, 0x42, 0xC0, 0x1E, 0x8C};
    const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
    EXPECT_EQ(getTypesH264(join({sps, pps, {0x65, 0b1'0001000, 0x80}}), false), std::vector{SliceType::I});
    EXPECT_EQ(getTypesH264(join({{0x41, 0b11'000000}, {0x41, 0b11'000000}}), false),
              (std::vector{SliceType::P, SliceType::P}));
    EXPECT_EQ(getTypesH264(join({{0x41, 0b11'000000}, {0x41, 0b1'0001000, 0x80}}), true), std::vector{SliceType::P});
    // slice_type 12 = 0001101
    EXPECT_EQ(getTypesH264(join({{0x41, 0b1'0001101, 0x80}}), false), std::vector{SliceType::UNKNOWN});
    // A slice header cut off by the end of its unit contributes nothing, even when the next
    // unit's bytes would complete the code.
    EXPECT_TRUE(getTypesH264(join({{0x41, 0b10000000}, {0x09, 0xF0}}), false).empty());
    EXPECT_TRUE(getTypesH264({0x41, 0xC0}, false).empty());  // no start code at all
}

TEST(NalParsing, H265SliceHeadersFollowTheParameterSets) {
    // IDR (type 19): first_slice_segment_in_pic_flag 1, no_output_of_prior_pics 0, pps id "1",
    // slice_type 2 = "011".
    Bits idr;
    idr.bit(1), idr.bit(0), idr.ue(0), idr.ue(2);
    const Bytes vps{0x40, 0x01, 0x0C, 0x01};
    EXPECT_EQ(getTypesH265(join({vps, hevcSps(0, 1), hevcPps(false, 0), nal({0x26, 0x01}, idr.finish())}), false),
              std::vector{SliceType::I});
    // CRA (type 21) with slice_type 1 gives P, slice_type 0 B.
    for (const auto& [type, expected] : {std::pair{1u, SliceType::P}, std::pair{0u, SliceType::B}}) {
        Bits cra;
        cra.bit(1), cra.bit(0), cra.ue(0), cra.ue(type);
        EXPECT_EQ(getTypesH265(join({nal({0x2A, 0x01}, cra.finish())}), false), std::vector{expected});
    }

    // 64 x 64 with 16-sample coding tree blocks: 16 blocks, 4 address bits; two extra header bits.
    const Bytes sets = join({hevcSps(0, 1), hevcPps(true, 2)});
    auto with = [&](const Bytes& slice) {
        Bytes all = sets;
        const Bytes more = join({slice});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    EXPECT_TRUE(getTypesH265(with(hevcLaterSlice(true, 4, 2, 1)), false).empty());  // dependent segment
    EXPECT_EQ(getTypesH265(with(hevcLaterSlice(false, 4, 2, 0)), false), std::vector{SliceType::B});
    EXPECT_EQ(getTypesH265(with(hevcLaterSlice(false, 4, 2, 1)), false), std::vector{SliceType::P});

    // A corrupt SPS (coding tree blocks of 2^43 samples) is refused: the later slice's address
    // length is unknown and it contributes nothing; so does a slice before any SPS.
    Bytes corrupt = join({hevcSps(0, 40), hevcPps(false, 0), hevcLaterSlice(false, 0, 0, 2)});
    EXPECT_TRUE(getTypesH265(corrupt, false).empty());
    EXPECT_TRUE(getTypesH265(join({hevcPps(false, 0), hevcLaterSlice(false, 0, 0, 2)}), false).empty());
}

namespace {

char typeChar(SliceType type) {
    switch (type) {
        case SliceType::I:
        case SliceType::SI:
            return 'I';
        case SliceType::P:
        case SliceType::SP:
            return 'P';
        case SliceType::B:
            return 'B';
        default:
            return '?';
    }
}

bool carriesHevcSps(const Bytes& bytes) {
    H26xNals walk(bytes.data(), bytes.size());
    while (auto unit = walk.next())
        if (((unit->data[0] >> 1) & 0x3F) == 33) return true;
    return false;
}

void expectDecoderAgrees(const std::string& encoder, const std::string& params, std::size_t slicesPerPicture) {
    const auto packets = tavk::test::encodeStream(encoder, 30, params);
    ASSERT_EQ(packets.size(), 30u) << encoder << " must be available (FFmpeg from scripts/install-deps.sh)";
    std::map<char, int> seen;
    for (const auto& packet : packets) {
        ASSERT_NE(packet.decodedType, '?');
        const auto all = encoder == "libx264" ? getTypesH264(packet.bytes, false) : getTypesH265(packet.bytes, false);
        const auto first = encoder == "libx264" ? getTypesH264(packet.bytes, true) : getTypesH265(packet.bytes, true);
        // A later slice's address length comes from the SPS: in H.265 packets without one only
        // the first slice of the picture can be read.
        const bool hevcWithoutSps = encoder == "libx265" && !carriesHevcSps(packet.bytes);
        ASSERT_EQ(all.size(), hevcWithoutSps ? 1u : slicesPerPicture) << "pts " << packet.pts;
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first.front(), all.front());
        for (const auto type : all) EXPECT_EQ(typeChar(type), packet.decodedType) << "pts " << packet.pts;
        ++seen[packet.decodedType];
    }
    EXPECT_GE(seen['I'], 3);  // gop of 12 over 30 frames
    EXPECT_GT(seen['P'], 0);
    EXPECT_GT(seen['B'], 0);
}

}  // namespace

TEST(NalParsing, RealH264StreamsAgreeWithTheDecoder) {
    expectDecoderAgrees("libx264", "", 1);
    expectDecoderAgrees("libx264", "slices=4", 4);
}

TEST(NalParsing, RealH265StreamsAgreeWithTheDecoder) {
    expectDecoderAgrees("libx265", "", 1);
    // Several slices per picture: the later ones carry a slice address sized by the SPS.
    expectDecoderAgrees("libx265", "slices=2", 2);
}

// Bounded mutation run: corrupt real streams byte by byte and in runs; the parsers must return
// (the sanitizer builds check that no read leaves the buffer and no shift overflows).
TEST(NalParsing, MutatedStreamsAreHandledSafely) {
    std::vector<Bytes> corpus;
    for (const auto& p : tavk::test::encodeStream("libx264", 6, "slices=2")) corpus.push_back(p.bytes);
    for (const auto& p : tavk::test::encodeStream("libx265", 6, "slices=2")) corpus.push_back(p.bytes);
    ASSERT_FALSE(corpus.empty());
    std::mt19937 random(52);
    std::size_t results = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = corpus[random() % corpus.size()];
        if (bytes.size() > 512) bytes.resize(64 + random() % 448);  // headers are what matters
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 4) {
                case 0:
                    bytes[at] = static_cast<std::uint8_t>(random());
                    break;
                case 1:
                    bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                    break;
                case 2:
                    bytes.resize(at);
                    break;
                default:
                    bytes[at] = random() % 2 ? 0x00 : 0xFF;
                    break;
            }
        }
        results += getTypesH264(bytes, false).size() + getTypesH265(bytes, false).size();
        H26xNals walk(bytes.data(), bytes.size());
        std::size_t covered = 0;
        while (auto unit = walk.next()) {
            ASSERT_GE(unit->data, bytes.data());
            ASSERT_LE(unit->data + unit->size, bytes.data() + bytes.size());
            covered += unit->size;
        }
        ASSERT_LE(covered, bytes.size());
    }
    EXPECT_GT(results, 0u);
}
