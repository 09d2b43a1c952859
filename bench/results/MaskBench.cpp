// Label-mask operations of SegmentationMask against the OpenCV functions doing the same work on
// the same 1920 x 1080 mask, one thread each, in paired rounds.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"

namespace {

// One timing covers this many calls. Both sides use the same number, so it cancels out in the
// ratio.
constexpr int kRepeats = 50;

cv::Mat scene() {
    // Pixels that no shape covers keep 255. The shapes carry the labels 0, 1 and 2; label 1, which
    // the benchmarks ask for, is a disc of about 196,000 of the 2,073,600 pixels.
    cv::Mat m(1080, 1920, CV_8UC1, cv::Scalar(255));
    cv::rectangle(m, {100, 100, 400, 300}, cv::Scalar(0), cv::FILLED);
    cv::circle(m, {1200, 600}, 250, cv::Scalar(1), cv::FILLED);
    cv::ellipse(m, {800, 800}, {300, 120}, 30, 0, 360, cv::Scalar(2), cv::FILLED);
    return m;
}

template <class Work>
double repeated(Work&& work) {
    return benchsupport::timed([&] {
        for (int i = 0; i < kRepeats; ++i) work();
    });
}

// Writes to a volatile must be carried out, so the compiler cannot drop the results being timed.
volatile double sink;

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "results_mask_bench", 4);
    cv::setNumThreads(1);
    const cv::Mat mask = scene();
    // total() counts pixels, which equals bytes only because the mask has one channel of 8 bits,
    // and the copy relies on the rows of a newly allocated Mat lying without gaps.
    const tavk::SegmentationMask message(std::vector<std::uint8_t>(mask.data, mask.data + mask.total()), 1920, 1080);
    // Kept outside the lambdas: the first compare allocates it and later ones reuse the memory.
    cv::Mat hit;

    bench.cost(
        "SegmentationMask::getArea, 1080p", "cv::compare + countNonZero",
        [&] { return repeated([&] { sink = static_cast<double>(message.getArea(1).value_or(0)); }); },
        [&] {
            return repeated([&] {
                // Gives 255 where the label is 1 and 0 elsewhere, so the non-zero count is the
                // label's area.
                cv::compare(mask, cv::Scalar(1), hit, cv::CMP_EQ);
                sink = cv::countNonZero(hit);
            });
        },
        benchsupport::atMost(1.2));
    bench.cost(
        "SegmentationMask::getCentroid, 1080p", "cv::compare + moments",
        [&] { return repeated([&] { sink = message.getCentroid(1).value_or(tavk::Point2f{}).x; }); },
        [&] {
            return repeated([&] {
                cv::compare(mask, cv::Scalar(1), hit, cv::CMP_EQ);
                // With true, every non-zero pixel weighs 1 instead of 255. The call computes all
                // moments up to the third order, though only m00 is stored.
                sink = cv::moments(hit, true).m00;
            });
        },
        benchsupport::atMost(1.2));
    bench.cost(
        "SegmentationMask::getMaskByIndex, 1080p", "cv::compare into a new Mat",
        [&] { return repeated([&] { sink = static_cast<double>(message.getMaskByIndex(1).size()); }); },
        [&] {
            return repeated([&] {
                // Declared inside the loop so that each call pays for its own allocation, unlike
                // hit above.
                cv::Mat fresh;
                cv::compare(mask, cv::Scalar(1), fresh, cv::CMP_EQ);
                sink = fresh.data[0];
            });
        },
        benchsupport::atMost(1.2));
    const int channels[] = {0};
    const int bins[] = {256};
    // The upper bound is exclusive: 256 bins over 0 to 256 give each byte value its own bin, 255
    // included.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::Mat hist;
    bench.cost(
        "SegmentationMask::getUniqueIndices, 1080p", "cv::calcHist of 256 bins",
        [&] { return repeated([&] { sink = static_cast<double>(message.getUniqueIndices().size()); }); },
        [&] {
            return repeated([&] {
                cv::calcHist(&mask, 1, channels, cv::Mat(), hist, 1, bins, ranges);
                sink = hist.at<float>(1);
            });
        },
        benchsupport::atMost(1.2));
    return bench.finish();
}
