/*
 * Draws a synthetic camera image on the CPU and converts it to other pixel layouts. A background,
 * either a wavy texture on a plane or a tag poster, is laid down row by row in float, the boxes
 * are blended over it in list order, and a row turns into bytes only once it is finished. No state
 * is kept here between frames, so a caller can draw the still part once and then redraw just the
 * blocks that moving boxes touch. The converters take the tightly packed BGR bytes that rendering
 * returns.
 */
#include "tavk/emulator/Scene.hpp"

#include <algorithm>
#include <cmath>

namespace tavk::emulator {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Coverage of a pixel by an interval [lo, hi] in pixel coordinates, ramping over a few pixels
// so that edges survive chroma subsampling (4:2:0 outputs stay close to the scene).
constexpr float kEdgeRamp = 4.0f;

// Coverage is one half exactly on an edge and reaches 0 or 1 two pixels away: with lo = 100, pixel
// 98 gives 0, 100 gives 0.5 and 102 gives 1. The smaller ramp wins, so an interval narrower than
// four pixels never gets full coverage.
float coverage(float pixel, float lo, float hi) {
    const float left = std::clamp((pixel - lo) / kEdgeRamp + 0.5f, 0.0f, 1.0f);
    const float right = std::clamp((hi - pixel) / kEdgeRamp + 0.5f, 0.0f, 1.0f);
    return std::min(left, right);
}

// The limit comes before the narrowing, which would otherwise turn 260 into 4.
std::uint8_t clampByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

float SceneBox::xAt(double timeS) const {
    if (swing == 0.0f || periodS <= 0.0f) return x;
    return x + swing * static_cast<float>(std::sin(kTwoPi * timeS / periodS));
}

Scene Scene::standard() {
    Scene scene;
    SceneBox red;
    red.x = -0.2f;
    red.y = 0.0f;
    red.z = 1.5f;
    red.halfWidth = 0.15f;
    red.halfHeight = 0.2f;
    red.bgr = {40, 40, 220};
    red.swing = 0.3f;
    red.periodS = 4.0f;
    SceneBox green;
    green.x = 0.35f;
    green.y = -0.2f;
    green.z = 2.2f;
    green.halfWidth = 0.2f;
    green.halfHeight = 0.12f;
    green.bgr = {60, 200, 60};
    green.swing = -0.2f;
    green.periodS = 6.0f;
    scene.boxes = {green, red};  // far to near: nearer boxes are drawn over farther ones
    return scene;
}

// Once a poster is set, rendering uses it in place of the plane texture.
Scene Scene::tags() {
    Scene scene;
    scene.poster = TagPoster::standard();
    return scene;
}

std::vector<std::uint8_t> Scene::renderBgr(const Intrinsics& k, std::uint32_t width, std::uint32_t height, double timeS,
                                           int brightness) const {
    return renderBgr(k, width, height, timeS, brightness, PixelRect{0, 0, width, height});
}

// The result holds only the clipped block, with no padding between rows. In a 640 wide image a
// block at x = 600 of width 100 keeps 40 columns, and one starting at 700 keeps none.
std::vector<std::uint8_t> Scene::renderBgr(const Intrinsics& k, std::uint32_t width, std::uint32_t height, double timeS,
                                           int brightness, const PixelRect& rect) const {
    // Every value below is a function of the absolute pixel (u, v) alone, so a block renders
    // exactly as the same pixels of the whole image do.
    const std::uint32_t u0 = std::min(rect.x, width), u1 = std::min(rect.x + rect.width, width);
    const std::uint32_t v0 = std::min(rect.y, height), v1 = std::min(rect.y + rect.height, height);
    const std::uint32_t rw = u1 - u0, rh = v1 - v0;
    // The plane faces the camera, so its texture splits into a column term and a row term.
    std::vector<std::array<float, 3>> columns(rw), rows(rh);
    const double w = textureWavelength;
    // Each column is projected back onto the plane at planeDepth. The three channels use different
    // wavelengths, so the colour pattern does not repeat with any single one of them.
    for (std::uint32_t u = u0; u < u1; ++u) {
        const double x = (u - k.cx) / k.fx * planeDepth;
        columns[u - u0] = {static_cast<float>(45.0 * std::sin(kTwoPi * x / w)),
                           static_cast<float>(30.0 * std::cos(kTwoPi * x / (1.7 * w))),
                           static_cast<float>(40.0 * std::sin(kTwoPi * x / (2.3 * w) + 1.0))};
    }
    for (std::uint32_t v = v0; v < v1; ++v) {
        const double y = (v - k.cy) / k.fy * planeDepth;
        rows[v - v0] = {static_cast<float>(30.0 * std::cos(kTwoPi * y / (1.3 * w))),
                        static_cast<float>(40.0 * std::sin(kTwoPi * y / w + 0.5)),
                        static_cast<float>(35.0 * std::sin(kTwoPi * y / (1.9 * w)))};
    }
    // Brightness moves the background and the boxes by the same amount, 8 levels a step and at
    // most 80. Blue texture spans 45 to 195 without it, so the largest shift can pass 255 and
    // relies on clampByte().
    const float shift = 8.0f * static_cast<float>(std::clamp(brightness, -10, 10));
    const std::array<float, 3> base{120.0f + shift, 125.0f + shift, 130.0f + shift};

    std::vector<float> posterGrey;
    // The poster is drawn for the whole image even when a block is wanted, which is why its rows
    // are looked up by absolute position below.
    if (poster) posterGrey = poster->render(k, width, height, timeS);

    std::vector<std::uint8_t> image(static_cast<std::size_t>(rw) * rh * 3);
    // One row of unrounded values, reused for each row, so that blending several boxes rounds only
    // once.
    std::vector<float> pixels(static_cast<std::size_t>(rw) * 3);
    // Per box, its coverage of each column and row.
    struct Footprint {
        std::vector<float> columns, rows;
        std::array<float, 3> colour;
    };
    std::vector<Footprint> footprints;
    for (const auto& box : boxes) {
        // A box at or behind the camera has no projection; dividing by its z would fail or mirror
        // it.
        if (box.z <= 0.0f) continue;
        Footprint f;
        const float x = box.xAt(timeS);
        // Pinhole projection of the box edges. With fx = 600 and cx = 320, a box at x = -0.2, half
        // width 0.15 and z = 1.5 spans columns 180 to 300.
        const float left = k.fx * (x - box.halfWidth) / box.z + k.cx;
        const float right = k.fx * (x + box.halfWidth) / box.z + k.cx;
        const float top = k.fy * (box.y - box.halfHeight) / box.z + k.cy;
        const float bottom = k.fy * (box.y + box.halfHeight) / box.z + k.cy;
        f.columns.resize(rw);
        f.rows.resize(rh);
        for (std::uint32_t u = u0; u < u1; ++u) f.columns[u - u0] = coverage(static_cast<float>(u), left, right);
        for (std::uint32_t v = v0; v < v1; ++v) f.rows[v - v0] = coverage(static_cast<float>(v), top, bottom);
        f.colour = {box.bgr[0] + shift, box.bgr[1] + shift, box.bgr[2] + shift};
        footprints.push_back(std::move(f));
    }
    for (std::uint32_t r = 0; r < rh; ++r) {
        if (poster) {
            const float* grey = posterGrey.data() + static_cast<std::size_t>(v0 + r) * width + u0;
            for (std::uint32_t c = 0; c < rw; ++c)
                for (int ch = 0; ch < 3; ++ch) pixels[c * 3 + ch] = grey[c] + shift;
        } else {
            for (std::uint32_t c = 0; c < rw; ++c)
                for (int ch = 0; ch < 3; ++ch) pixels[c * 3 + ch] = base[ch] + columns[c][ch] + rows[r][ch];
        }
        // Boxes are not sorted by z here: the later one in the list covers the earlier.
        for (const auto& f : footprints) {
            const float rowCover = f.rows[r];
            if (rowCover <= 0.0f) continue;
            for (std::uint32_t c = 0; c < rw; ++c) {
                // Row and column coverage multiply, so a pixel right on a corner gets 0.5 * 0.5 =
                // 0.25. Over a background of 120, a colour of 220 then gives 145.
                const float a = rowCover * f.columns[c];
                if (a <= 0.0f) continue;
                for (int ch = 0; ch < 3; ++ch) pixels[c * 3 + ch] += a * (f.colour[ch] - pixels[c * 3 + ch]);
            }
        }
        std::uint8_t* out = image.data() + static_cast<std::size_t>(r) * rw * 3;
        for (std::size_t i = 0; i < pixels.size(); ++i) out[i] = clampByte(pixels[i]);
    }
    return image;
}

// The plane texture does not depend on time, so a scene with neither boxes nor poster is still.
bool Scene::still() const {
    for (const auto& box : boxes)
        if (box.moves()) return false;
    return !poster || (poster->velocityX == 0.0 && poster->velocityY == 0.0);
}

// The box order is kept, as it decides what covers what. The poster stays in even when it moves.
Scene Scene::stillPart() const {
    Scene part = *this;
    part.boxes.clear();
    for (const auto& box : boxes)
        if (!box.moves()) part.boxes.push_back(box);
    return part;
}

// Gives one block per visible moving box; blocks may overlap, and a moving poster is not covered
// by them. Outside the blocks, the scene and its still part render alike at the same time.
std::vector<PixelRect> Scene::movingBlocks(const Intrinsics& k, std::uint32_t width, std::uint32_t height,
                                           double timeS) const {
    // A box's coverage ramps from half a ramp outside its edges; a pixel more on each side
    // absorbs rounding, and even corners keep 4:2:0 chroma pairs whole.
    const float margin = kEdgeRamp / 2.0f + 1.0f;
    // Gives the half-open range [from, to). Edges at 180 and 300 arrive as 177 and 303 and become
    // 176 to 304.
    auto span = [](float lo, float hi, std::uint32_t size, std::uint32_t& from, std::uint32_t& to) {
        const float first = std::floor(lo), last = std::ceil(hi) + 1.0f;
        // The limits are applied while the value is still a float, since converting a negative or
        // too large float to an unsigned integer is undefined.
        from = first <= 0.0f ? 0u : static_cast<std::uint32_t>(std::min(first, static_cast<float>(size)));
        to = last <= 0.0f ? 0u : static_cast<std::uint32_t>(std::min(last, static_cast<float>(size)));
        from &= ~1u;
        // Rounding up to even may step past an odd image size, hence the last limit: 641 goes to
        // 642 and back to 641.
        to = std::min(size, (to + 1u) & ~1u);
    };
    std::vector<PixelRect> blocks;
    for (const auto& box : boxes) {
        if (!box.moves() || box.z <= 0.0f) continue;
        const float x = box.xAt(timeS);
        std::uint32_t u0, u1, v0, v1;
        span(k.fx * (x - box.halfWidth) / box.z + k.cx - margin, k.fx * (x + box.halfWidth) / box.z + k.cx + margin,
             width, u0, u1);
        span(k.fy * (box.y - box.halfHeight) / box.z + k.cy - margin,
             k.fy * (box.y + box.halfHeight) / box.z + k.cy + margin, height, v0, v1);
        if (u1 > u0 && v1 > v0) blocks.push_back({u0, v0, u1 - u0, v1 - v0});
    }
    return blocks;
}

// Writes a full Y plane, then U and V interleaved at half resolution, with odd sizes rounded up: 5
// x 3 pixels take 15 + 12 bytes. Y runs from 16 for black to 235 for white.
std::vector<std::uint8_t> bgrToNv12(const std::vector<std::uint8_t>& bgr, std::uint32_t width, std::uint32_t height) {
    const std::size_t area = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> out(area + 2 * ((width + 1) / 2) * ((height + 1) / 2));
    for (std::size_t i = 0; i < area; ++i) {
        const float b = bgr[i * 3], g = bgr[i * 3 + 1], r = bgr[i * 3 + 2];
        out[i] = clampByte(16.0f + 0.256788f * r + 0.504129f * g + 0.097906f * b);
    }
    std::uint8_t* uv = out.data() + area;
    for (std::uint32_t y = 0; y < height; y += 2) {
        for (std::uint32_t x = 0; x < width; x += 2) {
            float b = 0, g = 0, r = 0;
            int n = 0;
            for (std::uint32_t dy = 0; dy < 2 && y + dy < height; ++dy)
                for (std::uint32_t dx = 0; dx < 2 && x + dx < width; ++dx) {
                    const std::size_t i = (static_cast<std::size_t>(y + dy) * width + x + dx) * 3;
                    b += bgr[i];
                    g += bgr[i + 1];
                    r += bgr[i + 2];
                    ++n;
                }
            // At an odd right or bottom edge only one or two pixels are averaged, so the divisor
            // is the count and not 4.
            b /= n;
            g /= n;
            r /= n;
            *uv++ = clampByte(128.0f - 0.148223f * r - 0.290993f * g + 0.439216f * b);
            *uv++ = clampByte(128.0f + 0.439216f * r - 0.367788f * g - 0.071427f * b);
        }
    }
    return out;
}

// Unlike the Y plane of bgrToNv12(), this grey uses the full range: white stays 255.
std::vector<std::uint8_t> bgrToGray(const std::vector<std::uint8_t>& bgr, std::uint32_t width, std::uint32_t height) {
    const std::size_t area = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> out(area);
    for (std::size_t i = 0; i < area; ++i)
        out[i] = clampByte(0.114f * bgr[i * 3] + 0.587f * bgr[i * 3 + 1] + 0.299f * bgr[i * 3 + 2]);
    return out;
}

// Each channel fills its own plane of `area` bytes. With `rgb` set, blue (c = 0) goes to the third
// plane, so in a two-pixel image the second pixel's blue lands at 2 * 2 + 1 = 5.
std::vector<std::uint8_t> bgrToPlanar(const std::vector<std::uint8_t>& bgr, std::uint32_t width, std::uint32_t height,
                                      bool rgb) {
    const std::size_t area = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> out(area * 3);
    for (std::size_t i = 0; i < area; ++i)
        for (int c = 0; c < 3; ++c) out[(rgb ? 2 - c : c) * area + i] = bgr[i * 3 + c];
    return out;
}

// Bytes after the last whole pixel are not copied and stay 0.
std::vector<std::uint8_t> bgrToRgb(const std::vector<std::uint8_t>& bgr) {
    std::vector<std::uint8_t> out(bgr.size());
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
        out[i] = bgr[i + 2];
        out[i + 1] = bgr[i + 1];
        out[i + 2] = bgr[i];
    }
    return out;
}

}  // namespace tavk::emulator
