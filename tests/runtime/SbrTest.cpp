/*
 * Exercises the SBR record functions from the outside: the checksum, the conversion between the
 * struct and its raw bytes, and the section setters and getters. Records are filled through the
 * setters, serialized into a byte buffer, parsed into a second struct and compared field by field.
 * Both conversions return 0 on success and -1 on refusal. Each test builds its own records and
 * buffers, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tavk/device/sbr.h"

TEST(Sbr, ChecksumIsDjb2AndCanBeComputedInPieces) {
    // Each step is h * 33 + byte, starting at 5381: 'a' gives 177670, 'b' 5863208 and 'c'
    // 193485963.
    EXPECT_EQ(sbr_compute_checksum("abc", 3), 193485963u);
    EXPECT_EQ(sbr_compute_checksum("", 0), 5381u);
    EXPECT_EQ(sbr_initial_checksum(), 5381u);
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    uint32_t h = sbr_initial_checksum();
    // The hash of the first piece seeds the second, so the pieces must be fed in order and without
    // gaps: 333 + 667 = 1000 bytes.
    h = sbr_compute_checksum_prev(data.data(), 333, h);
    h = sbr_compute_checksum_prev(data.data() + 333, 667, h);
    EXPECT_EQ(h, sbr_compute_checksum(data.data(), 1000));
}

TEST(Sbr, SerializeThenParseRestoresEverySection) {
    SBR in{};
    in.magic = SBR_MAGIC;
    for (int k = 0; k < SBR_MAX_NUM_SECTIONS; ++k) {
        SBR_SECTION* s = &in.sections[k];
        sbr_section_set_name(s, ("section-" + std::to_string(k)).c_str());
        // Every byte of the value differs, so a wrong byte order cannot go unnoticed. Section 1
        // gets 0x02040608, whose low byte 0x08 and high byte 0x02 are checked in the raw record
        // below.
        sbr_section_set_size(s, 0x01020304u * (k + 1));
        sbr_section_set_offset(s, 0xA0000000u + k);
        sbr_section_set_checksum(s, 0xDEADBEEFu - k);
        sbr_section_set_type(s, static_cast<uint8_t>(k));
        sbr_section_set_bootable(s, k % 2 == 0);
        // Compression occupies bits 2 to 4 in place, so the setter takes an already shifted value:
        // k = 3 passes 0x0C.
        sbr_section_set_compression(s, (k % 8) << 2);
    }
    // Exactly 512 bytes are written: a guard byte behind the record stays untouched.
    std::vector<uint8_t> raw(SBR_RAW_SIZE + 1, 0xEE);
    ASSERT_EQ(sbr_serialize(&in, raw.data(), SBR_RAW_SIZE), 0);
    EXPECT_EQ(raw[SBR_RAW_SIZE], 0xEE);
    EXPECT_EQ(raw[0], 'B');
    EXPECT_EQ(raw[1], 'R');
    SBR out{};
    ASSERT_EQ(sbr_parse(raw.data(), SBR_RAW_SIZE, &out), 0);
    EXPECT_EQ(out.magic, SBR_MAGIC);
    for (int k = 0; k < SBR_MAX_NUM_SECTIONS; ++k) {
        SCOPED_TRACE(k);
        const SBR_SECTION &a = in.sections[k], &b = out.sections[k];
        EXPECT_EQ(std::memcmp(a.name, b.name, SBR_SECTION_NAME_MAX_SIZE), 0);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.offset, b.offset);
        EXPECT_EQ(a.checksum, b.checksum);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.flags, b.flags);
    }
    // Section 1 sits at bytes 32..61, little-endian.
    EXPECT_EQ(raw[32 + 16], 0x08);
    EXPECT_EQ(raw[32 + 19], 0x02);
}

TEST(Sbr, SerializeAlwaysWritesTheMagic) {
    // Neither a zero-initialised record nor one holding a foreign magic may give bytes that
    // sbr_parse refuses.
    for (const uint16_t magic : {uint16_t{0}, uint16_t{0x4252}}) {
        SBR sbr{};
        sbr.magic = magic;
        sbr_section_set_name(&sbr.sections[0], "boot");
        std::vector<uint8_t> raw(SBR_RAW_SIZE, 0xEE);
        ASSERT_EQ(sbr_serialize(&sbr, raw.data(), SBR_RAW_SIZE), 0);
        EXPECT_EQ(raw[0], 'B');
        EXPECT_EQ(raw[1], 'R');
        SBR out{};
        EXPECT_EQ(sbr_parse(raw.data(), SBR_RAW_SIZE, &out), 0);
        // Comparing five bytes includes the terminating zero, so leftover characters after the
        // name would fail too.
        EXPECT_EQ(std::memcmp(out.sections[0].name, "boot", 5), 0);
    }
}

TEST(Sbr, ParseAndSerializeRefuseBadInput) {
    std::vector<uint8_t> raw(SBR_RAW_SIZE, 0);
    raw[0] = 'B';
    raw[1] = 'R';
    SBR sbr{};
    EXPECT_EQ(sbr_parse(raw.data(), SBR_RAW_SIZE - 1, &sbr), -1);
    EXPECT_EQ(sbr_parse(nullptr, SBR_RAW_SIZE, &sbr), -1);
    EXPECT_EQ(sbr_parse(raw.data(), SBR_RAW_SIZE, nullptr), -1);
    // Swapped bytes read as 0x4252 in little-endian order, while 'B', 'R' read as 0x5242.
    raw[0] = 'R';
    raw[1] = 'B';
    EXPECT_EQ(sbr_parse(raw.data(), SBR_RAW_SIZE, &sbr), -1);
    EXPECT_EQ(sbr.magic, 0x4252);  // stored before the check
    EXPECT_EQ(sbr_serialize(&sbr, raw.data(), SBR_RAW_SIZE - 1), -1);
    EXPECT_EQ(sbr_serialize(nullptr, raw.data(), SBR_RAW_SIZE), -1);
}

TEST(Sbr, SectionFlagsAndName) {
    SBR_SECTION s{};
    s.flags = 0x1F;
    sbr_section_set_compression(&s, 0x0C);
    // The old compression bits are cleared before the new ones are set: 0x1F without 0x1C is 0x03,
    // and adding 0x0C gives 0x0F.
    EXPECT_EQ(s.flags, 0x0F);
    s.flags = 0xFF;
    EXPECT_EQ(sbr_section_get_compression(&s), 0x1C);
    EXPECT_TRUE(sbr_section_get_bootable(&s));
    sbr_section_set_bootable(&s, false);
    sbr_section_set_ignore_checksum(&s, false);
    // Bootable and ignore-checksum are the two lowest bits, so clearing both leaves the other six
    // set.
    EXPECT_EQ(s.flags, 0xFC);
    EXPECT_FALSE(sbr_section_get_bootable(nullptr));
    EXPECT_FALSE(sbr_section_get_ignore_checksum(nullptr));
    EXPECT_EQ(sbr_section_get_compression(nullptr), 0);

    sbr_section_set_name(&s, "abcdefghijklmnopqrst");
    // A name of 20 characters is cut to 16, which fills the field and leaves no room for a
    // terminator. Code reading a name must therefore bound its length.
    EXPECT_EQ(std::memcmp(s.name, "abcdefghijklmnop", 16), 0);
    EXPECT_TRUE(sbr_section_is_valid(&s));
    sbr_section_set_name(&s, "");
    EXPECT_FALSE(sbr_section_is_valid(&s));
    std::memset(s.name, 0xFF, sizeof(s.name));
    EXPECT_FALSE(sbr_section_is_valid(&s));
    EXPECT_FALSE(sbr_section_is_valid(nullptr));
}
