/*
 * Reads frames from the host's capture, scales them to one size and sends them on as RGB while
 * previewing them in a window. The loop ends when the node stops running or when a read fails,
 * which throws.
 */
#include "tavk/pipeline/node/host/HostCamera.hpp"

#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "pipeline/node/host/DesktopWindows.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {
namespace {
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr const char* PREVIEW_WINDOW = "HostCameraPreview";
}  // namespace

void HostCamera::run() {
    const auto capture = host::openHostCapture();
    // Checked before the windows are attached, so a camera that does not open fails without
    // touching the display.
    if (!capture || !opencv_io::isOpened(*capture)) throw std::runtime_error("Couldn't open camera");
    host::WindowUse windows(host::windowLayer());
    if (!isRunning()) return;

    for (std::int64_t sequence = 0;; ++sequence) {
        cv::Mat captured;
        if (!opencv_io::read(*capture, captured) || captured.empty()) throw std::runtime_error("Couldn't capture frame");
        cv::Mat bgr;
        cv::resize(captured, bgr, cv::Size(WIDTH, HEIGHT), 0, 0, cv::INTER_LINEAR);
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);

        auto frame = std::make_shared<ImgFrame>();
        frame->setFrame(rgb);
        frame->setTimestamp(host::hostNow());
        frame->setSequenceNum(sequence);
        frame->setType(ImgFrame::Type::RGB888i);
        frame->setSize(WIDTH, HEIGHT);

        // The window gets the BGR image, the channel order OpenCV draws, and the output the RGB
        // one.
        windows->show(PREVIEW_WINDOW, bgr);
        output.send(frame);
        if (!isRunning()) return;
    }
}

}  // namespace tavk::node
