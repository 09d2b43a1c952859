/*
 * Shows incoming frames in a desktop window with the frame rate and latency drawn on them. run()
 * keeps the window layer attached for its whole length, posts one image per frame and reads keys
 * back through the same layer.
 */
#include "tavk/pipeline/node/host/Display.hpp"

#include <fmt/format.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/node/host/DesktopWindows.hpp"
#include "pipeline/node/host/FPSCounter.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

Display::Display(std::string windowName) : windowName(std::move(windowName)) {}

void Display::run() {
    host::WindowUse windows(host::windowLayer());
    FPSCounter counter;
    while (mainLoop()) {
        std::shared_ptr<ImgFrame> frame;
        {
            auto blocked = inputBlockEvent();
            frame = input.get<ImgFrame>();
        }
        if (!frame) continue;

        const auto now = host::hostNow();
        // Ticking before reading counts this frame too; the first frame of a run still shows 0.00.
        counter.tick(now);
        const float fps = counter.getFps();
        const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(now - frame->getTimestamp()).count();

        cv::Mat image = frame->getCvFrame();
        const cv::Scalar green(0, 255, 0);
        cv::putText(image, fmt::format("FPS: {:.2f}", fps), {10, 30}, cv::FONT_HERSHEY_SIMPLEX, 1.0, green, 2, cv::LINE_8);
        cv::putText(image, fmt::format("Latency: {}ms", latency), {10, 60}, cv::FONT_HERSHEY_SIMPLEX, 1.0, green, 2,
                    cv::LINE_8);
        windows->show(windowName, image);

        // At most one key is taken per frame, so a 'q' queued behind other keys acts some frames
        // later.
        if (windows->pollKey(windowName) == 'q') {
            stopPipeline();
            return;
        }
    }
}

}  // namespace tavk::node
