// A thermal camera: every scene surface has a temperature. Sends the temperature image
// (GRAYF16, degrees Celsius) and a colour image of it (BGR888i) at the node's rate, turned by
// the configuration's orientation and shaded by its brightness and contrast levels.
#include <cmath>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "nodes/camera/FrameSchedule.hpp"
#include "nodes/camera/SensorFrame.hpp"
#include "nodes/depth/DepthSensors.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/SensorProperties.hpp"

namespace tavk::emulator {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Orientation = ThermalConfig::ThermalImageOrientation;

// build() has to run before run(), because it fixes the view used both to draw the temperature map
// and to describe the frames sent. From then on only the run loop changes the configuration,
// through merge(), and an update shows from the next frame made.
class ThermalNode : public EmulatedNode {
public:
    ThermalNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ThermalProperties>()) {
        config = properties.initialConfig;
    }

    void build() override {
        const auto calibration = runningCalibration(context.firmware, context.profile);
        auto camera = calibratedCamera(calibration, properties.boardSocket);
        // A socket without a calibrated camera gets a 256 x 192 view with focal length 200 and
        // centre (128, 96), about 65 degrees wide (2 atan(128 / 200)), placed by the socket's
        // pose.
        view = camera ? *camera : sceneCamera(poseOf(calibration, properties.boardSocket), 200, 200, 128, 96, 256, 192);
    }

protected:
    void run() override {
        // Drawn once for the whole run; each pass derives a new image from it, so it must stay
        // unaltered.
        const cv::Mat temperature = scene::DepthScene::standard().temperatureMap(view);
        const auto configInput = input("inputConfig");
        const float fps = properties.fps > 0.0f ? properties.fps : 25.0f;
        FrameSchedule schedule(Clock::now(), fps,
                               dropReporter(context.runtime, "Thermal:" + std::to_string(id()) + ":dropped", "frames",
                                            [this](const std::string& text) { deviceLog(LogLevel::WARN, text); }));
        for (std::int64_t sequence = 0; !stopping();) {
            // Emptied before the wait: updates queued together merge in arrival order, the last
            // value set winning, and one that arrives during the wait shows a frame later.
            while (auto message = configInput->tryPop()) {
                if (const auto update = std::dynamic_pointer_cast<ThermalConfig>(message)) {
                    merge(*update);
                    context.runtime.recordReceived(id(), update);
                }
            }
            if (!schedule.waitFor(sequence, stoppingFlag())) break;
            const auto due = schedule.due(sequence);
            cv::Mat image = oriented(temperature);
            cv::Mat half;
            // Only the temperature output takes half floats; the colours are computed from the
            // unconverted values.
            image.convertTo(half, CV_16F);
            // Both images of one readout are one frame: dropped when either found no room in time.
            const auto expiry = schedule.expiry(sequence);
            const auto announce = [&] { schedule.announce(); };
            // With && in place of &, a temperature image that found no room would keep the colour
            // image from being offered at all.
            const bool sent =
                sendUntil({"", "temperature"}, frameOf(half, ImgFrame::Type::GRAYF16, sequence, due), expiry, announce) &
                sendUntil({"", "color"}, frameOf(colourOf(image), ImgFrame::Type::BGR888i, sequence, due), expiry, announce);
            sequence = schedule.next(sequence, sent, Clock::now());
        }
    }

private:
    // Settings of an update replace those the node holds; unset ones keep theirs.
    void merge(const ThermalConfig& update) {
        const auto& p = update.imageParams;
        auto& q = config.imageParams;
        if (p.orientation) q.orientation = p.orientation;
        if (p.brightnessLevel) q.brightnessLevel = p.brightnessLevel;
        if (p.contrastLevel) q.contrastLevel = p.contrastLevel;
        config.ambientParams = update.ambientParams;
        config.ffcParams = update.ffcParams;
    }

    cv::Mat oriented(const cv::Mat& image) const {
        cv::Mat out;
        // Flip code 1 swaps left and right, 0 top and bottom, -1 both (a half turn). An unset
        // orientation counts as Normal.
        switch (config.imageParams.orientation.value_or(Orientation::Normal)) {
            case Orientation::Mirror: cv::flip(image, out, 1); return out;
            case Orientation::Flip: cv::flip(image, out, 0); return out;
            case Orientation::MirrorFlip: cv::flip(image, out, -1); return out;
            default: return image.clone();
        }
    }

    // Temperatures mapped over their own range, then brightness (0..100, 50 neutral) and
    // contrast (0..100, 50 neutral) levels, coloured with the JET map.
    cv::Mat colourOf(const cv::Mat& temperature) const {
        double low = 0, high = 0;
        cv::minMaxLoc(temperature, &low, &high);
        // The floor avoids a division by zero when the whole view has one temperature; its pixels
        // then get grey 0 plus the brightness offset.
        const double span = std::max(high - low, 1e-3);
        const double contrast = config.imageParams.contrastLevel.value_or(50) / 50.0;
        const double brightness = (config.imageParams.brightnessLevel.value_or(50) - 50) * 2.55;
        cv::Mat grey;
        // This is (t - low) * 255 / span * contrast + brightness, clamped to 0..255 by convertTo.
        // For a range of 20 to 40 degrees at neutral levels, 30 gives 127.5, stored as 128. At
        // contrast level 100 the factor is 2 and 30 already reaches 255, since contrast stretches
        // from the coldest pixel, not from mid-grey.
        temperature.convertTo(grey, CV_8U, 255.0 / span * contrast, -low * 255.0 / span * contrast + brightness);
        cv::Mat colour;
        cv::applyColorMap(grey, colour, cv::COLORMAP_JET);
        return colour;
    }

    std::shared_ptr<ImgFrame> frameOf(const cv::Mat& image, ImgFrame::Type type, std::int64_t sequence,
                                      Clock::time_point time) const {
        const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
        // Without a payload argument the frame copies the pixels, so the caller's image may be a
        // temporary.
        return sensorFrame(image, type, view, properties.boardSocket, sequence, at, at);
    }

    const ThermalProperties properties;
    ThermalConfig config;
    scene::Camera view;
};

}  // namespace

void registerThermal() {
    registerEmulatedNode<ThermalNode>("Thermal");
}

}  // namespace tavk::emulator
