// Device health reports: wire bytes without Buffer members, parser, JSON key lists.
#include <gtest/gtest.h>

#include "families/FamilyTestUtil.hpp"
#include "tavk/pipeline/datatype/SystemInformation.hpp"
#include "tavk/pipeline/datatype/SystemInformationQRNC4.hpp"

using namespace familytest;
using nlohmann::json;
using tavk::DatatypeEnum;

namespace {
// Three integer fields, each sent as the single byte 0.
const Bytes MEMORY0{0xB9, 0x03, 0x00, 0x00, 0x00};
// The float takes five bytes even when it is zero, a 0x88 prefix and four value bytes, while the
// integer msTime takes one.
const Bytes CPU0{0xB9, 0x02, 0x88, 0, 0, 0, 0, 0x00};
const Bytes MINUS_ONE_F64{0x89, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF};
}  // namespace

TEST(SystemInformation, GoldenBytesHoldNoBufferMembers) {
    tavk::SystemInformation info;
    // This and the timestamp are set so that the golden bytes below prove their absence; zeros
    // would prove less.
    info.sequenceNum = 42;
    info.ts = {5, 6};
    DatatypeEnum datatype{};
    // Five floats of five bytes each after the two-byte header, 27 bytes in total.
    const Bytes temps{0xB9, 0x05, 0x88, 0,    0, 0, 0, 0x88, 0,    0, 0, 0, 0x88, 0,
                      0,    0,    0,    0x88, 0, 0, 0, 0,    0x88, 0, 0, 0, 0};
    // The seven fields are four memory blocks, two CPU blocks and the temperatures, which leaves
    // no room for Buffer members.
    EXPECT_EQ(metadataOf(info, &datatype), cat({{0xB9, 0x07}, MEMORY0, MEMORY0, MEMORY0, MEMORY0, CPU0, CPU0, temps}));
    EXPECT_EQ(datatype, DatatypeEnum::SystemInformation);

    // Larger than one byte can hold, so a wider integer form is covered. The floats below, 0.5 and
    // 40.5, are exact in binary.
    info.ddrMemoryUsage.total = 1 << 20;
    info.leonCssCpuUsage.average = 0.5f;
    info.chipTemperature.average = 40.5f;
    const auto parsed = parseAs<tavk::SystemInformation>(packetOf(info));
    EXPECT_EQ(parsed->sequenceNum, 0);  // never travels
    EXPECT_EQ(parsed->ts, tavk::Timestamp{});
    EXPECT_EQ(parsed->ddrMemoryUsage.total, 1 << 20);
    EXPECT_EQ(parsed->leonCssCpuUsage.average, 0.5f);
    EXPECT_EQ(parsed->chipTemperature.average, 40.5f);
}

TEST(SystemInformationQRNC4, DefaultReadingsAreMinusOne) {
    tavk::SystemInformationQRNC4 info;
    DatatypeEnum datatype{};
    const auto bytes = metadataOf(info, &datatype);
    EXPECT_EQ(datatype, DatatypeEnum::SystemInformationQRNC4);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), (Bytes{0xB9, 0x0E}));
    Bytes lastEight;
    for (int i = 0; i < 8; ++i) lastEight.insert(lastEight.end(), MINUS_ONE_F64.begin(), MINUS_ONE_F64.end());
    // Eight doubles of nine bytes each fill the last 72 bytes. Their default is -1, unlike the
    // zero defaults of SystemInformation above.
    EXPECT_EQ(Bytes(bytes.end() - 72, bytes.end()), lastEight);

    info.cpuUsages = {{0.1f, 100}, {0.2f, 100}, {0.3f, 100}, {0.4f, 100}};
    info.powerPoeWatts = 4.25;
    // Needs more than 32 bits, so a narrowed field would lose the value. The LL suffix is required
    // because shifting a 32-bit int by 40 is undefined.
    info.processMemoryUsage = 1LL << 40;
    const auto parsed = parseAs<tavk::SystemInformationQRNC4>(packetOf(info));
    ASSERT_EQ(parsed->cpuUsages.size(), 4u);
    EXPECT_EQ(parsed->cpuUsages[3].average, 0.4f);
    EXPECT_EQ(parsed->powerPoeWatts, 4.25);
    EXPECT_EQ(parsed->processMemoryUsage, 1LL << 40);
    // Not set in this test, so the -1 has to survive the round trip.
    EXPECT_EQ(parsed->gpuUtilizationPercent, -1.0);
}

TEST(SystemInformation, JsonFormsHaveOwnKeysOnly) {
    tavk::SystemInformation info;
    info.sequenceNum = 42;
    const json j = info;
    EXPECT_EQ(keysOf(j),
              (std::vector<std::string>{"chipTemperature", "cmxMemoryUsage", "ddrMemoryUsage", "leonCssCpuUsage",
                                        "leonCssMemoryUsage", "leonMssCpuUsage", "leonMssMemoryUsage"}));
    EXPECT_EQ(keysOf(j["chipTemperature"]), (std::vector<std::string>{"average", "css", "dss", "mss", "upa"}));
    EXPECT_EQ(keysOf(j["ddrMemoryUsage"]), (std::vector<std::string>{"remaining", "total", "used"}));
    EXPECT_EQ(keysOf(j["leonCssCpuUsage"]), (std::vector<std::string>{"average", "msTime"}));
    tavk::SystemInformation read;
    // A marker value: JSON without the Buffer keys must leave it alone, so neither the 42 of the
    // source nor a reset to 0 may appear.
    read.sequenceNum = 9;
    j.get_to(read);
    EXPECT_EQ(read.sequenceNum, 9);

    tavk::SystemInformationQRNC4 qrnc4;
    // Different values per entry, so the checks by index below also prove that the order is kept.
    qrnc4.cpuUsages = {{0.1f, 1}, {0.2f, 2}, {0.3f, 3}, {0.4f, 4}};
    const json k = qrnc4;
    EXPECT_EQ(keysOf(k), (std::vector<std::string>{"chipTemperature", "cpuAvgUsage", "cpuUsages", "ddrMemoryUsage",
                                                   "dspHmxActivityPercent", "dspHvxActivityPercent", "dspQ6LoadKcps",
                                                   "gpuUtilizationPercent", "powerPoeWatts", "powerProcessorWatts",
                                                   "powerSystemWatts", "powerTofWatts", "processCpuAvgUsage",
                                                   "processMemoryUsage"}));
    EXPECT_EQ(keysOf(k["chipTemperature"]),
              (std::vector<std::string>{"average", "camera", "cpuss", "ddr", "gpuss", "mdmss", "video"}));
    ASSERT_EQ(k["cpuUsages"].size(), 4u);
    EXPECT_EQ(k["cpuUsages"][2]["msTime"], 3);
    EXPECT_EQ(k.get<tavk::SystemInformationQRNC4>().cpuUsages[3].msTime, 4);

    json notArray = k;
    // A single number is not taken as a list with one element.
    notArray["cpuUsages"] = 1;
    EXPECT_NE(errorOf([&] { notArray.get<tavk::SystemInformationQRNC4>(); }).find("type must be array, but is number"),
              std::string::npos);
    EXPECT_NE(info.str().find("\nchipTemperature: "), std::string::npos);
}
