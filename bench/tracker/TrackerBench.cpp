// The assignment solver against SciPy's linear_sum_assignment on the same padded matrices, in
// paired rounds of this run (SciPy in one Python process started once and kept warm, timing its
// own calls), and the cost of one tracker update with 100 objects and how it grows at 400.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/Pinning.hpp"
#include "../support/Rules.hpp"
#include "BuildPaths.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tracker/LinearAssignment.hpp"
#include "tracker/OCSTracker.hpp"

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

// Seconds for `calls` solves, each on a fresh copy of `m` made outside the clock (the solver
// works in place).
double ours(const std::vector<std::vector<float>>& m, int calls, double& total) {
    const int n = static_cast<int>(m.size());
    std::vector<float> storage(m.size() * m.size());
    std::vector<float*> rows(m.size());
    std::vector<int> x(m.size());
    std::vector<int> y(m.size());
    double seconds = 0;
    for (int r = 0; r < calls; ++r) {
        for (std::size_t i = 0; i < m.size(); ++i) {
            std::copy(m[i].begin(), m[i].end(), storage.begin() + static_cast<std::ptrdiff_t>(i * m.size()));
            rows[i] = storage.data() + i * m.size();
        }
        const auto start = Clock::now();
        tavk::impl::lapjv_internal(n, rows.data(), x.data(), y.data());
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    total = 0.0;
    for (std::size_t i = 0; i < m.size(); ++i) total += m[i][static_cast<std::size_t>(x[i])];
    return seconds;
}

// SciPy in a Python process of its own, started once with the matrix and asked for rounds.
class Scipy {
public:
    explicit Scipy(const std::vector<std::vector<float>>& m)
        : path_(std::filesystem::temp_directory_path() / fmt::format("tracker-bench-{}-{}.txt", ::getpid(), m.size())) {
        {
            std::ofstream out(path_);
            out << m.size() << "\n";
            for (const auto& row : m) {
                for (const float v : row) out << fmt::format("{:.9g} ", v);
            }
        }
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            const std::string script = std::string(TRACKER_BENCH_DIR) + "/scipy_lsa_timing.py";
            ::execl("/usr/bin/python3", "python3", script.c_str(), path_.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        to_ = ::fdopen(toChild[1], "w");
        from_ = ::fdopen(fromChild[0], "r");
        char ready[16] = {};
        ok_ = from_ != nullptr && std::fscanf(from_, "%15s", ready) == 1 && std::string(ready) == "ready";
    }
    ~Scipy() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove(path_);
    }
    bool ok() const { return ok_; }
    // Seconds SciPy took for `calls` calls, as it timed them.
    double seconds(int calls, double& total) {
        double s = 0;
        std::fprintf(to_, "%d\n", calls);
        std::fflush(to_);
        if (std::fscanf(from_, "%lf %lf", &s, &total) != 2) {
            std::fprintf(stderr, "the SciPy process stopped answering\n");
            std::exit(1);
        }
        return s;
    }

private:
    std::filesystem::path path_;
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    bool ok_ = false;
};

tavk::ImgFrame frameAt(double seconds) {
    tavk::ImgFrame frame;
    frame.setTimestamp(tavk::ImgFrame::SteadyTime(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))));
    return frame;
}

// A scene of `objects` boxes on a grid of `columns` columns drifting right by half a pixel per
// frame with a little jitter, tracked by one tracker across classes. `frames(k)` runs k more
// frames and returns the seconds spent in the tracker's updates.
class DriftingGrid {
public:
    DriftingGrid(int objects, int columns) : objects_(objects), columns_(columns), tracker_(properties()) {
        tracker_.init(frameAt(0), detectionsAt(0), {});
    }

    double frames(int count) {
        double elapsed = 0.0;
        for (int k = 0; k < count; ++k) {
            ++frame_;
            const auto dets = detectionsAt(frame_);
            const auto start = Clock::now();
            tracker_.update(frameAt(frame_ / 30.0), dets, {});
            elapsed += std::chrono::duration<double>(Clock::now() - start).count();
        }
        return elapsed;
    }

    std::size_t tracks() const { return tracker_.getTracklets().size(); }

private:
    static tavk::ObjectTrackerProperties properties() {
        tavk::ObjectTrackerProperties properties;
        properties.maxObjectsToTrack = 1000;
        properties.trackingPerClass = false;
        return properties;
    }

    std::vector<tavk::impl::TrackerDetection> detectionsAt(int frame) {
        std::vector<tavk::impl::TrackerDetection> dets;
        for (int i = 0; i < objects_; ++i) {
            tavk::impl::TrackerDetection d;
            d.detection.confidence = 0.9f;
            d.rect = tavk::Rect(static_cast<float>(i % columns_) * 120.0f + frame * 0.5f + jitter_(rng_),
                                static_cast<float>(i / columns_) * 70.0f + jitter_(rng_), 60.0f, 50.0f);
            dets.push_back(d);
        }
        return dets;
    }

    int objects_;
    int columns_;
    int frame_ = 0;
    std::mt19937 rng_{5};
    std::uniform_real_distribution<float> jitter_{-2.0f, 2.0f};
    tavk::impl::OCSTracker tracker_;
};

// The cost of one update at 100 objects, and how it grows to 400: the same drifting grid,
// twice as many columns and rows. A round is four interleaved slices of each side, each slice
// about 25 ms of updates (40 at 100 objects, 10 at 400), and its ratio is the per-update costs'
// quotient, on one fixed CPU. With 20 updates of each side one after the other, the 100-object
// side ran for 13 ms a round, and a preemption of a few milliseconds falling there moved the
// round's ratio by a third (rounds from 2.6 to 8.1 around medians of 4.6-4.8).
void updateCost(benchsupport::Bench& bench) {
    DriftingGrid small(100, 10);
    DriftingGrid large(400, 20);
    constexpr int kWarmFrames = 30;
    constexpr int kSmallFramesPerSlice = 40;
    constexpr int kLargeFramesPerSlice = 10;
    constexpr int kSlices = 4;
    const double smallWarm = small.frames(kWarmFrames);
    const double largeWarm = large.frames(kWarmFrames);
    bench.note("tracker update with 100 detections and %zu tracks: %.3f ms per frame", small.tracks(),
               smallWarm / kWarmFrames * 1e3);
    bench.note("tracker update with 400 detections and %zu tracks: %.3f ms per frame", large.tracks(),
               largeWarm / kWarmFrames * 1e3);
    double smallSeconds = 0.0;
    double largeSeconds = 0.0;
    int smallFrames = 0;
    int largeFrames = 0;
    bench.interleavedCost(
        "tracker update, 400 objects", "the same update with 100 objects", kSlices,
        [&] {
            const double s = large.frames(kLargeFramesPerSlice);
            largeSeconds += s;
            largeFrames += kLargeFramesPerSlice;
            return s / kLargeFramesPerSlice;
        },
        [&] {
            const double s = small.frames(kSmallFramesPerSlice);
            smallSeconds += s;
            smallFrames += kSmallFramesPerSlice;
            return s / kSmallFramesPerSlice;
        },
        benchsupport::atMost(5.0));
    bench.note("over the rounds: %.3f ms per frame at 100 objects, %.3f ms at 400", smallSeconds / smallFrames * 1e3,
               largeSeconds / largeFrames * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "tracker_bench", 3);
    // One CPU for this thread and the SciPy process it starts, which never run at once.
    benchsupport::pinToLastCpu();
    std::mt19937 rng(42);
    for (const std::size_t n : {std::size_t{100}, std::size_t{400}}) {
        const auto m = paddedProblem(n, rng);
        const int calls = n == 100 ? 100 : 10;
        Scipy scipy(m);
        if (!scipy.ok()) {
            bench.note("solver %zux%zu: SciPy reference missing (scripts/install-deps.sh)", n, n);
            continue;
        }
        double ourTotal = 0.0, scipyTotal = 0.0;
        bench.cost(
            fmt::format("assignment solver {}x{} padded", n, n), "SciPy linear_sum_assignment",
            [&] { return ours(m, calls, ourTotal); }, [&] { return scipy.seconds(calls, scipyTotal); },
            benchsupport::atMost(1.0));
        bench.note("optimal totals %.4f / %.4f", ourTotal, scipyTotal);
    }
    updateCost(bench);
    return bench.finish();
}
