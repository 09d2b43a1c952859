#pragma once
// The emulated cameras' world: a textured plane facing the camera and coloured boxes moving in
// front of it, all at known 3-D positions (metres, camera frame: x right, y down, z forward).
// Rendering is a pure function of the scene, the pinhole intrinsics, the image size and the
// scene time, so a test renders the frame it expects from the same description.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tavk/emulator/TagScene.hpp"

namespace tavk::emulator {

/// Pinhole intrinsics of one image (pixels).
struct Intrinsics {
    float fx = 1.0f;
    float fy = 1.0f;
    float cx = 0.0f;
    float cy = 0.0f;
};

/// A box face parallel to the image plane, swinging sideways: x(t) = x + swing * sin(2 pi t / period).
struct SceneBox {
    float x = 0.0f;
    float y = 0.0f;
    float z = 1.0f;
    float halfWidth = 0.1f;
    float halfHeight = 0.1f;
    std::array<std::uint8_t, 3> bgr{0, 0, 255};
    float swing = 0.0f;
    float periodS = 4.0f;

    float xAt(double timeS) const;
    bool moves() const { return swing != 0.0f && periodS > 0.0f; }
};

/// A block of an image's pixels.
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Scene {
    /// Distance of the textured background plane.
    float planeDepth = 3.0f;
    /// Wavelength of the background's colour waves on the plane (metres).
    float textureWavelength = 0.6f;
    std::vector<SceneBox> boxes;
    /// When set, the marker poster takes the textured plane's place.
    std::optional<TagPoster> poster;

    /// Two boxes at different depths in front of the plane.
    static Scene standard();
    /// The standard marker poster and no boxes.
    static Scene tags();

    /// Interleaved BGR, `width` x `height`, at scene time `timeS`. `brightness` (-10..10) shifts
    /// every channel by 8 levels per step, as the camera control's brightness does.
    std::vector<std::uint8_t> renderBgr(const Intrinsics& intrinsics, std::uint32_t width, std::uint32_t height,
                                        double timeS, int brightness = 0) const;
    /// Only the block `rect` of that image, row by row: the same values as the whole image has there.
    std::vector<std::uint8_t> renderBgr(const Intrinsics& intrinsics, std::uint32_t width, std::uint32_t height,
                                        double timeS, int brightness, const PixelRect& rect) const;

    /// True when every frame shows the same image: no box swings and the poster does not slide.
    bool still() const;
    /// The scene without its swinging boxes: what stays put between frames.
    Scene stillPart() const;
    /// Blocks (even-aligned, within the image) holding every pixel a swinging box touches at
    /// `timeS`; outside them the image equals the still part's.
    std::vector<PixelRect> movingBlocks(const Intrinsics& intrinsics, std::uint32_t width, std::uint32_t height,
                                        double timeS) const;
};

// ---- Pixel layouts of the emulated cameras' outputs, from interleaved BGR ----

/// Y plane then interleaved UV at half resolution, BT.601 limited range (as video sensors give).
std::vector<std::uint8_t> bgrToNv12(const std::vector<std::uint8_t>& bgr, std::uint32_t width, std::uint32_t height);
/// Luma only, full range (0.299 R + 0.587 G + 0.114 B).
std::vector<std::uint8_t> bgrToGray(const std::vector<std::uint8_t>& bgr, std::uint32_t width, std::uint32_t height);
/// Three planes B, G, R (or R, G, B when `rgb`).
std::vector<std::uint8_t> bgrToPlanar(const std::vector<std::uint8_t>& bgr, std::uint32_t width, std::uint32_t height,
                                      bool rgb = false);
/// Interleaved R, G, B.
std::vector<std::uint8_t> bgrToRgb(const std::vector<std::uint8_t>& bgr);

}  // namespace tavk::emulator
