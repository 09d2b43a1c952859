// The spatial + temporal depth filter chain on a 1280 x 800 RAW16 frame of the emulator's depth
// sequence, against cv::medianBlur 5 x 5 of the same frame and a memcpy of it, measured in the
// same run. Each side works on a fresh copy of the frame per pass; the copy is outside the clock.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../support/Rules.hpp"
#include "depth/filters/DepthFilter.hpp"
#include "tavk/emulator/scene/DepthSequence.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// One pass covers every frame in the source set, so a side's total over 5 passes of 4 frames is
// the time for 20 frames.
constexpr int kWidth = 1280, kHeight = 800, kPasses = 5;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frame i is entry i of the depth sequence, so the set holds consecutive frames in order, as a
// filter that works across frames expects.
std::vector<tavk::ImgFrame> framesOf(int count) {
    std::vector<tavk::ImgFrame> frames(count);
    for (int i = 0; i < count; ++i) {
        // The bytes are taken below as one run from depth.data, so the image must be continuous
        // with 16-bit pixels: total() counts pixels, hence the * 2.
        const cv::Mat depth = tavk::emulator::scene::depthSequenceFrame(static_cast<std::uint32_t>(i), kWidth, kHeight).depth;
        frames[i].setType(tavk::ImgFrame::Type::RAW16);
        frames[i].setSize(kWidth, kHeight);
        // The stride is in bytes: 1280 pixels of 2 bytes give 2560.
        frames[i].setStride(kWidth * 2);
        frames[i].setData(std::vector<std::uint8_t>(depth.data, depth.data + depth.total() * 2));
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_depth_filters", 2);
    const auto source = framesOf(4);
    tavk::filters::params::SpatialFilter spatialParams;
    spatialParams.enable = true;
    spatialParams.holeFillingRadius = 2;
    spatialParams.delta = 20;
    spatialParams.numIterations = 1;
    tavk::filters::params::TemporalFilter temporalParams;
    temporalParams.enable = true;
    temporalParams.persistencyMode = tavk::filters::params::TemporalFilter::PersistencyMode::VALID_2_IN_LAST_4;
    temporalParams.alpha = 0.4f;
    temporalParams.delta = 20;
    // Both filters are built once, before any clock, and serve every pass, so any state they keep
    // between frames carries over into the next pass.
    auto spatial = tavk::impl::createFilter(spatialParams);
    auto temporal = tavk::impl::createFilter(temporalParams);

    std::vector<tavk::ImgFrame> work(source.size());
    // process() takes its frame by non-const reference and works in place; without this reset,
    // later passes would filter output that was already filtered.
    const auto refresh = [&] {
        for (std::size_t i = 0; i < source.size(); ++i) {
            work[i].setMetadata(source[i]);
            work[i].copyDataFrom(source[i]);
        }
    };
    const auto chain = [&] {
        double total = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            refresh();
            const auto start = Clock::now();
            for (auto& frame : work) {
                spatial->process(frame);
                temporal->process(frame);
            }
            total += seconds(start);
        }
        return total;
    };
    const auto median = [&] {
        double total = 0;
        // Declared outside the loops so that medianBlur allocates the output on its first call and
        // reuses it afterwards, the size and type being the same.
        cv::Mat out;
        for (int pass = 0; pass < kPasses; ++pass) {
            refresh();
            const auto start = Clock::now();
            for (auto& frame : work) {
                // This only wraps the frame's bytes, rows first and without padding, which matches
                // the 2560-byte stride set in framesOf.
                const cv::Mat image(kHeight, kWidth, CV_16UC1, frame.getData().data());
                cv::medianBlur(image, out, 5);
            }
            total += seconds(start);
        }
        return total;
    };
    std::vector<std::uint8_t> target(static_cast<std::size_t>(kWidth) * kHeight * 2);
    const auto copy = [&] {
        double total = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            // memcpy leaves the frames unchanged; the refresh gives this side the same untimed
            // work before its clock as the others.
            refresh();
            const auto start = Clock::now();
            for (auto& frame : work) std::memcpy(target.data(), frame.getData().data(), target.size());
            total += seconds(start);
        }
        return total;
    };

    // A separate run of the chain for the note, divided by its 20 frames to give seconds per
    // frame.
    const double chainSeconds = chain() / (kPasses * static_cast<double>(source.size()));
    bench.note("spatial + temporal, %d x %d RAW16: %.3f ms per frame", kWidth, kHeight, chainSeconds * 1e3);
    bench.cost("spatial + temporal filters, 1280x800 RAW16", "cv::medianBlur 5x5", chain, median,
               benchsupport::atMost(1.2));
    bench.cost("spatial + temporal filters, 1280x800 RAW16", "memcpy of the frame", chain, copy, benchsupport::noGoal());
    return bench.finish();
}
