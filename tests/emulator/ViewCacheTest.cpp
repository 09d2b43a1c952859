// The emulated camera's frames served from its rendered view against the same frames rendered
// whole: every byte, number, time, exposure setting and transformation equal, while boxes swing
// through the image and out of it, across padding, odd sizes, mono sensors and brightness changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/camera/CameraSensor.hpp"

namespace {

using namespace tavk;
using namespace tavk::emulator;

struct CacheCase {
    const char* name;
    Scene scene;
    ImgFrame::Type type;
    ImgResizeMode mode;
    std::uint32_t width, height;
    bool color = true;
};

// Standard boxes, and a box that stays put in front of the red one's path: the still part
// holds it, and the red box's blocks must draw it back over the red box.
Scene withStillBox() {
    Scene scene = Scene::standard();
    SceneBox post;
    post.x = -0.25f;
    post.y = 0.05f;
    post.z = 1.0f;
    post.halfWidth = 0.05f;
    post.halfHeight = 0.3f;
    post.bgr = {200, 120, 20};
    scene.boxes.push_back(post);
    return scene;
}

Scene stillScene() {
    Scene scene = Scene::standard();
    for (auto& box : scene.boxes) box.swing = 0.0f;
    return scene;
}

TEST(ViewCache, FramesEqualTheWholeRenderByteForByte) {
    using T = ImgFrame::Type;
    using M = ImgResizeMode;
    const std::vector<CacheCase> cases = {
        {"NV12 crop", Scene::standard(), T::NV12, M::CROP, 640, 360},
        {"NV12 odd stretch", withStillBox(), T::NV12, M::STRETCH, 333, 201},
        {"BGR letterbox", withStillBox(), T::BGR888i, M::LETTERBOX, 320, 320},
        {"RGB interleaved", Scene::standard(), T::RGB888i, M::CROP, 301, 240},
        {"BGR planar", Scene::standard(), T::BGR888p, M::STRETCH, 256, 160},
        {"RGB planar letterbox", Scene::standard(), T::RGB888p, M::LETTERBOX, 200, 250},
        {"mono GRAY8", withStillBox(), T::GRAY8, M::CROP, 640, 400, false},
        {"mono RAW8 odd", Scene::standard(), T::RAW8, M::STRETCH, 211, 117, false},
        {"still NV12", stillScene(), T::NV12, M::CROP, 320, 200},
        {"sliding poster", Scene::tags(), T::NV12, M::CROP, 320, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSensor sensor;
        sensor.width = 4056;
        sensor.height = 3040;
        sensor.color = c.color;
        // A narrow field: the red box swings out of the image's left edge.
        sensor.intrinsics = {4056 * 1.2f, 4056 * 1.2f, 2028.0f, 1520.0f};
        CameraOutput output;
        output.width = c.width;
        output.height = c.height;
        output.type = c.type;
        output.resizeMode = c.mode;
        output.fps = 30.0f;
        CameraState state;
        ViewCache cache;
        const auto start = std::chrono::steady_clock::now();
        // Brightness changes between frames: the view is rendered again, and again on the way back.
        const std::vector<std::pair<std::int64_t, int>> frames = {{0, 0},  {1, 0},  {2, 0},  {17, 0}, {30, 3},
                                                                  {31, 3}, {61, 0}, {75, 0}, {97, 0}, {121, 0}};
        std::vector<std::uint8_t> first;
        bool changed = false;
        for (const auto& [sequence, brightness] : frames) {
            SCOPED_TRACE("frame " + std::to_string(sequence));
            output.sequence = sequence;
            state.brightness = brightness;
            // Exposure settings change on every frame, the view stays: each frame reports its own.
            state.exposureTimeUs = 1000 + static_cast<std::int32_t>(sequence);
            state.sensitivityIso = 100 + static_cast<std::int32_t>(sequence);
            const auto at = start + std::chrono::milliseconds(33 * sequence);
            const auto whole = renderFrame(c.scene, sensor, output, state, at);
            const auto served = cache.frame(c.scene, sensor, output, state, at);
            ASSERT_EQ(served->getData().size(), whole->getData().size());
            const auto a = served->getData(), b = whole->getData();
            std::size_t differing = 0;
            for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
            EXPECT_EQ(differing, 0u);
            EXPECT_EQ(served->getSequenceNum(), sequence);
            EXPECT_EQ(served->getTimestampDevice(), whole->getTimestampDevice());
            EXPECT_EQ(served->getTimestamp(), whole->getTimestamp());
            EXPECT_EQ(served->getExposureTime(), whole->getExposureTime());
            EXPECT_EQ(served->getSensitivity(), whole->getSensitivity());
            EXPECT_EQ(served->getType(), c.type);
            EXPECT_EQ(served->getStride(), whole->getStride());
            EXPECT_EQ(served->fb.p2Offset, whole->fb.p2Offset);
            EXPECT_EQ(served->transformation.getIntrinsicMatrix(), whole->transformation.getIntrinsicMatrix());
            EXPECT_EQ(served->transformation.getSourceSize(), whole->transformation.getSourceSize());
            if (first.empty()) first.assign(b.begin(), b.end());
            else changed = changed || !std::equal(first.begin(), first.end(), b.begin());
        }
        // The cases cover moving and still views.
        EXPECT_TRUE(changed) << "brightness changes every scene";
    }
}

}  // namespace
