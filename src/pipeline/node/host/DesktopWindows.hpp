#pragma once

#include "utility/InternalApi.hpp"
// Desktop windows of the host nodes. OpenCV's window functions must all run on one thread (two
// threads drawing deadlock in the Qt back-end) and abort the process without a display, so the
// nodes never call them directly: they post images to a window layer and read keys from it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "opencv/io/OpenCvIo.hpp"

namespace tavk::node::host {

class TAVK_INTERNAL_API WindowLayer {
public:
    virtual ~WindowLayer() = default;
    /// A node starts using windows; throws std::runtime_error when none can be shown.
    virtual void attach() = 0;
    virtual void detach() = 0;
    /// Posts `image` to the window `window`, opening it on first use; does not wait.
    virtual void show(const std::string& window, const cv::Mat& image) = 0;
    /// The oldest key pressed since the window was first shown that `window` has not yet
    /// taken, -1 when none. Every window gets every key.
    virtual int pollKey(const std::string& window) = 0;
};

/// Holds a window layer attached for a node's run.
class TAVK_INTERNAL_API WindowUse {
public:
    explicit WindowUse(std::shared_ptr<WindowLayer> layer) : layer(std::move(layer)) { this->layer->attach(); }
    ~WindowUse() { layer->detach(); }
    WindowUse(const WindowUse&) = delete;
    WindowUse& operator=(const WindowUse&) = delete;
    WindowLayer& operator*() const { return *layer; }
    WindowLayer* operator->() const { return layer.get(); }

private:
    std::shared_ptr<WindowLayer> layer;
};

/// The injected window layer, else the process-wide desktop one with its GUI thread.
TAVK_INTERNAL_API std::shared_ptr<WindowLayer> windowLayer();
/// Replaces the window layer for nodes started afterwards; null restores the desktop one.
TAVK_INTERNAL_API void setWindowLayer(std::shared_ptr<WindowLayer> layer);

using Clock = std::function<std::chrono::steady_clock::time_point()>;
/// The clock of the frame-rate and latency readings (steady clock unless replaced).
TAVK_INTERNAL_API std::chrono::steady_clock::time_point hostNow();
TAVK_INTERNAL_API void setHostClock(Clock clock);

using CaptureOpener = std::function<opencv_io::Capture()>;
/// Opens HostCamera's capture: camera index 0 with the default back-end unless replaced.
TAVK_INTERNAL_API opencv_io::Capture openHostCapture();
TAVK_INTERNAL_API void setCaptureOpener(CaptureOpener opener);

}  // namespace tavk::node::host
