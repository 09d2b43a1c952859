/*
 * Samples image intensity along a ray, smooths the resulting signal and finds its edges with
 * sub-sample positions, from which a caller picks one by window, direction and strength. The step
 * used for sampling has to be passed to the edge search as well, since derivatives and positions
 * are scaled by it. The two averages at the end report an empty input as NaN instead of failing.
 */
#include "markers/RadialProfile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrnf {

RadialProfile sampleRadialProfile(const cv::Mat& image, double x, double y, double angle, double length,
                                  double step) {
    RadialProfile profile;
    // The negated comparisons also catch NaN. Unusable input gives an empty profile, so callers
    // must check before reading the first or last value.
    if(!(step > 0) || !(length >= 0) || !std::isfinite(length / step) || image.empty()) return profile;
    // The extra one is the sample at the origin: length 10 with step 0.25 gives 41 samples.
    const auto count = static_cast<std::size_t>(std::trunc(length / step)) + 1;
    profile.positions.reserve(count);
    profile.values.reserve(count);
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    const double maxX = image.cols - 1;
    const double maxY = image.rows - 1;
    for(std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) * step;
        const double px = std::min(maxX, std::max(0.0, x + t * cosine));
        const double py = std::min(maxY, std::max(0.0, y + t * sine));
        // NaN coordinates would become out-of-range indices; read the first pixel instead.
        const double sx = std::isnan(px) ? 0.0 : px;
        const double sy = std::isnan(py) ? 0.0 : py;
        const int x0 = static_cast<int>(std::floor(sx));
        // On the last column x1 falls back to x0, so no pixel beyond the row is read; the rows are
        // handled likewise.
        const int x1 = std::min(image.cols - 1, x0 + 1);
        const int y0 = static_cast<int>(std::floor(sy));
        const int y1 = std::min(image.rows - 1, y0 + 1);
        const double fx = sx - x0;
        const double fy = sy - y0;
        // The pixels are read as floats without a type check, so the image must be CV_32F with one
        // channel.
        const float* row0 = image.ptr<float>(y0);
        const float* row1 = image.ptr<float>(y1);
        const double value = (row0[x1] * fx + row0[x0] * (1 - fx)) * (1 - fy) + (row1[x1] * fx + row1[x0] * (1 - fx)) * fy;
        profile.positions.push_back(t);
        profile.values.push_back(value);
    }
    return profile;
}

std::vector<double> smoothGaussian1d(const std::vector<double>& values, double sigma) {
    const long n = static_cast<long>(values.size());
    if(n == 0) return {};
    if(!(sigma > 0) || !std::isfinite(sigma)) return values;
    // The kernel covers about four sigma on each side, and the lowest bit is set to make the size
    // odd so that it has a centre: sigma 1.1 gives 10, then 11.
    long size = std::lround(8.0 * sigma + 1.0) | 1L;
    if(size < 1) size = 1;
    const long half = size / 2;
    std::vector<double> weights(static_cast<std::size_t>(size));
    double sum = 0.0;
    for(long c = -half; c <= half; ++c) {
        const double w = std::exp(-static_cast<double>(c * c) / (2.0 * sigma * sigma));
        weights[static_cast<std::size_t>(c + half)] = w;
        sum += w;
    }
    // Normalising by the actual sum keeps a constant signal unchanged although the tails are cut
    // off.
    for(double& w : weights) w /= sum;
    // With n = 5, index -1 reads 1 and index 5 reads 3. The loop repeats because a kernel wider
    // than the signal can overshoot both ends. A single value needs its own case, as the
    // reflection would never settle.
    const auto reflect = [n](long q) {
        if(n == 1) return 0L;
        while(q < 0 || q >= n) {
            if(q < 0) q = -q;
            if(q >= n) q = 2 * n - q - 2;
        }
        return q;
    };
    std::vector<double> out(values.size());
    for(long i = 0; i < n; ++i) {
        double acc = 0.0;
        for(long c = -half; c <= half; ++c) {
            acc += weights[static_cast<std::size_t>(c + half)] * values[static_cast<std::size_t>(reflect(i + c))];
        }
        out[static_cast<std::size_t>(i)] = acc;
    }
    return out;
}

std::vector<ProfileEdge> findProfileEdges(const RadialProfile& profile, double smoothing, double step) {
    std::vector<ProfileEdge> edges;
    // Smoothing is given in pixels and converted to samples, with half that width as sigma: 1.5
    // pixels at step 0.25 are 6 samples, sigma 3.
    const long w = std::lround(smoothing / step);
    const std::vector<double> v = w >= 2 ? smoothGaussian1d(profile.values, static_cast<double>(w) / 2.0)
                                         : profile.values;
    const std::size_t n = std::min(v.size(), profile.positions.size());
    if(n < 3) return edges;
    std::vector<double> d(n);
    d[0] = (v[1] - v[0]) / step;
    d[n - 1] = (v[n - 1] - v[n - 2]) / step;
    // Central differences inside, one-sided ones at the two ends. The ends serve as neighbours and
    // are never reported as edges themselves.
    for(std::size_t k = 1; k + 1 < n; ++k) d[k] = (v[k + 1] - v[k - 1]) / (2.0 * step);
    std::vector<double> a(n);
    for(std::size_t k = 0; k < n; ++k) a[k] = std::abs(d[k]);
    for(std::size_t k = 1; k + 1 < n; ++k) {
        // The mixed >= and > make a flat top yield one edge, at its last sample, instead of
        // several or none.
        if(a[k] >= a[k - 1] && a[k] > a[k + 1] && a[k] > 0.001) {
            const double c = a[k - 1] - 2.0 * a[k] + a[k + 1];
            // Vertex of the parabola through the three magnitudes, in samples. Magnitudes 1, 3, 2
            // give c = -3 and an offset of +1/6, towards the larger neighbour. A nearly flat
            // curvature would make the division unstable, so it keeps the sample position.
            const double offset = std::abs(c) > 1e-9 ? (a[k - 1] - a[k + 1]) * 0.5 / c : 0.0;
            edges.push_back({profile.positions[k] + offset * step, d[k] > 0 ? 1.0 : -1.0, a[k]});
        }
    }
    return edges;
}

std::optional<ProfileEdge> selectEdge(const std::vector<ProfileEdge>& edges, double lowest, double highest,
                                      double polarity, double fraction) {
    double strongest = 0.0;
    // The reference is the strongest edge of the whole profile, in either direction and outside
    // the window too, so a weak edge in the window loses to a strong one elsewhere.
    for(const auto& edge : edges) strongest = std::max(strongest, edge.strength);
    std::optional<ProfileEdge> best;
    for(const auto& edge : edges) {
        // Exact comparison works because findProfileEdges stores exactly 1.0 or -1.0.
        if(edge.position < lowest || edge.position > highest || edge.polarity != polarity) continue;
        if(edge.strength < fraction * strongest) continue;
        if(!best || edge.strength > best->strength) best = edge;
    }
    return best;
}

double meanOf(const std::vector<double>& values) {
    if(values.empty()) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    for(double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

double medianOf(const std::vector<double>& values) {
    // Sorting NaNs breaks the ordering std::sort relies on; they carry no level anyway.
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for(double v : values)
        if(!std::isnan(v)) sorted.push_back(v);
    if(sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
}

}  // namespace vrnf
