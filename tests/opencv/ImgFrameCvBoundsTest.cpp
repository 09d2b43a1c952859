// Frames whose stride, plane offsets or sizes disagree with their payload are refused before
// any pixel is read (run under AddressSanitizer to see that nothing reads past the payload).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace {

using tavk::ImgFrame;
using Type = ImgFrame::Type;

// One layout and the size of the payload it is paired with. A stride of 0 stands for packed rows,
// and plane offsets of 0 are worked out from the size.
struct BadFrame {
    const char* name;
    Type type;
    std::uint32_t width, height, stride, p1, p2, p3;
    std::size_t payload;
    const char* message;  // expected part of the error text
};

TEST(ImgFrameCvBounds, LayoutsReachingPastThePayloadThrow) {
    // The last row needs only its own pixels, not a full stride: the first case needs 3 × 64 + 4 =
    // 196 bytes. In the planar case with stride 8, the planes start 16 bytes apart, so the third
    // needs 32 + 8 + 4 = 44.
    const std::vector<BadFrame> cases = {
        {"stride larger than the packed rows", Type::GRAY8, 4, 4, 64, 0, 0, 0, 16, "required 196, actual 16"},
        {"stride smaller than a row", Type::BGR888i, 4, 2, 5, 0, 0, 0, 24, "row step 5"},
        {"planar offset past the end", Type::RGB888p, 4, 2, 0, 0, 8, 20, 24, "required 28, actual 24"},
        {"planar stride past the end", Type::BGR888p, 4, 2, 8, 0, 0, 0, 40, "required 44, actual 40"},
        {"NV12 chroma past the end", Type::NV12, 4, 4, 0, 0, 22, 22, 24, "required 28, actual 24"},
        {"NV12 stride past the end", Type::NV12, 4, 4, 8, 0, 0, 0, 24, "actual 24"},
        {"YUV420p strided", Type::YUV420p, 4, 4, 32, 0, 0, 0, 24, "actual 24"},
        {"half float planes past the end", Type::RGBF16F16F16p, 2, 2, 0, 0, 8, 24, 24, "required 32, actual 24"},
        {"metadata only", Type::RAW16, 4, 4, 0, 0, 0, 0, 0, "required 32, actual 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImgFrame frame;
        frame.setType(c.type);
        frame.setSize(c.width, c.height);
        frame.setStride(c.stride);
        frame.fb.p1Offset = c.p1;
        frame.fb.p2Offset = c.p2;
        frame.fb.p3Offset = c.p3;
        // The payload size is independent of the layout set above, which is how the two come to
        // disagree.
        frame.setData(std::vector<std::uint8_t>(c.payload, 1));
        try {
            frame.getCvFrame();
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            // Only part of the text is compared. Another exception type, such as cv::Exception, is
            // not caught here and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
