/*
 * Simulates boxes moving across an image and produces, per frame, the true boxes and the noisy
 * detections a detector might report. Bodies are set up first and then advanced frame by frame;
 * the truth is recorded before misses, occlusions and jitter are applied. All randomness comes
 * from one generator seeded by the settings, so the order of the draws is part of the result, and
 * an added or moved draw changes everything after it.
 */
#include "tracker/SyntheticScene.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace tavk::test {

namespace {

// Focal length of the pinhole model that turns image offsets into 3D: 80 pixels from the centre at
// depth 2000 give 80 * 2000 / 800 = 200.
constexpr float kFocalPixels = 800.0f;

// cx and cy are the centre of the box, not its corner. The velocities and the depth rate are per
// second, since they are multiplied by the frame interval.
struct Body {
    float cx, cy, vx, vy, w, h, depth, depthRate;
    std::uint32_t label;
};

// The range excludes its end: a first frame of 40 with length 5 hides frames 40 to 44.
bool hidden(const SceneSettings& s, int object, int frame) {
    return std::any_of(s.occlusions.begin(), s.occlusions.end(), [&](const Occlusion& o) {
        return o.object == object && frame >= o.firstFrame && frame < o.firstFrame + o.length;
    });
}

// True for the first hidden frame alone. That is enough, because the velocity zeroed there is
// never restored and the object stays put after it reappears.
bool stopsAt(const SceneSettings& s, int object, int frame) {
    return std::any_of(s.occlusions.begin(), s.occlusions.end(), [&](const Occlusion& o) {
        return o.object == object && o.stopsWhileHidden && frame == o.firstFrame;
    });
}

}  // namespace

std::vector<SceneFrame> generateScene(const SceneSettings& s) {
    std::mt19937 rng(s.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * unit(rng); };

    std::vector<Body> bodies;
    for (int i = 0; i < s.objects; ++i) {
        Body b{};
        b.w = uniform(40.0f, 110.0f);
        b.h = b.w * uniform(1.0f, 2.2f);
        const float speed = uniform(s.minSpeed, s.maxSpeed);
        // Integer division gives both members of a pair the same row. With six objects the rows
        // lie at 0.2, 0.4 and 0.6 of the height; the lower bound of 1 avoids dividing by zero for
        // a single object.
        const float row = s.height * (0.2f + 0.6f * static_cast<float>(i / 2) / std::max(1, s.objects / 2));
        if (s.crossing) {
            // Pairs start at opposite sides of the same row and pass through each other.
            const bool left = i % 2 == 0;
            b.cx = left ? s.width * 0.15f : s.width * 0.85f;
            b.cy = row + uniform(-20.0f, 20.0f);
            b.vx = left ? speed : -speed;
            b.vy = uniform(-15.0f, 15.0f);
        } else {
            b.cx = uniform(0.15f, 0.85f) * s.width;
            b.cy = row;
            const float angle = uniform(0.0f, 6.2831853f);
            b.vx = speed * std::cos(angle);
            // The vertical part is damped to 0.3, so motion is mainly sideways and the effective
            // speed can fall below minSpeed.
            b.vy = speed * std::sin(angle) * 0.3f;
        }
        b.depth = uniform(1500.0f, 6000.0f);
        b.depthRate = uniform(-300.0f, 300.0f);
        b.label = static_cast<std::uint32_t>(i % 2 + 1);
        bodies.push_back(b);
    }

    std::vector<SceneFrame> frames;
    double time = 0.0;
    for (int f = 0; f < s.frames; ++f) {
        // Nothing moves in the first frame. Later intervals vary between 25 and 45 ms, so a
        // tracker cannot rely on a fixed frame rate.
        const float dt = f == 0 ? 0.0f : uniform(0.025f, 0.045f);
        time += dt;
        SceneFrame frame;
        frame.time = time;
        for (int i = 0; i < s.objects; ++i) {
            Body& b = bodies[static_cast<std::size_t>(i)];
            // Checked before the move, so the object does not travel any further in the frame in
            // which it stops.
            if (stopsAt(s, i, f)) {
                b.vx = 0.0f;
                b.vy = 0.0f;
            }
            b.cx += b.vx * dt;
            b.cy += b.vy * dt;
            b.depth = std::clamp(b.depth + b.depthRate * dt, 1000.0f, 8000.0f);
            // Bounce off the image borders.
            if (b.cx - b.w / 2 < 0 || b.cx + b.w / 2 > s.width) b.vx = -b.vx;
            if (b.cy - b.h / 2 < 0 || b.cy + b.h / 2 > s.height) b.vy = -b.vy;
            const Rect truth(b.cx - b.w / 2, b.cy - b.h / 2, b.w, b.h);
            // Recorded before the skip below, so hidden and missed objects still count as present
            // in the truth.
            frame.truth.push_back({i, truth});
            if (hidden(s, i, f) || unit(rng) < s.missRate) continue;
            SceneDetection d;
            // The corners are shifted independently, so the size of the box is noisy too: a jitter
            // of 1 can change the width by up to 2 pixels.
            const float x1 = truth.x + uniform(-s.jitter, s.jitter);
            const float y1 = truth.y + uniform(-s.jitter, s.jitter);
            const float x2 = truth.x + truth.width + uniform(-s.jitter, s.jitter);
            const float y2 = truth.y + truth.height + uniform(-s.jitter, s.jitter);
            d.box = Rect(x1, y1, x2 - x1, y2 - y1);
            d.label = b.label;
            d.confidence = uniform(0.5f, 0.99f);
            // At depth 2000 this gives 25: x and y vary by up to 25 and the depth by up to 50.
            const float noise = 5.0f + 0.01f * b.depth;  // grows with depth
            d.point = Point3f((b.cx - s.width / 2) * b.depth / kFocalPixels + uniform(-noise, noise),
                              (b.cy - s.height / 2) * b.depth / kFocalPixels + uniform(-noise, noise),
                              b.depth + uniform(-2 * noise, 2 * noise));
            d.truthId = i;
            frame.detections.push_back(d);
        }
        // False positives: small random boxes anywhere.
        std::poisson_distribution<int> falsePositives(s.falsePositivesPerFrame);
        for (int k = falsePositives(rng); k > 0; --k) {
            SceneDetection d;
            const float w = uniform(20.0f, 80.0f);
            const float h = uniform(20.0f, 80.0f);
            // Subtracting the size from the upper bound keeps the whole box inside the image.
            d.box = Rect(uniform(0.0f, s.width - w), uniform(0.0f, s.height - h), w, h);
            d.label = static_cast<std::uint32_t>(1 + k % 2);
            d.confidence = uniform(0.3f, 0.7f);
            d.point = Point3f(0, 0, uniform(1000.0f, 8000.0f));
            frame.detections.push_back(d);
        }
        // The detector's output order does not follow the objects.
        std::shuffle(frame.detections.begin(), frame.detections.end(), rng);
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace tavk::test
