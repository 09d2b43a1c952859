// Plane layouts of the engine's frames and the two memories it works on.
#include <gtest/gtest.h>

#include <limits>
#include <opencv2/core.hpp>

#include "imageproc/FrameSpecs.hpp"
#include "imageproc/ImageManipMemory.hpp"
#include "support/ErrorText.hpp"

using tavk::ImgFrame;
using tavk::impl::FrameSpecs;
using Type = ImgFrame::Type;
using tavk::test::errorOf;

namespace {

// Stride comes before the plane offsets, and whatever a test leaves out is 0, which the source
// layouts treat as not given: a 30 wide RGB888i frame with stride 0 gets 3 * 30 = 90.
ImgFrame::Specs specs(Type type, std::uint32_t w, std::uint32_t h, std::uint32_t stride = 0, std::uint32_t p1 = 0,
                      std::uint32_t p2 = 0, std::uint32_t p3 = 0) {
    ImgFrame::Specs s;
    s.type = type;
    s.width = w;
    s.height = h;
    s.stride = stride;
    s.p1Offset = p1;
    s.p2Offset = p2;
    s.p3Offset = p3;
    return s;
}

}  // namespace

TEST(FrameLayout, Nv12DestinationExample) {
    // The expected values run width, height, three plane offsets, three strides. 1280 is already
    // 10 * 128, so the stride stays, while 720 rows grow to 736 = 23 * 32, which moves the chroma
    // plane down to 736 * 1280.
    const auto f = tavk::impl::getDstFrameSpecs(1280, 720, Type::NV12);
    EXPECT_EQ(f, (FrameSpecs{1280, 720, 0, 736 * 1280, 736 * 1280, 1280, 1280, 0}));
    // 368 chroma rows of 1280 bytes fill exactly 115 pages of 4096; a page fraction rounds up.
    EXPECT_EQ(tavk::impl::getAlignedOutputFrameSize(Type::NV12, 1280, 720), 1280u * 736 + 4096 * 115);
    // 1282 grows to the next multiple of 128, 1408. The 368 chroma rows then take 518144 bytes,
    // 126.5 pages, so 127 are reserved.
    EXPECT_EQ(tavk::impl::getAlignedOutputFrameSize(Type::NV12, 1282, 720), 1408u * 736 + 4096 * 127);
}

TEST(FrameLayout, DestinationLayoutsOfEveryFormat) {
    struct Case {
        Type type;
        FrameSpecs expected;
        std::uint64_t aligned;
    };
    // 100 x 50: luma rows align to 128, luma height to 64 rows, half-height 25 to 32 rows.
    const std::vector<Case> cases{
        {Type::YUV420p, {100, 50, 0, 128 * 64, 128 * 64 + 4096, 128, 128, 128}, 128 * 64 + 2 * 4096},
        {Type::NV12, {100, 50, 0, 128 * 64, 128 * 64, 128, 128, 0}, 128 * 64 + 4096},
        {Type::RGB888p, {100, 50, 0, 5000, 10000, 100, 100, 100}, 3 * 128 * 64},
        {Type::BGR888p, {100, 50, 0, 5000, 10000, 100, 100, 100}, 3 * 128 * 64},
        {Type::RGB888i, {100, 50, 0, 0, 0, 300, 300, 300}, 384 * 64},
        {Type::BGR888i, {100, 50, 0, 0, 0, 300, 300, 300}, 384 * 64},
        {Type::RAW16, {100, 50, 0, 0, 0, 200, 0, 0}, 2 * 128 * 64},
        {Type::RAW8, {100, 50, 0, 0, 0, 128, 0, 0}, 128 * 64},
        {Type::GRAY8, {100, 50, 0, 0, 0, 128, 0, 0}, 128 * 64},
    };
    // Layout and buffer size come from separate functions that round differently: RGB888p planes
    // are packed at 100 * 50 = 5000 bytes, yet each reserves 128 * 64 = 8192. A change to either
    // function must keep the upper bounds checked below, or a plane could run past its buffer.
    for (const auto& c : cases) {
        const auto f = tavk::impl::getDstFrameSpecs(100, 50, c.type);
        EXPECT_EQ(f, c.expected) << ImgFrame::typeToString(c.type);
        EXPECT_EQ(tavk::impl::getAlignedOutputFrameSize(c.type, 100, 50), c.aligned) << ImgFrame::typeToString(c.type);
        // Every plane the layout describes fits in the aligned buffer.
        EXPECT_LE(tavk::impl::getRequiredWindowSize(c.type, f, true), c.aligned) << ImgFrame::typeToString(c.type);
        EXPECT_LE(tavk::impl::getFrameSize(c.type, f), c.aligned) << ImgFrame::typeToString(c.type);
    }
    EXPECT_EQ(errorOf([] { tavk::impl::getDstFrameSpecs(10, 10, Type::YUV422i); }), "Frame type not supported");
    // An unsupported type gives size 0 here instead of the error that getDstFrameSpecs raises, so
    // code that asks only for the size has to check for 0.
    EXPECT_EQ(tavk::impl::getAlignedOutputFrameSize(Type::NV21, 10, 10), 0u);
}

TEST(FrameLayout, SourceLayouts) {
    // NV12 without a chroma offset: the UV plane follows the luma plane directly.
    auto f = tavk::impl::getSrcFrameSpecs(specs(Type::NV12, 640, 480, 640));
    // The third plane repeats the offset and stride of the UV plane. A destination NV12 layout
    // differs: its third stride is 0.
    EXPECT_EQ(f, (FrameSpecs{640, 480, 0, 640 * 480, 640 * 480, 640, 640, 640}));
    // A stride below the width is derived from the chroma offset.
    f = tavk::impl::getSrcFrameSpecs(specs(Type::NV12, 640, 480, 0, 0, 704 * 480));
    // The chroma offset divided by the luma rows gives the stride: 704 * 480 / 480 = 704. Taking
    // the width of 640 instead would skew every row after the first.
    EXPECT_EQ(f.p1Stride, 704u);
    f = tavk::impl::getSrcFrameSpecs(specs(Type::YUV420p, 64, 48, 64));
    // Each chroma plane is 32 x 24 = 768 bytes, a quarter of the 3072 luma bytes, so V starts at
    // 3072 + 768 = 3840.
    EXPECT_EQ(f, (FrameSpecs{64, 48, 0, 64 * 48, 64 * 48 + 64 * 48 / 4, 64, 32, 32}));
    f = tavk::impl::getSrcFrameSpecs(specs(Type::BGR888p, 30, 20, 32));
    // The given stride of 32 wins over the width of 30, so planes lie 32 * 20 = 640 bytes apart.
    EXPECT_EQ(f, (FrameSpecs{30, 20, 0, 640, 1280, 32, 32, 32}));
    f = tavk::impl::getSrcFrameSpecs(specs(Type::RGB888i, 30, 20, 0, 16));
    // Interleaved pixels have one plane, so all three offsets repeat the start offset of 16.
    EXPECT_EQ(f, (FrameSpecs{30, 20, 16, 16, 16, 90, 90, 90}));
    EXPECT_EQ(tavk::impl::getSrcFrameSpecs(specs(Type::RAW16, 30, 20)).p1Stride, 60u);
    EXPECT_EQ(tavk::impl::getSrcFrameSpecs(specs(Type::GRAY8, 30, 20, 48)).p1Stride, 48u);
    EXPECT_EQ(errorOf([] { tavk::impl::getSrcFrameSpecs(specs(Type::YUV422i, 4, 4)); }), "Frame type 0 not supported");
    // One-row frames are refused later by the engine; deriving their layout must not divide by zero.
    EXPECT_NO_THROW(tavk::impl::getSrcFrameSpecs(specs(Type::YUV420p, 8, 1)));
    // With height 0 there are no rows to divide a chroma offset by, and a height of 1 halves to 0
    // chroma rows.
    EXPECT_NO_THROW(tavk::impl::getSrcFrameSpecs(specs(Type::NV12, 8, 0)));
}

TEST(FrameLayout, TypeTables) {
    int planes = 0;
    float bpp = 0;
    EXPECT_TRUE(tavk::impl::getFrameTypeInfo(Type::NV12, planes, bpp));
    // NV12 counts as one plane here even though its layout has a separate UV offset. Its 1.5 bytes
    // per pixel are one luma byte plus two chroma bytes shared by four pixels.
    EXPECT_EQ(planes, 1);
    EXPECT_EQ(bpp, 1.5f);
    EXPECT_TRUE(tavk::impl::getFrameTypeInfo(Type::BGR888p, planes, bpp));
    EXPECT_EQ(planes, 3);
    EXPECT_FALSE(tavk::impl::getFrameTypeInfo(Type::NV21, planes, bpp));
    // These are the same nine types that the destination table above covers, so a type added to
    // one list belongs in the other too.
    for (const Type t : {Type::YUV420p, Type::RGB888p, Type::BGR888p, Type::RGB888i, Type::BGR888i, Type::RAW16,
                         Type::RAW8, Type::NV12, Type::GRAY8})
        EXPECT_TRUE(tavk::impl::isTypeSupported(t));
    EXPECT_FALSE(tavk::impl::isTypeSupported(Type::NV21));
    EXPECT_FALSE(tavk::impl::isTypeSupported(static_cast<Type>(-1)));
    // The first argument is bytes per channel, not bits per pixel, and the second is the channel
    // count: (2, 1) means one 16-bit channel.
    EXPECT_EQ(tavk::impl::getCvType(1, 3), CV_8UC3);
    EXPECT_EQ(tavk::impl::getCvType(2, 1), CV_16UC1);
    EXPECT_EQ(errorOf([] { tavk::impl::getCvType(4, 1); }), "Unsupported combination of bpp 4 and channels 1");
    EXPECT_EQ(errorOf([] { tavk::impl::getCvType(1, 4); }), "Unsupported combination of bpp 1 and channels 4");
}

TEST(EngineMemory, WindowsAndGrowth) {
    auto memory = std::make_shared<tavk::impl::_ImageManipMemory>(100);
    memory->getData()[10] = 7;
    memory->setOffset(60);
    EXPECT_EQ(memory->getOffsetData().size(), 40u);
    const auto view = memory->offset(5);
    EXPECT_EQ(view->getOffset(), 65u);
    view->getOffsetData()[0] = 9;  // views share the bytes
    EXPECT_EQ(memory->getData()[65], 9);
    // setOffset moves on from the current offset instead of replacing it: 60 + 60 = 120, held to
    // the 100 bytes there are. The window is then empty, not out of range.
    memory->setOffset(60);
    EXPECT_EQ(memory->getOffset(), 100u);
    EXPECT_TRUE(memory->getOffsetData().empty());
    // Growing has to carry the old bytes over, including the one written through the view at 60 +
    // 5 = 65.
    memory->setSize(200);
    EXPECT_EQ(memory->getData().size(), 200u);
    EXPECT_EQ(memory->getData()[10], 7);
    EXPECT_EQ(memory->getData()[65], 9);
    // A size that cannot be met must leave the existing 200 bytes in place and raise no error.
    memory->setSize(std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(memory->getMaxSize(), 200u);
    memory->setSize(50);  // shrinking keeps the window inside the usable bytes
    EXPECT_EQ(memory->getOffset(), 50u);
    EXPECT_TRUE(memory->getOffsetData().empty());

    EXPECT_EQ(errorOf([] { tavk::ConvertedOffsetMemory(nullptr); }), "ConvertedOffsetMemory requires non-null memory");
    auto payload = std::make_shared<tavk::VectorMemory>(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    tavk::ConvertedOffsetMemory window(payload);
    window.setOffset(2);
    EXPECT_EQ(window.getOffsetData()[0], 3);
    // getData ignores the window and returns the whole payload; only getOffsetData starts at the
    // offset.
    EXPECT_EQ(window.getData().size(), 5u);
    // offset returns a new window counted from this one, 2 + 10 = 12 held to 5, and leaves this
    // window at 2.
    const auto further = window.offset(10);
    EXPECT_EQ(further->getOffset(), 5u);
    EXPECT_TRUE(further->getOffsetData().empty());
    // Shrinking below the current offset of 2 pulls the offset back to the new size, 1.
    window.setSize(1);
    EXPECT_EQ(window.getOffset(), 1u);
}
