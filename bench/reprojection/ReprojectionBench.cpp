// ImageAlign of a 1280 x 800 RAW16 depth frame against the two cv::remap calls of the same
// sizes alone (on its float maps, on the fixed-point maps it remaps with, and on four threads),
// and Rectification of a 1280 x 800 grey pair against cv::remap of both frames on its own
// tables. The maps are built once before timing, as in a running pipeline.
#include <chrono>
#include <cstdio>
#include <functional>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/Rules.hpp"
#include "depth/ImageAlignProcessor.hpp"
#include "depth/RectificationProcessor.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace {

using tavk::ImgFrame;
using tavk::ImgTransformation;
using Clock = std::chrono::steady_clock;

// Seconds for `runs` calls of `work`: one side of a paired round.
std::function<double()> perRound(std::function<void()> work, int runs) {
    return [work = std::move(work), runs] {
        return benchsupport::timed([&] {
            for (int i = 0; i < runs; ++i) work();
        });
    };
}

ImgTransformation camera(float fx, float cx, float cy, float baselineCm, float yawRad) {
    const float c = std::cos(yawRad), s = std::sin(yawRad);
    tavk::Extrinsics e({{c, 0, s}, {0, 1, 0}, {-s, 0, c}}, tavk::Point3f(baselineCm, 0, 0), tavk::CameraBoardSocket::CAM_B);
    ImgTransformation::Matrix3 k{{{fx, 0, cx}, {0, fx, cy}, {0, 0, 1}}};
    return ImgTransformation(1280, 800, k, tavk::CameraModel::Perspective, {-0.05f, 0.01f, 0.001f, -0.001f, 0.0f}, e);
}

std::shared_ptr<ImgFrame> frame(const cv::Mat& pixels, ImgFrame::Type type, const ImgTransformation& t,
                                std::uint32_t socket, std::int64_t seq) {
    auto f = std::make_shared<ImgFrame>();
    f->setType(type);
    f->setSize(static_cast<std::uint32_t>(pixels.cols), static_cast<std::uint32_t>(pixels.rows));
    f->setStride(static_cast<std::uint32_t>(pixels.cols * pixels.elemSize()));
    f->setData(std::vector<std::uint8_t>(pixels.data, pixels.data + pixels.total() * pixels.elemSize()));
    f->setTransformation(t);
    f->setInstanceNum(socket);
    f->setSequenceNum(seq);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "reprojection_bench", 4);
    cv::setNumThreads(1);  // both sides on one thread but where a figure says otherwise
    const int runs = 20;
    const ImgTransformation left = camera(800, 640, 400, 0, 0);
    const ImgTransformation colour = camera(760, 650, 395, 7.5f, 0.01f);
    cv::Mat depth(800, 1280, CV_16UC1);
    cv::randu(depth, 500, 5000);
    cv::Mat grey(800, 1280, CV_8UC1);
    cv::randu(grey, 0, 255);

    tavk::impl::ImageAlignProcessor align(nullptr);
    const auto input = frame(depth, ImgFrame::Type::RAW16, left, 1, 1);
    const auto target = frame(grey, ImgFrame::Type::GRAY8, colour, 0, 1);
    const tavk::ImageAlignConfig config;
    align.process(*input, *target, config);
    const auto* g = align.geometry();
    cv::Mat canvas, out;
    const auto aligned = perRound([&] { align.process(*input, *target, config); }, runs);
    // The two nearest-neighbour remaps alone, through the canvas, on maps (x1, y1) and (x2, y2).
    const auto remaps = [&](cv::Mat x1, cv::Mat y1, cv::Mat x2, cv::Mat y2) {
        return perRound(
            [&, x1, y1, x2, y2] {
                cv::remap(depth, canvas, x1, y1, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
                cv::remap(canvas, out, x2, y2, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
            },
            runs);
    };
    const auto floatRemaps = remaps(g->stage1X, g->stage1Y, g->stage2X, g->stage2Y);
    bench.cost("ImageAlign 1280x800 RAW16", "the two cv::remap calls alone", aligned, floatRemaps,
               benchsupport::atMost(1.2));
    // The same two calls on the fixed-point maps ImageAlign reads through (cv::remap rounds float
    // maps to these very integers on every call): the library's quickest way to the same bytes,
    // the depth shift aside.
    cv::Mat fixed1, fixed2, unused;
    cv::convertMaps(g->stage1X, g->stage1Y, fixed1, unused, CV_16SC2, true);
    cv::convertMaps(g->stage2X, g->stage2Y, fixed2, unused, CV_16SC2, true);
    bench.cost("ImageAlign 1280x800 RAW16", "the two cv::remap calls on fixed-point maps", aligned,
               remaps(fixed1, cv::Mat(), fixed2, cv::Mat()), benchsupport::atMost(1.2));
    // As a pipeline runs it: the remaps and the depth shift share OpenCV's threads.
    cv::setNumThreads(4);
    bench.cost("ImageAlign 1280x800 RAW16 on 4 threads", "the two cv::remap calls alone on 4 threads", aligned,
               floatRemaps, benchsupport::atMost(1.2));
    cv::setNumThreads(1);

    tavk::impl::RectificationProcessor rectification(nullptr);
    tavk::RectificationProperties properties;
    const auto f1 = frame(grey, ImgFrame::Type::GRAY8, left, 1, 1);
    const auto f2 = frame(grey, ImgFrame::Type::GRAY8, colour, 2, 1);
    rectification.process(*f1, *f2, properties);
    // The same two calls on the tables Rectification built for this pair: rectified views
    // reach across the source rows, which a table of the same size but another calibration
    // would not, so only the processor's own tables measure what it adds.
    const auto [x1, fraction1] = rectification.tables(0);
    const auto [x2, fraction2] = rectification.tables(1);
    cv::Mat r1, r2;
    bench.cost("Rectification 1280x800 grey pair", "cv::remap of both frames alone, on its own tables",
               perRound([&] { rectification.process(*f1, *f2, properties); }, runs),
               perRound(
                   [&] {
                       cv::remap(grey, r1, x1, fraction1, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
                       cv::remap(grey, r2, x2, fraction2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
                   },
                   runs),
               benchsupport::atMost(1.2));
    bench.note("table builds: %d (once)", rectification.tableBuilds());
    return bench.finish();
}
