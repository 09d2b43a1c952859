// Visualizations of the Map2D and Clusters result messages: a colour-mapped frame and point
// annotations.
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "beta/ResultColorTables.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk::beta {

// The table is built once, on the first call, by the lambda that initialises the static local;
// later calls return a reference to the same array. Applying the map to a 1 x 256 ramp, where
// column i holds grey level i, makes column i of the output the colour for index i.
const ColorTable& plasmaTable() {
    // OpenCV's plasma map over the 256 grey levels, kept as blue, green, red.
    static const ColorTable table = [] {
        cv::Mat ramp(1, 256, CV_8UC1);
        for (int i = 0; i < 256; ++i) ramp.at<std::uint8_t>(0, i) = static_cast<std::uint8_t>(i);
        cv::Mat colored;
        cv::applyColorMap(ramp, colored, cv::COLORMAP_PLASMA);
        ColorTable bgr{};
        for (int i = 0; i < 256; ++i) {
            const auto pixel = colored.at<cv::Vec3b>(0, i);
            bgr[static_cast<std::size_t>(i)] = {pixel[0], pixel[1], pixel[2]};
        }
        return bgr;
    }();
    return table;
}

// Built once like plasmaTable, but stored as red, green, blue, so the two tables can't be swapped
// without reordering channels. The colour curves are first sampled at 64 points and then
// interpolated to 256 entries, which rounds off their corners slightly compared with evaluating
// the formulas directly.
const ColorTable& clusterColorTable() {
    static const ColorTable table = [] {
        const auto clamp01 = [](double v) { return std::min(1.0, std::max(0.0, v)); };
        // Red, green and blue over u from 0 to 1, before clamping. At u = 0 they give -3, 0 and 3,
        // clamped to pure blue; at u = 1 they give 2, -1 and 2/3, clamped to red with some blue.
        const std::array<double (*)(double), 3> channels{
            [](double u) { return 5.0 * u - 3.0; },
            [](double u) { return std::min(2.5 * u, 4.0 - 5.0 * u); },
            [](double u) { return std::max(3.0 - 5.0 * u, (10.0 * u - 8.0) / 3.0); },
        };
        std::array<std::array<double, 64>, 3> samples{};
        for (std::size_t c = 0; c < 3; ++c)
            for (int k = 0; k < 64; ++k) samples[c][static_cast<std::size_t>(k)] = clamp01(channels[c](k / 63.0));
        ColorTable rgb{};
        for (int i = 0; i < 256; ++i) {
            const double x = i / 255.0;
            // x in (k / 63, (k + 1) / 63], and x = 0 between samples 0 and 1.
            int k = x == 0.0 ? 0 : static_cast<int>(std::ceil(x * 63.0)) - 1;
            // Sample k + 1 is read below, so k must stop at 62. For i = 128, x * 63 is about
            // 31.62, so k is 31 and t about 0.62.
            k = std::min(std::max(k, 0), 62);
            const double t = (x - k / 63.0) * 63.0;
            for (std::size_t c = 0; c < 3; ++c) {
                const double value = samples[c][static_cast<std::size_t>(k)] +
                                     (samples[c][static_cast<std::size_t>(k + 1)] - samples[c][static_cast<std::size_t>(k)]) * t;
                const double scaled = std::nearbyint(255.0 * value);  // halves to even
                rgb[static_cast<std::size_t>(i)][c] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, scaled)));
            }
        }
        return rgb;
    }();
    return table;
}

// Truncates and then wraps modulo 256 instead of saturating: 0.5 with scaling gives 127, while 300
// without scaling gives 44.
std::uint8_t plasmaIndex(float value, bool scale) {
    const float x = scale ? value * 255.0f : value;
    // Casting a float outside the int32 range is undefined, so such values map to index 0. The
    // negated test also catches NaN.
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(x)) & 0xFFu);
}

Buffer::VisualizationMessage Map2D::getVisualizationMessage() const {
    const auto values = getMap();
    std::uint64_t count = 0;
    // A message read from elsewhere may describe another size than its payload holds.
    if (__builtin_mul_overflow(width, height, &count) || count != values.size() ||
        getData().size() != count * sizeof(float) || width > 0xFFFFFFFFu / 3 || height > 0xFFFFFFFFu)
        throw std::runtime_error("Map2D: map size does not match width*height");
    // The choice is made for the whole map: one value below 1 makes all values count as fractions
    // to be multiplied by 255, otherwise they are used as grey levels directly.
    const bool scale = std::any_of(values.begin(), values.end(), [](float v) { return v < 1.0f; });
    const auto& table = plasmaTable();
    std::vector<std::uint8_t> bytes(values.size() * 3);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& entry = table[plasmaIndex(values[i], scale)];
        std::memcpy(&bytes[i * 3], entry.data(), 3);
    }
    auto frame = std::make_shared<ImgFrame>();
    frame->setTimestamp(getTimestamp());
    frame->setTimestampDevice(getTimestampDevice());
    frame->setSequenceNum(getSequenceNum());
    if (transformation) frame->setTransformation(*transformation);
    frame->setType(ImgFrame::Type::BGR888i);
    frame->setSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // Rows are packed without padding at three bytes per pixel; the width limit checked above
    // keeps this product within 32 bits.
    frame->setStride(static_cast<std::uint32_t>(3 * width));
    frame->setData(std::move(bytes));
    return frame;
}

Buffer::VisualizationMessage Clusters::getVisualizationMessage() const {
    const std::size_t n = clusters.size();
    std::size_t step = 0;
    if (n > 0) {
        // Spreads the clusters over the table: three clusters give step 85 and entries 0, 85 and
        // 170. From 256 clusters on the division gives 0 and they would all share one colour,
        // hence the throw. An empty list skips the division by zero and yields an annotation
        // without points.
        step = 255 / n;
        if (step == 0) throw std::runtime_error("Cannot visualize more than 255 clusters.");
    }
    const auto& table = clusterColorTable();
    ImgAnnotation annotation;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& rgb = table[i * step];
        const Color color(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f);
        PointsAnnotation points;
        points.type = PointsAnnotationType::POINTS;
        points.points = clusters[i].points;
        points.outlineColor = color;
        points.fillColor = color;
        points.thickness = 2.0f;
        annotation.points.push_back(std::move(points));
    }
    auto annotations = std::make_shared<ImgAnnotations>();
    annotations->annotations.push_back(std::move(annotation));
    annotations->setTimestamp(getTimestamp());
    annotations->setSequenceNum(getSequenceNum());
    annotations->setTimestampDevice(getTimestampDevice());
    return annotations;
}

}  // namespace tavk::beta
