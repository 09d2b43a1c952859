// What users see when they stream the enumerations they print most: names, never numbers.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"

namespace {

// Goes through the type's stream operator, so an enumeration that lost its operator would show as
// a number or fail to compile rather than pass.
template <class T>
std::string printed(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(EnumPrinting, ImgFrameTypesPrintTheirNamesInValueOrder) {
    // The index is the enumerator's value: 0 is YUV422i, 22 is NV12 and 33 is NONE. Inserting an
    // enumerator in the middle shifts the later names, and this comparison catches it.
    const std::array<const char*, 34> names = {
        "YUV422i",       "YUV444p",       "YUV420p", "YUV422p",   "YUV400p", "RGBA8888",      "RGB161616",
        "RGB888p",       "BGR888p",       "RGB888i", "BGR888i",   "LUT2",    "LUT4",          "LUT16",
        "RAW16",         "RAW14",         "RAW12",   "RAW10",     "RAW8",    "PACK10",        "PACK12",
        "YUV444i",       "NV12",          "NV21",    "BITSTREAM", "HDR",     "RGBF16F16F16p", "BGRF16F16F16p",
        "RGBF16F16F16i", "BGRF16F16F16i", "GRAY8",   "GRAYF16",   "RAW32",   "NONE"};
    for (std::size_t value = 0; value < names.size(); ++value) {
        EXPECT_EQ(printed(static_cast<tavk::ImgFrame::Type>(value)), names[value]) << "value " << value;
    }
    // 34 is the first value past the table and -1 lies before it, so the lookup has to be bounded
    // on both sides.
    EXPECT_EQ(printed(static_cast<tavk::ImgFrame::Type>(34)), "UNKNOWN");
    EXPECT_EQ(printed(static_cast<tavk::ImgFrame::Type>(-1)), "UNKNOWN");
}

TEST(EnumPrinting, SocketsAndTrackingStatusesPrintTheirNames) {
    using tavk::CameraBoardSocket;
    using Status = tavk::Tracklet::TrackingStatus;
    // The strings are built while the array is initialised, so each pair already holds finished
    // text when the loop compares it. The last row goes through toString instead of a stream and
    // has to agree with the streamed TRACKED.
    const std::pair<std::string, std::string> cases[] = {
        {printed(CameraBoardSocket::AUTO), "AUTO"},
        {printed(CameraBoardSocket::CAM_A), "CAM_A"},
        {printed(CameraBoardSocket::CAM_C), "CAM_C"},
        {printed(CameraBoardSocket::CAM_J), "CAM_J"},
        {printed(CameraBoardSocket::CBA), "CBA"},
        {printed(static_cast<CameraBoardSocket>(11)), "UNKNOWN"},
        {printed(static_cast<CameraBoardSocket>(-2)), "UNKNOWN"},
        {printed(Status::NEW), "NEW"},
        {printed(Status::TRACKED), "TRACKED"},
        {printed(Status::LOST), "LOST"},
        {printed(Status::REMOVED), "REMOVED"},
        {printed(static_cast<Status>(4)), "UNKNOWN"},
        {tavk::toString(Status::TRACKED), "TRACKED"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
