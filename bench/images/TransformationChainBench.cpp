// Mapping 10^6 points through a 5-step ImgTransformation chain (one folded matrix per point),
// next to the same five step matrices applied to each point directly, one after another.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/common/ImgTransformation.hpp"

using Clock = std::chrono::steady_clock;
using Matrix3 = tavk::ImgTransformation::Matrix3;

namespace {

constexpr int POINTS = 1'000'000;

// Row-major with the offset in the last column, the layout the direct loop below reads as
// `m[0][2]` and `m[1][2]`.
Matrix3 translation(float x, float y) {
    return {{{1, 0, x}, {0, 1, y}, {0, 0, 1}}};
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "images_bench", 1);
    const float angle = 12.0f * 3.1415927f / 180.0f;
    // Applied first to last. The pixel (100, 50) goes to (0, 0), stays there through scale and
    // rotation, flips to (640, 0), and the homography divides by w = 1.0064, giving about (638.9,
    // 5.2).
    const std::array<Matrix3, 5> steps{
        translation(-100, -50),                                                                               // crop
        Matrix3{{{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 1}}},                                                     // scale
        Matrix3{{{std::cos(angle), -std::sin(angle), 0}, {std::sin(angle), std::cos(angle), 0}, {0, 0, 1}}},  // rotate
        Matrix3{{{-1, 0, 640}, {0, 1, 0}, {0, 0, 1}}},                                                        // flip
        Matrix3{{{1, 0.001f, 3}, {0.002f, 1, 4}, {0.00001f, 0.00002f, 1}}},  // homography
    };
    tavk::ImgTransformation chain(1920, 1080);
    for (const auto& step : steps) chain.addTransformation(step);

    std::vector<tavk::Point2f> points;
    points.reserve(POINTS);
    // Row by row over a 1920-wide frame. 10^6 points end at column 1599 of row 520, so no pixel
    // repeats.
    for (int i = 0; i < POINTS; ++i)
        points.emplace_back(static_cast<float>(i % 1920), static_cast<float>((i / 1920) % 1080));

    // Both sides add to this and it is printed at the end, so the compiler cannot drop the mapping
    // as unused work.
    double sink = 0;
    const auto chained = [&] {
        for (const auto& p : points) {
            const auto q = chain.transformPoint(p);
            sink += q.x + q.y;
        }
    };
    const auto direct = [&] {
        for (const auto& p : points) {
            float x = p.x, y = p.y;
            for (const auto& m : steps) {
                // w is 1 for the first four steps; only the homography has a bottom row that
                // changes it.
                const float w = m[2][0] * x + m[2][1] * y + m[2][2];
                // Kept apart from `x` because the line for `ny` still needs the old value.
                const float nx = (m[0][0] * x + m[0][1] * y + m[0][2]) / w;
                const float ny = (m[1][0] * x + m[1][1] * y + m[1][2]) / w;
                x = nx;
                y = ny;
            }
            sink += x + y;
        }
    };
    bench.cost(
        "map 10^6 points through a 5-step ImgTransformation", "the 5 matrices applied per point",
        [&] { return benchsupport::timed(chained); }, [&] { return benchsupport::timed(direct); },
        benchsupport::atMost(1.2));
    // Summed over every run of both sides, so it grows with the number of runs and does not
    // compare one side's results with the other's.
    bench.note("checksum %.1f", sink);
    return bench.finish();
}
