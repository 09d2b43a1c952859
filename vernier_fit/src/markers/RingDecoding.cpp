/*
 * Turns a rough ring candidate into an identified marker, or into nothing as soon as one check
 * fails. The two edges of the black band are first fitted as ellipses, which fix the centre and a
 * scale for each ray. Rays divided by that scale are averaged into one radial profile, which
 * supplies the black and white levels, while the area just outside the band is kept per ray to
 * find the notch and with it the orientation. Finally the profile is compared with a blurred model
 * of each table row, so later stages depend on the levels and ellipses found earlier.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "markers/RadialProfile.hpp"
#include "markers/RingDetector.hpp"
#include "markers/RingEllipse.hpp"
#include "markers/RingMarkerTable.hpp"

namespace vrnf {

namespace {

constexpr int rayCount = 72;
constexpr double rayStep = 0.0872664626;  // 5 degrees in radians
constexpr double pi = 3.14159265358979323846;
// Half of the 72 rays must contribute, both to each ellipse and to the mean profile.
constexpr int minimumPoints = 36;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Cumulative Gaussian: a step from 0 to 1 blurred by sigma, which must not be 0. The difference of
// two such steps in band() is a blurred bar between lo and hi.
double phi(double z, double sigma) { return (1.0 + std::erf(z / (std::sqrt(2.0) * sigma))) / 2.0; }
double band(double x, double lo, double hi, double sigma) { return phi(x - lo, sigma) - phi(x - hi, sigma); }

/// The normalised radii at which the profile is compared with the models.
const std::vector<double>& normalisedRadii() {
    // Built once and shared: 105 radii from 0 to 1.3 in steps of 0.0125, where 1 is the outer edge
    // of the band. Models and measurements are compared index by index, so both must use this
    // grid.
    static const std::vector<double> radii = [] {
        std::vector<double> built(105);
        for(int k = 0; k < 105; ++k) built[static_cast<std::size_t>(k)] = k * 1.3 / 104.0;
        return built;
    }();
    return radii;
}

// Root mean square difference over a range of radii. With no radius in the range it returns NaN,
// which loses every "less than" test in the callers.
double rmsError(const std::vector<double>& model, const std::vector<double>& measured, const std::vector<double>& radii,
                double lowest, double highest, bool lowestInclusive) {
    double sum = 0.0;
    int count = 0;
    for(std::size_t k = 0; k < radii.size(); ++k) {
        const double rho = radii[k];
        const bool above = lowestInclusive ? rho >= lowest : rho > lowest;
        if(!above || rho > highest) continue;
        const double difference = model[k] - measured[k];
        sum += difference * difference;
        ++count;
    }
    return count == 0 ? nan : std::sqrt(sum / count);
}

// Result of the ellipse stage. The centre is the projected marker centre, which need not equal the
// centre of either ellipse.
struct BandEdges {
    cv::RotatedRect outer;
    cv::RotatedRect inner;
    cv::Point2d centre;
};

/// Stage A: the two edges of the band as ellipses and the projected centre.
std::optional<BandEdges> refineEllipses(const cv::Mat& image, cv::Point2d centre, double c,
                                        const std::map<int, double>& rayRadii) {
    // The sampling step follows the marker size within 0.25 to 1 pixel: radius 20 is sampled every
    // 0.5 pixels. The smoothing below scales in the same way.
    const double h = std::max(std::min(c / 40.0, 1.0), 0.25);
    const double s = std::max(std::min(c / 30.0, 1.5), 0.0);
    std::optional<cv::RotatedRect> previousOuter;
    std::optional<cv::RotatedRect> previousInner;
    // Each pass searches along rays from the current centre, refits both ellipses and moves the
    // centre. The first pass has no ellipses yet and uses wide windows; later ones search within
    // 15 percent of the previous fit.
    for(int pass = 0; pass < 4; ++pass) {
        std::vector<cv::Point2f> outerPoints;
        std::vector<cv::Point2f> innerPoints;
        for(int i = 0; i < rayCount; ++i) {
            const double theta = i * rayStep;
            double outerLow = 0, outerHigh = 0, innerLow = 0, innerHigh = 0;
            if(pass > 0) {
                const auto dOuter = previousOuter ? rayEllipseDistance(*previousOuter, centre, theta) : std::nullopt;
                const auto dInner = previousInner ? rayEllipseDistance(*previousInner, centre, theta) : std::nullopt;
                const double outer = dOuter.value_or(c);
                const double inner = dInner.value_or(ringBandInner * c);
                outerLow = 0.85 * outer;
                outerHigh = 1.15 * outer;
                innerLow = 0.85 * inner;
                innerHigh = 1.15 * inner;
            } else if(const auto found = rayRadii.find(i); found != rayRadii.end()) {
                // A radius already known for this ray narrows the window: for 40 pixels the outer
                // edge is sought from 34 to 46 and the inner one from 20 to 30.
                const double q = found->second;
                outerLow = 0.85 * q;
                outerHigh = 1.15 * q;
                innerLow = 0.5 * q;
                innerHigh = 0.75 * q;
            } else {
                outerLow = 0.5 * c;
                outerHigh = 1.5 * c;
                innerLow = 0.3 * c;
                innerHigh = 0.9 * c;
            }
            // The extra 3 pixels give an edge at the end of the window the neighbours that the
            // derivative and the peak test need.
            const RadialProfile profile = sampleRadialProfile(image, centre.x, centre.y, theta, outerHigh + 3.0, h);
            const std::vector<ProfileEdge> edges = findProfileEdges(profile, s, h);
            const auto point = [&](double t) {
                return cv::Point2f(static_cast<float>(centre.x + t * std::cos(theta)),
                                   static_cast<float>(centre.y + t * std::sin(theta)));
            };
            // Going outward, the band ends with a rise from dark to bright and starts with a fall
            // from bright to dark, hence the opposite polarities.
            if(const auto outer = selectEdge(edges, outerLow, outerHigh, 1.0, 0.25)) outerPoints.push_back(point(outer->position));
            if(const auto inner = selectEdge(edges, innerLow, innerHigh, -1.0, 0.25)) innerPoints.push_back(point(inner->position));
        }
        if(outerPoints.size() < minimumPoints || innerPoints.size() < minimumPoints) return std::nullopt;
        // The inlier tolerance grows with the marker but stays at 1 pixel or more; radius 50 gives
        // 2 pixels.
        const double tau = std::max(0.04 * c, 1.0);
        const EllipseFit outer = fitEllipseRobust(outerPoints, tau);
        const EllipseFit inner = fitEllipseRobust(innerPoints, tau);
        if(!outer.valid || !inner.valid) return std::nullopt;
        if(std::count(outer.inliers.begin(), outer.inliers.end(), true) < minimumPoints ||
           std::count(inner.inliers.begin(), inner.inliers.end(), true) < minimumPoints) {
            return std::nullopt;
        }
        previousOuter = outer.ellipse;
        previousInner = inner.ellipse;

        // Under perspective the centre of an ellipse is not the image of the circle's centre. The
        // estimate from both ellipses is preferred, unless it lies 0.3 radii or more away from the
        // outer ellipse's centre.
        cv::Point2d next(outer.ellipse.center.x, outer.ellipse.center.y);
        if(const auto concentric = concentricCenter(outer.ellipse, inner.ellipse)) {
            if(cv::norm(*concentric - next) < 0.3 * c) next = *concentric;
        }
        const double shift = cv::norm(next - centre);
        centre = next;
        // The sizes are full axes, so a quarter of their sum is the mean semi-axis.
        c = (outer.ellipse.size.width + outer.ellipse.size.height) / 4.0;
        // The first pass never ends the loop, so at least one pass runs with windows taken from
        // fitted ellipses.
        if(pass != 0 && shift < 0.02) break;
    }
    const cv::Size2f outerSize = previousOuter->size;
    const cv::Size2f innerSize = previousInner->size;
    if(std::min(outerSize.width, outerSize.height) / std::max(outerSize.width, outerSize.height) < 0.3) {
        return std::nullopt;
    }
    const double ratio = (innerSize.width + innerSize.height) / (outerSize.width + outerSize.height);
    // Written as a negation so that a NaN ratio is rejected as well. The tolerance allows for blur
    // and perspective.
    if(!(std::abs(ratio - ringBandInner) <= 0.12)) return std::nullopt;
    return BandEdges{*previousOuter, *previousInner, centre};
}

}  // namespace

std::vector<double> ringProfileModel(double ringInner, double ringOuter, const std::vector<double>& radii,
                                     double sigma) {
    std::vector<double> model;
    model.reserve(radii.size());
    for(double rho : radii) {
        // The third term mirrors the inner ring across the centre. For a disc starting at radius 0
        // each half contributes only about 0.5 at the centre, and together they keep it black. An
        // empty ring (0, 0) adds nothing.
        const double u = band(rho, ringBandInner, 1.0, sigma) + band(rho, ringInner, ringOuter, sigma) +
                         band(-rho, ringInner, ringOuter, sigma);
        model.push_back(1.0 - std::min(1.0, std::max(0.0, u)));
    }
    return model;
}

double ringDecodingScore(double contrast, double bestError, double secondError) {
    // Each factor is capped at 1. Contrast 80 with errors 0.05 and 0.10 gives 0.8 * 0.5 * 0.8 =
    // 0.32; a best error of 0.25 or more gives 0.
    return std::min(contrast / 100.0, 1.0) * std::min((secondError - bestError) / 0.1, 1.0) *
           (1.0 - 4.0 * std::min(bestError, 0.25));
}

std::optional<RingDetection> refineAndDecodeRing(const cv::Mat& image, double x, double y, double radius,
                                                 const std::map<int, double>& rayRadii) {
    if(!std::isfinite(x) || !std::isfinite(y) || !(radius > 0) || !std::isfinite(radius)) return std::nullopt;
    const double h = std::max(std::min(radius / 40.0, 1.0), 0.25);
    const auto edges = refineEllipses(image, {x, y}, radius, rayRadii);
    if(!edges) return std::nullopt;
    const cv::Point2d centre = edges->centre;

    // Stage B: the mean radial profile and the black, white and outside levels.
    const std::vector<double>& radii = normalisedRadii();
    std::vector<double> sums(radii.size(), 0.0);
    std::vector<double> bandLevels;
    std::vector<double> gapLevels;
    std::vector<double> outside(rayCount, nan);
    int validRays = 0;
    for(int i = 0; i < rayCount; ++i) {
        const double theta = i * rayStep;
        const auto t = rayEllipseDistance(edges->outer, centre, theta);
        if(!t || *t <= 2.0) continue;
        // Reaches past 1.3 times the edge distance, the last radius of the grid.
        RadialProfile profile = sampleRadialProfile(image, centre.x, centre.y, theta, 1.35 * *t + 2.0, h);
        if(profile.values.empty()) continue;
        // Dividing by this ray's own edge distance maps the ellipse to the unit circle, so rays of
        // a tilted marker can be averaged.
        for(double& position : profile.positions) position /= *t;
        std::vector<double> bandSamples;
        std::vector<double> gapSamples;
        std::vector<double> outsideSamples;
        // Both position lists increase, so this index moves only forward while the profile is
        // interpolated onto the grid.
        std::size_t next = 0;
        for(std::size_t k = 0; k < radii.size(); ++k) {
            const double rho = radii[k];
            while(next < profile.positions.size() && profile.positions[next] <= rho) ++next;
            double value = 0.0;
            if(next == 0) value = profile.values.front();
            else if(next >= profile.positions.size()) value = profile.values.back();
            else {
                const double p0 = profile.positions[next - 1];
                const double p1 = profile.positions[next];
                const double f = (rho - p0) / (p1 - p0);
                value = profile.values[next - 1] * (1.0 - f) + profile.values[next] * f;
            }
            sums[k] += value;
            // The three windows keep away from the band edges, where blur mixes black and white.
            if(rho > 0.7 && rho < 0.92) bandSamples.push_back(value);
            if(rho > 0.48 && rho < 0.58) gapSamples.push_back(value);
            if(rho > 1.07 && rho < 1.21) outsideSamples.push_back(value);
        }
        bandLevels.push_back(meanOf(bandSamples));
        gapLevels.push_back(meanOf(gapSamples));
        outside[static_cast<std::size_t>(i)] = meanOf(outsideSamples);
        ++validRays;
    }
    if(validRays < minimumPoints) return std::nullopt;
    // Medians over the rays, so a few that cross glare or an obstacle do not shift the levels.
    const double black = medianOf(bandLevels);
    const double white = medianOf(gapLevels);
    const double contrast = white - black;
    if(!(contrast >= 20.0)) return std::nullopt;

    // Stage C: the notch is the darkest window of outside levels in a white surround.
    std::vector<double> norm(rayCount);
    for(int i = 0; i < rayCount; ++i) {
        // A ray without an outside level counts as white and cannot imitate the notch. After
        // scaling, 0 is black and 1 is white.
        const double level = std::isnan(outside[static_cast<std::size_t>(i)]) ? white : outside[static_cast<std::size_t>(i)];
        norm[static_cast<std::size_t>(i)] = (level - black) / contrast;
    }
    // Width of the notch in rays: 2 * atan(1/6) is about 18.9 degrees, or 3.8 rays, rounded to 4.
    const int n = std::max(1, static_cast<int>(std::trunc(std::nearbyint(2.0 * std::atan(1.0 / 6.0) / rayStep))));
    double darkest = std::numeric_limits<double>::infinity();
    int start = 0;
    for(int j = 0; j < rayCount; ++j) {
        double sum = 0.0;
        for(int q = 0; q < n; ++q) sum += norm[static_cast<std::size_t>((j + q) % rayCount)];
        const double mean = sum / n;
        if(mean < darkest) {
            darkest = mean;
            start = j;
        }
    }
    std::vector<double> others;
    // Leaves out the window and one ray on each side, which may be partly dark. With n = 4 that
    // keeps 66 of the 72 rays.
    for(int l = start + n + 1; l <= start + 70; ++l) others.push_back(norm[static_cast<std::size_t>(l % rayCount)]);
    if(!(darkest < 0.45) || !(medianOf(others) > 0.7)) return std::nullopt;
    double weighted = 0.0;
    double weights = 0.0;
    // Centroid of the darkness, including one ray on each side for sub-ray accuracy. The index l
    // is left unwrapped, since averaging rays 71 and 0 as such would point to the opposite side.
    // Equal darkness on rays 10 to 13 gives 11.5, or 57.5 degrees.
    for(int l = start - 1; l <= start + n; ++l) {
        const double w = std::min(1.0, std::max(0.0, 1.0 - norm[static_cast<std::size_t>(((l % rayCount) + rayCount) % rayCount)]));
        weighted += l * w;
        weights += w;
    }
    const double orientation = 5.0 * weighted / std::max(1e-9, weights) * pi / 180.0;

    // Stage D: the id whose blurred model fits the mean profile best, with a clear margin.
    std::vector<double> measured(radii.size());
    for(std::size_t k = 0; k < radii.size(); ++k) measured[k] = (sums[k] / validRays - black) / contrast;
    double sigma = 0.03;
    double bestBlur = 1e9;
    // The blur is estimated first, with an empty inner ring and radii around the band alone, so
    // that it does not depend on the id.
    for(double candidate : {0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.14, 0.2}) {
        const double error = rmsError(ringProfileModel(0, 0, radii, candidate), measured, radii, 0.5, 1.05, false);
        if(error < bestBlur) {
            bestBlur = error;
            sigma = candidate;
        }
    }
    double best = 1e9;
    double second = 1e9;
    int id = -1;
    for(const auto& row : norvaneMarkerTable) {
        const double error = rmsError(ringProfileModel(row.ringInner, row.ringOuter, radii, sigma), measured, radii,
                                      -1.0, 0.58, true);
        // A new best pushes the old one to second place, so second holds the error of the
        // runner-up for the margin test below.
        if(error < best) {
            second = best;
            best = error;
            id = row.id;
        } else if(error < second) {
            second = error;
        }
    }
    // An id is accepted when it fits well and beats the runner-up by at least 0.02; two similar
    // rows thus give no detection rather than a guess.
    if(!(best <= 0.25) || !(second - best >= 0.02)) return std::nullopt;
    const double score = ringDecodingScore(contrast, best, second);
    if(!(score >= 0.1)) return std::nullopt;

    // Stage E: the record.
    RingDetection result;
    result.radius = (edges->outer.size.width + edges->outer.size.height) / 4.0;
    result.score = score;
    result.detection.id = id;
    result.detection.center = centre;
    // The corners are points on the outer ellipse at quarter turns in the image, the first in the
    // direction of the notch.
    for(int m = 0; m < 4; ++m) {
        const double alpha = orientation + m * pi / 2.0;
        const double t = rayEllipseDistance(edges->outer, centre, alpha).value_or(result.radius);
        result.detection.corners.emplace_back(centre.x + t * std::cos(alpha), centre.y + t * std::sin(alpha));
    }
    result.detection.outerEdge = sampleEllipse(edges->outer);
    result.detection.innerEdge = sampleEllipse(edges->inner);
    return result;
}

}  // namespace vrnf
