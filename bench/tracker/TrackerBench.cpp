// The assignment solver against SciPy's linear_sum_assignment on the same padded matrices, both
// timed in this run (fastest of repeated calls on each side, which the machine's load disturbs
// least), and the cost of one tracker update with 100 detections and 100 tracks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tracker/LinearAssignment.hpp"
#include "tracker/OCSTracker.hpp"
#include "BuildPaths.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The association's padded problem: half real pairs (negated similarities), padding at half the
// 0.01 limit, zeros in the extra block.
std::vector<std::vector<float>> paddedProblem(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> similarity(-0.3f, 1.3f);
    const std::size_t real = n / 2;
    std::vector<std::vector<float>> m(n, std::vector<float>(n, 0.005f));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (i < real && j < real) m[i][j] = -similarity(rng);
            if (i >= real && j >= real) m[i][j] = 0.0f;
        }
    }
    return m;
}

double oursPerCall(const std::vector<std::vector<float>>& m, int repeats, double& total) {
    const int n = static_cast<int>(m.size());
    std::vector<float> storage(m.size() * m.size());
    std::vector<float*> rows(m.size());
    std::vector<int> x(m.size());
    std::vector<int> y(m.size());
    double best = 1e30;
    for (int r = 0; r <= repeats; ++r) {
        for (std::size_t i = 0; i < m.size(); ++i) {
            std::copy(m[i].begin(), m[i].end(), storage.begin() + static_cast<std::ptrdiff_t>(i * m.size()));
            rows[i] = storage.data() + i * m.size();
        }
        const auto start = Clock::now();
        tavk::impl::lapjv_internal(n, rows.data(), x.data(), y.data());
        const auto stop = Clock::now();
        if (r > 0) best = std::min(best, std::chrono::duration<double>(stop - start).count());  // r 0 warms up
    }
    total = 0.0;
    for (std::size_t i = 0; i < m.size(); ++i) total += m[i][static_cast<std::size_t>(x[i])];
    return best;
}

bool scipyPerCall(const std::vector<std::vector<float>>& m, int repeats, double& seconds, double& total) {
    const auto path = std::filesystem::temp_directory_path() / fmt::format("tracker-bench-{}.txt", m.size());
    {
        std::ofstream out(path);
        out << m.size() << "\n";
        for (const auto& row : m) {
            for (const float v : row) out << fmt::format("{:.9g} ", v);
        }
    }
    const std::string command = fmt::format("/usr/bin/python3 '{}/scipy_lsa_timing.py' '{}' {}", TRACKER_BENCH_DIR,
                                            path.string(), repeats);
    FILE* pipe = ::popen(command.c_str(), "r");
    const bool read = pipe != nullptr && std::fscanf(pipe, "%lf %lf", &seconds, &total) == 2;
    const bool ok = pipe != nullptr && ::pclose(pipe) == 0 && read;
    std::filesystem::remove(path);
    return ok;
}

tavk::ImgFrame frameAt(double seconds) {
    tavk::ImgFrame frame;
    frame.setTimestamp(tavk::ImgFrame::SteadyTime(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))));
    return frame;
}

void updateCost() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> jitter(-2.0f, 2.0f);
    tavk::ObjectTrackerProperties properties;
    properties.maxObjectsToTrack = 1000;
    properties.trackingPerClass = false;
    tavk::impl::OCSTracker tracker(properties);
    const auto detectionsAt = [&](int frame) {
        std::vector<tavk::impl::TrackerDetection> dets;
        for (int i = 0; i < 100; ++i) {
            tavk::impl::TrackerDetection d;
            d.detection.confidence = 0.9f;
            d.rect = tavk::Rect(static_cast<float>(i % 10) * 120.0f + frame * 0.5f + jitter(rng),
                                static_cast<float>(i / 10) * 70.0f + jitter(rng), 60.0f, 50.0f);
            dets.push_back(d);
        }
        return dets;
    };
    tracker.init(frameAt(0), detectionsAt(0), {});
    constexpr int kFrames = 300;
    double elapsed = 0.0;
    for (int f = 1; f <= kFrames; ++f) {
        const auto dets = detectionsAt(f);
        const auto start = Clock::now();
        tracker.update(frameAt(f / 30.0), dets, {});
        elapsed += std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("update with 100 detections and %zu tracks: %.3f ms per frame\n", tracker.getTracklets().size(),
                elapsed / kFrames * 1e3);
}

}  // namespace

int main() {
    std::mt19937 rng(42);
    for (const std::size_t n : {std::size_t{100}, std::size_t{400}}) {
        const auto m = paddedProblem(n, rng);
        const int repeats = n == 100 ? 200 : 20;
        double ourTotal = 0.0;
        const double ours = oursPerCall(m, repeats, ourTotal);
        double scipy = 0.0;
        double scipyTotal = 0.0;
        if (!scipyPerCall(m, repeats, scipy, scipyTotal)) {
            std::printf("solver %zux%zu: ours %.3f ms; SciPy reference missing (scripts/install-deps.sh)\n", n, n,
                        ours * 1e3);
            continue;
        }
        std::printf("solver %zux%zu padded: ours %.3f ms, SciPy linear_sum_assignment %.3f ms, ratio ours/SciPy %.2f "
                    "(totals %.4f / %.4f)\n",
                    n, n, ours * 1e3, scipy * 1e3, ours / scipy, ourTotal, scipyTotal);
    }
    updateCost();
    return 0;
}
