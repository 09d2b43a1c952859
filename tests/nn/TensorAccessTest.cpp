/*
 * Builds tensor messages with known values and reads them back through two independent readers,
 * which must agree. `getTensor` unpacks a whole tensor into an array and can reorder its axes;
 * `NNDataViewer` examines the layout in `build()` and afterwards fetches single elements with
 * `get()`, so `get()` is called only once `build()` has returned true. The two refuse a bad layout
 * differently: the first throws, the second returns false and logs one error. To provoke this,
 * tests edit the offset, dimensions, strides or payload of a message that was valid when built.
 */
#include <gtest/gtest.h>

#include "nn/NNDataViewer.hpp"
#include "support/CapturedLog.hpp"
#include "support/NNDataBuilder.hpp"
#include "tavk/pipeline/datatype/NNDataXtensor.hpp"

namespace tavk {
namespace {

using test::CapturedLog;
using test::NNDataBuilder;
using test::TensorLayout;
using Order = TensorInfo::StorageOrder;
using Type = TensorInfo::DataType;

TEST(TensorAccess, ElementTypesAndDequantisation) {
    // Scale 0.5 and zero point 128 turn the stored 130 into (130 - 128) * 0.5 = 1. Without
    // dequantisation the raw 130 must come back.
    TensorLayout u8{Order::CHW, Type::U8F, true, 0.5f, 128.0f};
    auto message = NNDataBuilder()
                       .addRaw("q", {1, 1, 2}, u8, {130, 0})
                       .addRaw("i8", {1, 1, 1}, {Order::CHW, Type::I8}, {-1})
                       .addRaw("u16", {1, 1, 1}, {Order::CHW, Type::U16F}, {65535})
                       .addRaw("f64", {1, 1, 1}, {Order::CHW, Type::FP64}, {0.1})
                       .addRaw("int", {1, 1, 1}, {Order::CHW, Type::INT}, {-70000})
                       .addRaw("half", {1, 1, 1}, {Order::CHW, Type::FP16}, {-2.5})
                       .build();
    EXPECT_FLOAT_EQ(message->getTensor<float>("q", true)(0, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(message->getTensor<float>("q", false)(0, 0, 0), 130.0f);
    EXPECT_FLOAT_EQ(message->getTensor<float>("i8", true)(0, 0, 0), -1.0f);  // not quantised: raw value
    EXPECT_FLOAT_EQ(message->getTensor<float>("u16")(0, 0, 0), 65535.0f);
    EXPECT_FLOAT_EQ(message->getTensor<float>("f64")(0, 0, 0), 0.1f);
    EXPECT_FLOAT_EQ(message->getTensor<float>("int")(0, 0, 0), -70000.0f);
    EXPECT_FLOAT_EQ(message->getTensor<float>("half")(0, 0, 0), -2.5f);
    // The inner handler checks the text and rethrows, because EXPECT_THROW only sees the type.
    // Without the rethrow the outer check would report that nothing was thrown.
    EXPECT_THROW(
        {
            try {
                message->getTensor<float>("missing");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Tensor does not exist");
                throw;
            }
        },
        std::runtime_error);

    CapturedLog log;
    for (const char* name : {"q", "i8", "u16", "f64", "int", "half"}) {
        NNDataViewer viewer(*message->getTensorInfo(name), message->data, log.logger);
        ASSERT_TRUE(viewer.build()) << name;
        const float expected = message->getTensor<float>(name, true)(0, 0, 0);
        EXPECT_FLOAT_EQ(viewer.get(0, 0, 0), expected) << name;  // the viewer always dequantises
    }
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST(TensorAccess, StorageOrderConversions) {
    // Each value equals its flat index, so an element read from a wrong place shows at once where
    // it came from.
    std::vector<double> values(12);
    for (int i = 0; i < 12; ++i) values[i] = i;
    auto message = NNDataBuilder()
                       .addRaw("nchw", {1, 3, 2, 2}, {Order::NCHW}, values)
                       .addRaw("chw", {3, 2, 2}, {Order::CHW}, values)
                       .addRaw("batch2", {2, 3, 1, 2}, {Order::NCHW}, values)
                       .addRaw("nhwc", {1, 1, 1, 12}, {Order::NHWC}, values)
                       .addRaw("c", {12}, {Order::C}, values)
                       .addRaw("hwc", {1, 1, 12}, {Order::HWC}, values)
                       .build();
    const auto source = message->getTensor<float>("nchw");
    const auto nhwc = message->getTensor<float>("nchw", Order::NHWC);
    ASSERT_EQ(nhwc.shape(), (std::vector<std::size_t>{1, 2, 2, 3}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(nhwc(0, y, x, c), source(0, c, y, x));

    const auto expanded = message->getTensor<float>("chw", Order::NCHW);
    ASSERT_EQ(expanded.shape(), (std::vector<std::size_t>{1, 3, 2, 2}));
    // In the 3 x 2 x 2 source, element (2, 1, 0) has flat index 2 * 4 + 1 * 2 + 0 = 10. The new
    // batch axis has length 1 and must not move anything.
    EXPECT_EQ(expanded(0, 2, 1, 0), 10.0f);
    const auto same = message->getTensor<float>("nchw", Order::NCHW);
    EXPECT_EQ(same, source);
    const auto nc = message->getTensor<float>("nhwc", Order::NC);
    ASSERT_EQ(nc.shape(), (std::vector<std::size_t>{1, 12}));
    EXPECT_EQ(nc(0, 11), 11.0f);

    // One request per way to fail: dropping a batch axis of length 2 would lose data; C to H keeps
    // the rank but names an axis the source lacks; HWC to NC has fewer axes and still asks for an
    // N that isn't there.
    const std::vector<std::pair<std::pair<const char*, Order>, const char*>> failures = {
        {{"batch2", Order::CHW}, "Cannot change storage order. Squeeze dimension is not 1"},
        {{"c", Order::H}, "Cannot change storage order. Dimension not found [Permute]"},
        {{"hwc", Order::NC}, "Cannot change storage order. Dimension not found [Squeeze and Permute]"},
    };
    for (const auto& [request, text] : failures) {
        try {
            message->getTensor<float>(request.first, request.second);
            ADD_FAILURE() << request.first;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    // The array's rank must match the order it is said to be in.
    xt::xarray<float> flat = xt::zeros<float>({4});
    // One axis can't be described by the three letters of CHW, so the conversion must throw before
    // it uses the letters as indices.
    EXPECT_THROW(NNData::changeStorageOrder<float>(flat, Order::CHW, Order::HWC), std::runtime_error);
}

TEST(TensorAccess, ReadsThroughPaddedStridesAndOffsets) {
    // Every type, both readers, with padded rows and an unaligned start.
    for (const Type type : {Type::FP16, Type::U8F, Type::INT, Type::FP32, Type::I8, Type::FP64, Type::U16F}) {
        TensorLayout layout{Order::CHW, type};
        layout.rowPadding = 8;
        layout.leadingGap = 16;
        // Every element gets a different whole number from 0 to 2 * 20 + 3 * 5 + 4 = 59. That
        // range fits each tested type exactly, I8 and FP16 included, so exact comparison works,
        // and a row read without its padding yields a wrong value.
        auto value = [](int c, int h, int w) { return static_cast<float>(c * 20 + h * 5 + w); };
        auto message = NNDataBuilder().addPlanes("t", 3, 4, 5, layout, value).build();
        const auto tensor = message->getTensor<float>("t");
        NNDataViewer viewer(*message->getTensorInfo("t"), message->data, nullptr);
        ASSERT_TRUE(viewer.build());
        for (int c = 0; c < 3; ++c)
            for (int h = 0; h < 4; ++h)
                for (int w = 0; w < 5; ++w) {
                    ASSERT_EQ(tensor(c, h, w), value(c, h, w)) << static_cast<int>(type);
                    ASSERT_EQ(viewer.get(c, h, w), value(c, h, w)) << static_cast<int>(type);
                }
    }
    // An offset inside an element reads the element it falls in.
    auto message = NNDataBuilder().addRaw("t", {1, 1, 2}, {Order::CHW, Type::FP32}, {3.0, 4.0}).build();
    // The shift of 2 bytes is half an FP32 element. Element 1 then starts at byte 6 from the
    // tensor's start, which lies in bytes 4..7, so the 4.0 stored there is expected.
    message->tensors[0].offset += 2;
    EXPECT_EQ(message->getTensor<float>("t")(0, 0, 1), 4.0f);
}

TEST(TensorAccess, ViewerRefusalsLogOneErrorEach) {
    // Fills in packed strides from the last axis outwards for one-byte elements: {2, 2, 2} becomes
    // {4, 2, 1}. Counting down with `k-- > 0` ends cleanly for an unsigned index and doesn't run
    // at all when there are no dimensions.
    auto info = [](Order order, std::vector<std::uint32_t> dims) {
        TensorInfo t;
        t.order = order;
        t.dataType = Type::U8F;
        t.dims = std::move(dims);
        std::uint32_t running = 1;
        t.strides.assign(t.dims.size(), 0);
        for (std::size_t k = t.dims.size(); k-- > 0;) {
            t.strides[k] = running;
            running *= t.dims[k];
        }
        return t;
    };
    auto payload = std::make_shared<VectorMemory>(std::vector<std::uint8_t>(64));
    struct Case {
        const char* what;
        TensorInfo info;
        const char* text;
    };
    std::vector<Case> cases;
    cases.push_back({"NHCW", info(Order::NHCW, {1, 2, 2, 2}), "Storage order not supported in NNDataViewer"});
    cases.push_back({"N=2", info(Order::NCHW, {2, 2, 2, 2}), "NCHW is only supported in Detection Parser if N is 1. It is 2"});
    auto threeStrides = info(Order::NHWC, {1, 2, 2, 2});
    threeStrides.strides.pop_back();
    cases.push_back({"3 strides", threeStrides, "Invalid number of strides: 3, expected: 4"});
    auto oneStride = info(Order::CHW, {2, 2, 2});
    oneStride.strides.resize(1);
    cases.push_back({"1 stride", oneStride, "Tensor doesn't have enough strides. Number of strides: 1, expected: 2"});
    auto zeroStride = info(Order::CHW, {2, 2, 2});
    zeroStride.strides[1] = 0;
    cases.push_back({"zero stride", zeroStride, "Tensor strides should not be set to zero. Strides are 4 0"});
    auto truncated = info(Order::CHW, {2, 4, 4});
    // The tensor needs 2 * 4 * 4 = 32 bytes, which would fit in the 64, but starting at 40 it ends
    // at 72.
    truncated.offset = 40;
    cases.push_back({"short payload", truncated, "Underlying data does not hold enough data"});
    // Offsets and strides whose 32-bit products wrap would pass a 32-bit check.
    auto hostile = info(Order::CHW, {2, 2, 2});
    // In 32 bits 0xFFFFFFF8 + 8 wraps to 0, and 2 * 0x80000000 in the next case does the same.
    // Both sums have to be formed in 64 bits to be seen as too large.
    hostile.offset = 0xFFFFFFF8u;
    cases.push_back({"hostile offset", hostile, "Underlying data does not hold enough data"});
    auto wrapping = info(Order::CHW, {2, 2, 2});
    wrapping.strides[0] = 0x80000000u;
    cases.push_back({"wrapping stride", wrapping, "Underlying data does not hold enough data"});
    // Inner axes reaching past the payload although the outermost extent fits.
    auto inner = info(Order::HWC, {1, 2, 200});
    // The outermost extent is just 1 * 2 bytes, but the last element sits at 0 + 1 + 199 = 200. A
    // check of the first axis alone would let reads run past the 64 bytes.
    inner.strides = {2, 1, 1};
    cases.push_back({"inner extent", inner, "payload holds 64 bytes"});
    auto noDims = info(Order::NCHW, {});
    noDims.strides = {1, 1, 1, 1};
    cases.push_back({"no dims", noDims, "dimensions but its storage order names 4"});

    for (const auto& c : cases) {
        // A new log for each case keeps the count at exactly one line; the ASSERT on it also
        // guards the access to `lines[0]`.
        CapturedLog log;
        NNDataViewer viewer(c.info, payload, log.logger);
        EXPECT_FALSE(viewer.build()) << c.what;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].level, spdlog::level::err) << c.what;
        EXPECT_NE(lines[0].text.find(c.text), std::string::npos) << c.what << ": " << lines[0].text;
    }
}

TEST(TensorAccess, WholeTensorReadRefusesTruncatedPayloads) {
    auto message = NNDataBuilder().addRaw("t", {2, 4, 4}, {Order::CHW, Type::FP32}, std::vector<double>(32, 1.0)).build();
    // 32 FP32 values take 128 bytes, so 100 are too few. The full 128 are then restored, which
    // leaves the offset as the only reason for the next refusal: 0xFFFFFFF0 + 128 would wrap to
    // 112 in 32 bits.
    message->setData(std::vector<std::uint8_t>(100));
    EXPECT_THROW(message->getTensor<float>("t"), std::runtime_error);
    message->setData(std::vector<std::uint8_t>(128));
    message->tensors[0].offset = 0xFFFFFFF0u;
    EXPECT_THROW(message->getTensor<float>("t"), std::runtime_error);
    message->tensors[0].offset = 0;
    message->tensors[0].dims = {0x10000, 0x10000, 0x10000};  // element count far past the payload
    EXPECT_THROW(message->getTensor<float>("t"), std::runtime_error);
    // Overlapping strides: the last element lies inside the payload, yet 2^48 elements do not.
    message->setData(std::vector<std::uint8_t>(256 * 1024));
    // With one-byte strides the last element starts at 3 * 65535 = 196605, inside the 262144
    // bytes. An extent check passes here, so the element count has to be limited as well before an
    // array is allocated.
    message->tensors[0].strides = {1, 1, 1};
    EXPECT_THROW(message->getTensor<float>("t"), std::runtime_error);
}

TEST(TensorAccess, TensorWithAnEmptyAxisReadsNothingWhateverItsOffset) {
    auto message = NNDataBuilder().addRaw("t", {2, 4, 4}, {Order::CHW, Type::FP32}, std::vector<double>(32, 1.0)).build();
    message->tensors[0].dims = {2, 0, 4};
    for (const std::size_t payload : {0u, 16u}) {
        // Past the payload, and with no payload at all (its bytes are then a null pointer).
        message->setData(std::vector<std::uint8_t>(payload));
        // The offset lies beyond both payload sizes. It must not matter, because a zero axis
        // leaves no element to read, and the result still reports the full shape {2, 0, 4}.
        message->tensors[0].offset = 64;
        const auto tensor = message->getTensor<float>("t");
        EXPECT_EQ(tensor.size(), 0u);
        EXPECT_EQ(tensor.shape(), (std::vector<std::size_t>{2, 0, 4}));
    }
    // Nothing to read, but axes whose product no array index holds.
    message->tensors[0].dims = {0, 0x10000, 0x10000, 0x10000, 0x10000};
    // The four other axes multiply to 2^64, one more than a 64-bit size can hold, so the zero axis
    // doesn't excuse the shape.
    EXPECT_THROW(message->getTensor<float>("t"), std::runtime_error);
}

TEST(TensorAccess, TensorInfoAxisGetters) {
    TensorInfo t;
    t.order = Order::NHCW;
    t.dims = {1, 5, 7, 9};
    // Strides are in elements of one byte here, outermost first: 5 * 7 * 9 = 315, 7 * 9 = 63, 9
    // and 1. The order NHCW puts channels third, so their count is 7 and their stride 9.
    t.strides = {315, 63, 9, 1};
    EXPECT_EQ(t.getHeight(), 5);
    EXPECT_EQ(t.getChannels(), 7);
    EXPECT_EQ(t.getWidth(), 9);
    EXPECT_EQ(t.getChannelStride(), 9u);
    t.dataType = Type::FP16;
    EXPECT_EQ(t.getTensorSize(), 315u);
    t.strides = {0x80000000u, 0, 0, 0};
    t.dims = {4, 1, 1, 1};
    // 4 * 0x80000000 is 2^33, which a 32-bit product would turn into 0.
    EXPECT_EQ(t.getTensorSize(), 0x200000000u);  // no 32-bit wrap
    t.dims = {1, 1, 1, 1};
    // When every axis has length 1 the size is that of one FP16 element, 2 bytes, and the huge
    // outer stride no longer counts.
    EXPECT_EQ(t.getTensorSize(), 2u);
    t.dims = {1, 5, 7, 9};
    t.order = Order::NC;
    t.dims = {1, 4};
    // An axis that the order doesn't name reads as 0, whereas an order whose letters don't match
    // the number of dimensions, such as CHW over two, throws.
    EXPECT_EQ(t.getWidth(), 0);
    EXPECT_EQ(t.getChannels(), 4);
    t.order = Order::CHW;
    EXPECT_THROW(t.getWidth(), std::runtime_error);
}

}  // namespace
}  // namespace tavk
