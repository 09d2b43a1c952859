// The device's ToF engine for one sensor: decodes the sensor's raw frames (layout in
// nodes/camera/ToFRaw.hpp) into depth (RAW16, millimetres along the optical axis), amplitude,
// intensity, confidence and phase, and passes the raw frame on. The frames come on "rawInput"
// from the sensor's Camera node (QRNC4) or, when nothing feeds that input, from the sensor
// itself at the node's rate (QRNC2).
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "nodes/camera/FrameSchedule.hpp"
#include "nodes/camera/SensorFrame.hpp"
#include "nodes/camera/ToFRaw.hpp"
#include "nodes/depth/DepthSensors.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/SensorProperties.hpp"

namespace tavk::emulator {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.14159265358979323846;

class ToFNode : public EmulatedNode {
public:
    ToFNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ToFProperties>()) {}

    void build() override {
        const auto calibration = runningCalibration(context.firmware, context.profile);
        view = tofCamera(calibration, properties.boardSocket);
    }

protected:
    void run() override {
        bool fed = false;
        if (const auto schema = context.runtime.schema()) {
            for (const auto& link : schema->connections)
                fed = fed || (link.node2Id == id() && link.node2Input == "rawInput");
        }
        const auto rawInput = input("rawInput");
        const auto configInput = input("inputConfig");
        const float fps = properties.fps > 0.0f ? properties.fps : 30.0f;
        FrameSchedule schedule(Clock::now(), fps,
                               dropReporter(context.runtime, "ToF:" + std::to_string(id()) + ":dropped", "frames",
                                            [this](const std::string& text) { deviceLog(LogLevel::WARN, text); }));
        std::int64_t sequence = 0;
        while (!stopping()) {
            while (auto message = configInput->tryPop()) {
                if (const auto config = std::dynamic_pointer_cast<ToFConfig>(message)) {
                    context.runtime.recordReceived(id(), config);
                }
            }
            std::shared_ptr<ImgFrame> raw;
            // A frame from the sensor itself can wait for room only while the sensor holds it.
            std::optional<Clock::time_point> expiry;
            if (fed) {
                raw = std::dynamic_pointer_cast<ImgFrame>(rawInput->pop(50ms));
                if (!raw) continue;
            } else {
                if (!schedule.waitFor(sequence, stoppingFlag())) break;
                raw = std::make_shared<ImgFrame>();
                raw->setType(ImgFrame::Type::RAW8);
                raw->setSize(tofraw::kFrameWidth, tofraw::kFrameHeight);
                raw->setSequenceNum(sequence);
                const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(schedule.due(sequence));
                raw->setTimestamp(at);
                raw->setTimestampDevice(at);
                raw->setInstanceNum(static_cast<std::uint32_t>(properties.boardSocket));
                // The sensor's view is still: its frames share one raw payload.
                if (!rawPayload) rawPayload = std::make_shared<VectorMemory>(*tofRawFrame(view));
                raw->data = rawPayload;
                expiry = schedule.expiry(sequence);
            }
            bool sent = true;
            try {
                sent = decodeAndSend(*raw, expiry, [&] { schedule.announce(); });
            } catch (const std::exception&) {
                context.runtime.count("ToF:" + std::to_string(id()) + ":badRaw");
            }
            if (fed) continue;
            sequence = schedule.next(sequence, sent, Clock::now());
        }
    }

private:
    // An image decoded once, and the payload every frame of it shares.
    struct Image {
        cv::Mat pixels;
        std::shared_ptr<Memory> payload;
        Image(const cv::Mat& pixels) : pixels(pixels), payload(imagePayload(pixels)) {}
    };
    struct Images {
        Image depth, amplitude, intensity, confidence, phase;
    };

    std::shared_ptr<ImgFrame> frameOf(const Image& image, const ImgFrame& raw) const {
        return sensorFrame(image.pixels, ImgFrame::Type::RAW16, view, properties.boardSocket, raw.getSequenceNum(),
                           raw.getTimestamp(), raw.getTimestampDevice(), image.payload);
    }

    Images decode(const ImgFrame& raw) const {
        const auto decoded = tofraw::decode(raw.getData().data(), raw.getData().size());
        const auto& k = view.cameraMatrix;
        const cv::Size size(decoded.width, decoded.height);
        cv::Mat depth(size, CV_16U, cv::Scalar(0)), amplitude(size, CV_16U), intensity(size, CV_16U),
            confidence(size, CV_16U, cv::Scalar(0)), phase(size, CV_16U);
        for (int v = 0; v < size.height; ++v) {
            for (int u = 0; u < size.width; ++u) {
                const double a = decoded.amplitude.at<double>(v, u);
                const double phi = decoded.phase.at<double>(v, u);
                amplitude.at<std::uint16_t>(v, u) = cv::saturate_cast<std::uint16_t>(std::lround(a));
                intensity.at<std::uint16_t>(v, u) = cv::saturate_cast<std::uint16_t>(std::lround(decoded.ambient.at<double>(v, u)));
                phase.at<std::uint16_t>(v, u) = cv::saturate_cast<std::uint16_t>(std::lround(phi / (2 * kPi) * 65535.0));
                if (a < 100.0) continue;  // too little light back to measure
                const double radial = tofraw::kSpeedOfLight * phi / (4 * kPi * decoded.modulationHz);
                const double x = (u - k(0, 2)) / k(0, 0), y = (v - k(1, 2)) / k(1, 1);
                depth.at<std::uint16_t>(v, u) =
                    cv::saturate_cast<std::uint16_t>(std::lround(radial / std::sqrt(1 + x * x + y * y) * 1000.0));
                confidence.at<std::uint16_t>(v, u) = cv::saturate_cast<std::uint16_t>(std::lround(a * 10.0));
            }
        }
        return {depth, amplitude, intensity, confidence, phase};
    }

    // False when an output had no room before `expiry` (none: wait for room); `beforeSend` runs
    // once an output has room, before the frame goes.
    bool decodeAndSend(const ImgFrame& raw, std::optional<Clock::time_point> expiry,
                       const std::function<void()>& beforeSend) {
        // The scene is still: a raw frame equal to the last one decodes the same way, and one in
        // the same payload as the last one is equal to it.
        const auto bytes = raw.getData();
        if (!last || raw.data != lastRawPayload) {
            if (!last || lastRaw.size() != bytes.size() || std::memcmp(lastRaw.data(), bytes.data(), bytes.size()) != 0) {
                last.emplace(decode(raw));
                lastRaw.assign(bytes.begin(), bytes.end());
            }
            lastRawPayload = raw.data;
        }
        const auto& [depth, amplitude, intensity, confidence, phase] = *last;
        bool sent = true;
        const auto out = [&](const char* name, const std::shared_ptr<ImgFrame>& frame) {
            if (expiry) sent = sendUntil({"", name}, frame, *expiry, beforeSend) && sent;
            else send(name, frame);
        };
        out("depth", frameOf(depth, raw));
        out("amplitude", frameOf(amplitude, raw));
        out("intensity", frameOf(intensity, raw));
        out("confidence", frameOf(confidence, raw));
        out("phase", frameOf(phase, raw));
        if (hasLinks({"", "raw"})) out("raw", std::make_shared<ImgFrame>(raw));
        context.runtime.count("ToF:" + std::to_string(id()) + ":frames");
        return sent;
    }

    const ToFProperties properties;
    scene::Camera view;
    std::optional<Images> last;
    std::vector<std::uint8_t> lastRaw;
    std::shared_ptr<Memory> lastRawPayload;
    std::shared_ptr<Memory> rawPayload;  // the sensor's own frames, when nothing feeds rawInput
};

}  // namespace

void registerToF() {
    registerEmulatedNode<ToFNode>("ToF");
}

}  // namespace tavk::emulator
