// Depth images as colour-mapped BGR images for viewing.
#include "tavk/utility/DepthColorization.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/utility/CvFrameView.hpp"

namespace tavk::utility {
namespace {

// Keeps the logarithm of a zero bound finite, at about -13.8.
constexpr float LOG_EPSILON = 0.000001f;

cv::Mat black(const cv::Mat& like) { return cv::Mat::zeros(like.size(), CV_8UC3); }

/// Value at the given fraction of the sorted valid depths, position rounded half away from zero.
float percentile(const std::vector<float>& sorted, double fraction) {
    // Of 101 values, 0.03 picks index 3 and 0.95 index 95. An empty list would wrap size() - 1, so
    // the caller checks first.
    const auto position = std::lround(static_cast<double>(sorted.size() - 1) * fraction);
    return sorted[static_cast<std::size_t>(position)];
}

cv::Mat colorize(const cv::Mat& depth, float lower, float upper, int colorMap, bool logScale) {
    cv::Mat values;
    depth.convertTo(values, CV_32F);

    cv::Mat finite;
    cv::inRange(values, -FLT_MAX, FLT_MAX, finite);  // NaN fails both comparisons
    // 255 marks zero, negative, infinite and NaN depths; NaN passes the first test, hence the
    // second.
    const cv::Mat invalid = (values <= 0) | ~finite;

    // Equal or reversed bounds, such as 0 and 0, take the range from the image; percentiles keep a
    // few outliers from stretching it.
    if (lower >= upper) {
        std::vector<float> valid;
        valid.reserve(values.total());
        for (int row = 0; row < values.rows; ++row) {
            const float* v = values.ptr<float>(row);
            const std::uint8_t* bad = invalid.ptr<std::uint8_t>(row);
            for (int col = 0; col < values.cols; ++col)
                if (bad[col] == 0) valid.push_back(v[col]);
        }
        lower = upper = 0.0f;
        if (!valid.empty()) {
            std::sort(valid.begin(), valid.end());
            lower = percentile(valid, 0.03);
            upper = percentile(valid, 0.95);
        }
        // No valid depth, or a flat image, leaves no range to divide by.
        if (lower >= upper) return black(depth);
    }

    cv::Mat scaled;
    if (!logScale) {
        // Bounds 500 and 3050 give k = 0.1, so depth 1500 becomes step 100.
        const float k = 255.0f / (upper - lower);
        scaled = (values - lower) * k;
    } else {
        const float logLower = std::log(lower + LOG_EPSILON);
        const float logUpper = std::log(upper + LOG_EPSILON);
        // Bounds that differ slightly can still share one float logarithm.
        if (logLower >= logUpper) return black(depth);
        cv::Mat logs;
        cv::log(values + LOG_EPSILON, logs);
        logs.setTo(logLower, invalid);
        scaled = (logs - logLower) * (255.0f / (logUpper - logLower));
    }
    cv::Mat steps;
    // Saturates, so depths outside the bounds take the end colours of the map.
    scaled.convertTo(steps, CV_8U);
    cv::Mat colour;
    cv::applyColorMap(steps, colour, colorMap);
    // Has to follow the colour map, which may give step 0 a colour other than black.
    colour.setTo(cv::Scalar::all(0), invalid);
    return colour;
}

}  // namespace

cv::Mat colorizeDepthFrame(const cv::Mat& depth, float lower, float upper, int colorMap, bool logScale) {
    if (depth.empty() || depth.channels() > 1) return black(depth);
    try {
        return colorize(depth, lower, upper, colorMap, logScale);
    } catch (const cv::Exception&) {
        return black(depth);
    }
}

ImgFrame colorizeDepthFrame(const ImgFrame& depth, float lower, float upper, int colorMap, bool logScale) {
    try {
        const cv::Mat image = getCvFrameView(depth);
        const cv::Mat colour = colorizeDepthFrame(image, lower, upper, colorMap, logScale);
        ImgFrame result;
        // Metadata goes first, because setCvFrame then sets the type, size and stride of the
        // colour image.
        result.setMetadata(depth);
        result.setCvFrame(colour, ImgFrame::Type::BGR888i);
        return result;
    } catch (const std::exception&) {
        // Reached, for example, when getFrame finds the payload too short: the result is black at
        // the depth frame's size, or has no pixels if either side is 0.
        ImgFrame result;
        if (depth.getWidth() != 0 && depth.getHeight() != 0) {
            result.setType(ImgFrame::Type::BGR888i);
            result.setSize(depth.getWidth(), depth.getHeight());
            result.setData(std::vector<std::uint8_t>(std::size_t{depth.getWidth()} * depth.getHeight() * 3, 0));
        }
        return result;
    }
}

}  // namespace tavk::utility
