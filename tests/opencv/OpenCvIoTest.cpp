// OpenCV's image-file, video and window modules are loaded by the first call that needs them,
// and a process that makes no such call never loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>  // back-end constants only

#include "opencv/io/OpenCvIo.hpp"
#include "support/LoadedObjects.hpp"

namespace {

using test::loadedObjects;

TEST(OpenCvIo, FileAndVideoModulesLoadOnFirstUseOnly) {
    for (const char* module : {"libopencv_imgcodecs", "libopencv_videoio", "libopencv_highgui", "libtarvik-opencv-io"}) {
        EXPECT_EQ(loadedObjects().find(module), std::string::npos) << module << " is loaded before any use";
    }
    const cv::Mat image(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(tavk::opencv_io::encodeImage(".png", image, png));
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GE(png.size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    const std::string after = loadedObjects();
    EXPECT_NE(after.find("libtarvik-opencv-io.so"), std::string::npos);
    EXPECT_NE(after.find("libopencv_imgcodecs"), std::string::npos);
}

TEST(OpenCvIo, AMissingVideoFileGivesAClosedCapture) {
    const auto capture = tavk::opencv_io::openCapture("/nonexistent/clip.avi", cv::CAP_FFMPEG);
    ASSERT_TRUE(capture);
    EXPECT_FALSE(tavk::opencv_io::isOpened(*capture));
    EXPECT_EQ(tavk::opencv_io::fourcc('F', 'F', 'V', '1'), 0x31564646);
}

}  // namespace
