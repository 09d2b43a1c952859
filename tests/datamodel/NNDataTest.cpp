// Tensor layout of NNData, element conversions and the fp16 bit rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/NNDataXtensor.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

using tavk::NNData;
using tavk::TensorInfo;
using DataType = TensorInfo::DataType;
using Order = TensorInfo::StorageOrder;

namespace {
// Turns a throw into its text so that a message can be compared in one line; a call that throws
// nothing yields "no error" and fails the comparison. Exceptions not derived from std::exception
// pass through.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}
std::uint16_t u16At(const NNData& d, std::size_t offset) {
    std::uint16_t v;
    std::memcpy(&v, d.getData().data() + offset, 2);
    return v;
}
}  // namespace

TEST(NNData, TypedWritersLayOutTensorsOn64ByteBoundaries) {
    NNData data(std::uint64_t{0});
    // A vector without given dimensions becomes a tensor of shape {1, N}. The strides are in
    // bytes: 3 floats of 4 bytes make a row of 12.
    data.addTensor("a", std::vector<float>{1, 2, 3});
    const auto a = *data.getTensorInfo("a");
    EXPECT_EQ(a.dims, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(a.strides, (std::vector<std::uint32_t>{12, 4}));
    EXPECT_EQ(a.numDimensions, 2u);
    EXPECT_EQ(a.order, Order::NC);
    EXPECT_EQ(a.dataType, DataType::FP32);
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(data.getData().size(), 12u);

    // The payload ends at 12, so this tensor starts at the next multiple of 64 and the end moves
    // to 64 + 5 = 69; the gap must be zero-filled.
    data.addTensor("b", std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    const auto b = *data.getTensorInfo("b");
    EXPECT_EQ(b.offset, 64u);
    EXPECT_EQ(b.strides, (std::vector<std::uint32_t>{5, 1}));
    ASSERT_EQ(data.getData().size(), 69u);
    for (std::size_t i = 12; i < 64; ++i) EXPECT_EQ(data.getData()[i], 0) << i;
    EXPECT_EQ(data.getData()[68], 5);

    TensorInfo info;
    info.dataType = DataType::FP32;
    info.dims = {1, 3};
    info.strides = {12, 4};
    // emplaceTensor behaves differently from addTensor: it starts right at the current end, 69,
    // without aligning, and grows the payload by the 12 bytes rounded up to 64, hence 133. It also
    // writes the offset back into the caller's info.
    const auto span = data.emplaceTensor(info);
    EXPECT_EQ(info.offset, 69u);
    EXPECT_EQ(span.size(), 12u);
    EXPECT_EQ(data.getData().size(), 133u);
    EXPECT_EQ(span.data(), data.getData().data() + 69);
    EXPECT_EQ(data.getAllLayerNames(), (std::vector<std::string>{"a", "b", ""}));
}

TEST(NNData, EdgeLayouts) {
    NNData ten(std::uint64_t{10});
    ten.addTensor("x", std::vector<std::int32_t>{7});
    EXPECT_EQ(ten.getTensorInfo("x")->offset, 64u);

    NNData empty;
    empty.addTensor("f", std::vector<float>{1, 2, 3});
    // An empty tensor still pads the payload from 12 to 64 bytes, but adds none of its own.
    empty.addTensor("none", std::vector<float>{});
    const auto none = *empty.getTensorInfo("none");
    EXPECT_EQ(none.dims, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(none.strides, (std::vector<std::uint32_t>{0, 4}));
    EXPECT_EQ(none.offset, 64u);
    EXPECT_EQ(empty.getData().size(), 64u);

    xt::xarray<float> grid = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    EXPECT_EQ(errorOf([&] { tavk::addTensor(empty, "g", grid, DataType::FP16, Order::CHW); }),
              "Not enough dimensions (needs at least 3) for the storage order in TensorInfo");
    NNData half;
    tavk::addTensor(half, "g", grid, DataType::FP16, Order::NC);
    const auto g = *half.getTensorInfo("g");
    EXPECT_EQ(g.strides, (std::vector<std::uint32_t>{8, 2}));
    EXPECT_EQ(half.getData().size(), 24u);
    EXPECT_EQ(u16At(half, 0), 0x3C00);  // 1.0

    // A column-major array is stored in row-major index order.
    xt::xarray<std::int32_t, xt::layout_type::column_major> columns = {{1, 2}, {3, 4}};
    NNData rows;
    tavk::addTensor(rows, "c", xt::xarray<std::int32_t>(columns), DataType::INT, Order::NC);
    std::int32_t stored[4];
    std::memcpy(stored, rows.getData().data(), sizeof(stored));
    // The column-major source holds 1, 3, 2, 4 in memory; index order gives 1, 2, 3, 4.
    EXPECT_EQ(stored[1], 2);
    EXPECT_EQ(stored[2], 3);

    NNData unchanged;
    EXPECT_EQ(errorOf([&] { unchanged.addTensor("bad", std::vector<float>{1}, static_cast<DataType>(7)); }),
              "Unsupported tensor datatype");
    EXPECT_TRUE(unchanged.tensors.empty());
}

TEST(NNData, ElementConversions) {
    NNData data;
    // Without a DataType, 16-bit integers are converted by value to half floats, not copied as
    // bits: 3 becomes 0x4200.
    data.addTensor("h", std::vector<std::uint16_t>{3});
    EXPECT_EQ(u16At(data, 0), 0x4200);
    // The fraction is dropped and the result wraps modulo 256 instead of saturating: 300 - 256 =
    // 44, and -1 becomes 255.
    data.addTensor("u8", std::vector<float>{300.7f, -1.5f}, DataType::U8F);
    const auto offset = data.getTensorInfo("u8")->offset;
    EXPECT_EQ(data.getData()[offset], 44);
    EXPECT_EQ(data.getData()[offset + 1], 255);
}

TEST(NNData, EmplaceTensorComputesSizeIn64BitsAndStaysInBounds) {
    NNData data;
    TensorInfo huge;
    huge.dataType = DataType::FP32;
    huge.dims = {0xFFFFFFFFu, 2};
    huge.strides = {0xFFFFFFF0u, 4};  // 32-bit product would wrap to a small size
    // The size has to be refused before the tensor is listed; cut to 32 bits, 0xFFFFFFFF *
    // 0xFFFFFFF0 would leave just 16.
    EXPECT_THROW(data.emplaceTensor(huge), std::length_error);
    EXPECT_TRUE(data.tensors.empty());

    TensorInfo noStride;
    noStride.dims = {2, 3};
    noStride.strides = {0, 0};
    EXPECT_EQ(data.emplaceTensor(noStride).size(), 0u);
    TensorInfo shortStrides;
    shortStrides.dims = {2, 3, 4};
    // An empty stride list against three dimensions must not be indexed; the tensor gets an empty
    // span.
    shortStrides.strides = {};
    EXPECT_EQ(data.emplaceTensor(shortStrides).size(), 0u);

    // A payload that cannot grow is first copied into a vector.
    auto packet = std::make_shared<tavk::SharedMemory>(3);
    NNData received;
    received.data = packet;
    TensorInfo small;
    small.dataType = DataType::U8F;
    small.dims = {1, 8};
    small.strides = {8, 1};
    EXPECT_EQ(received.emplaceTensor(small).size(), 8u);
    EXPECT_EQ(received.getData().size(), 64u);
}

TEST(NNData, Lookups) {
    NNData data;
    data.addTensor("x", std::vector<float>{1});
    // A duplicate name is kept, and lookups by name return the first tensor added, so the type
    // stays FP32.
    data.addTensor("x", std::vector<std::int8_t>{1});
    EXPECT_EQ(data.getTensorDatatype("x"), DataType::FP32);
    EXPECT_EQ(data.getAllLayerNames().size(), 2u);
    TensorInfo out;
    out.name = "untouched";
    EXPECT_FALSE(data.getLayer("y", out));
    EXPECT_EQ(out.name, "untouched");
    EXPECT_TRUE(data.getLayer("x", out));
    // Lookups that return a value throw for a missing name, while those with an output argument
    // return false.
    EXPECT_EQ(errorOf([&] { data.getTensorDatatype("y"); }), "Tensor does not exist");
    NNData empty;
    EXPECT_EQ(errorOf([&] { empty.getFirstTensorDatatype(); }), "Tensor does not exist");
    DataType type{};
    EXPECT_FALSE(empty.getLayerDatatype("x", type));
}

TEST(TensorInfo, StorageOrders) {
    TensorInfo info;
    info.order = Order::NHWC;
    info.dims = {1, 2, 3};
    EXPECT_EQ(errorOf([&] { info.validateStorageOrder(); }),
              "Not enough dimensions (needs at least 4) for the storage order in TensorInfo");
    // More dimensions than the order names are accepted; just too few are an error.
    info.dims = {1, 2, 3, 4, 5};
    EXPECT_NO_THROW(info.validateStorageOrder());
    for (const auto bad : {0, 0x4312}) {
        info.order = static_cast<Order>(bad);
        EXPECT_EQ(errorOf([&] { info.validateStorageOrder(); }), "Invalid storage order type in TensorInfo");
    }
    // Axes are numbered W = 0, H = 1, C = 2, N = 3 and listed in the order the letters are
    // written, so NHWC gives 3, 1, 0, 2.
    EXPECT_EQ(TensorInfo::storageOrderAxes(Order::NHWC), (std::vector<std::int64_t>{3, 1, 0, 2}));
    EXPECT_EQ(TensorInfo::storageOrderAxes(Order::NCHW), (std::vector<std::int64_t>{3, 2, 1, 0}));
    EXPECT_EQ(TensorInfo::storageOrderAxes(Order::HWC), (std::vector<std::int64_t>{1, 0, 2}));
    EXPECT_EQ(TensorInfo::storageOrderAxes(Order::WCH), (std::vector<std::int64_t>{0, 2, 1}));
    EXPECT_EQ(TensorInfo::storageOrderAxes(Order::CN), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(TensorInfo::storageOrderAxes(Order::W), (std::vector<std::int64_t>{0}));
}

TEST(Fp16, BitRules) {
    struct Case {
        float in;
        std::uint16_t out;
    };
    // 65504 is the largest finite half, and 65520, midway to the next step, rounds to infinity.
    // 1e-8 is below half of the smallest subnormal, 2^-24, and becomes zero. The two sums with
    // 2^-11 are ties and go to the even neighbour: 0x3C00 and 0x3C02. Signs of zero and NaN are
    // kept.
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {1e-8f, 0x0000},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
        {-std::numeric_limits<float>::quiet_NaN(), 0xFE00},
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},
        {-0.0f, 0x8000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    for (const auto& c : cases) EXPECT_EQ(NNData::fp32_to_fp16(c.in), c.out) << c.in;
    EXPECT_EQ(NNData::fp16_to_fp32(0x3C00), 1.0f);
    EXPECT_EQ(NNData::fp16_to_fp32(0x0001), std::ldexp(1.0f, -24));
    // Compared as bits because -0.0f == 0.0f holds, so a lost sign would go unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(NNData::fp16_to_fp32(0x8000)), 0x80000000u);
    EXPECT_EQ(NNData::fp16_to_fp32(0xFC00), -std::numeric_limits<float>::infinity());
    // The NaN payload moves up by 13 bits, 1 to 0x2000, and the quiet bit is not set.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(NNData::fp16_to_fp32(0x7C01)), 0x7F802000u);
    for (std::uint32_t h = 0; h < 0x10000; ++h) {  // every finite half survives the round trip
        if (((h >> 10) & 0x1F) == 0x1F) continue;
        EXPECT_EQ(NNData::fp32_to_fp16(NNData::fp16_to_fp32(static_cast<std::uint16_t>(h))), h);
    }
}

TEST(NNData, WireAndJsonForms) {
    NNData data;
    // A value beyond 32 bits shows that the sequence number is carried whole.
    data.sequenceNum = 1LL << 40;
    data.addTensor("a", std::vector<float>{1, 2, 3});
    data.addTensor("b", std::vector<std::uint8_t>{4});
    data.batchSize = 2;

    // A packet is the payload followed by the serialized metadata, so the tensor offsets stay
    // valid without adjustment.
    std::vector<std::uint8_t> packet(data.getData().begin(), data.getData().end());
    const auto tail = tavk::StreamMessageParser::serializeMetadata(data);
    packet.insert(packet.end(), tail.begin(), tail.end());
    auto parsed = std::dynamic_pointer_cast<NNData>(tavk::StreamMessageParser::parseMessage(packet));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sequenceNum, 1LL << 40);
    EXPECT_EQ(parsed->getAllLayerNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parsed->getTensorInfo("b")->offset, 64u);
    EXPECT_EQ(parsed->getData().size(), 65u);

    const nlohmann::json j = data;
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    // nlohmann::json keeps object keys sorted, so the expected list is alphabetical with capitals
    // first and says nothing about write order.
    EXPECT_EQ(keys, (std::vector<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice",
                                              "Buffer::tsSystem", "batchSize", "tensors", "transformation"}));
    std::vector<std::string> tensorKeys;
    for (const auto& item : j["tensors"][0].items()) tensorKeys.push_back(item.key());
    EXPECT_EQ(tensorKeys, (std::vector<std::string>{"dataType", "dims", "name", "numDimensions", "offset", "order",
                                                    "qpScale", "qpZp", "quantization", "strides"}));
    EXPECT_TRUE(j["transformation"].is_null());
    // Starts with a transformation and five bytes, so the checks can tell a field that was
    // overwritten with null from one that was left alone.
    NNData back(std::uint64_t{5});
    back.transformation = tavk::ImgTransformation{};
    j.get_to(back);
    EXPECT_EQ(back.tensors.size(), 2u);
    EXPECT_FALSE(back.transformation.has_value());
    EXPECT_EQ(back.getData().size(), 5u);  // the payload is not part of the JSON form
    nlohmann::json plain = j;
    // The prefixed name is required; the plain one is not taken in its place.
    plain.erase("Buffer::sequenceNum");
    plain["sequenceNum"] = 1;
    EXPECT_EQ(errorOf([&] { plain.get<NNData>(); }),
              "[json.exception.out_of_range.403] key 'Buffer::sequenceNum' not found");
}
