#pragma once
// A poster of AprilTag markers for the emulated cameras: a light plane facing the camera at a
// known depth, covering the whole view, with square markers drawn from OpenCV's aruco AprilTag
// dictionaries, sliding back and forth at a known velocity. Tests take the true corners and
// the true image shift between two scene times from the same description.

#include <array>
#include <cstdint>
#include <vector>

namespace tavk::emulator {

struct Intrinsics;

/// One marker: its id in the poster's family and its black border's outer square on the poster
/// (metres; x right, y down, poster origin on the optical axis).
struct PosterTag {
    int id = 0;
    double left = 0.0;
    double top = 0.0;
    double side = 0.1;
};

/// Pixel coordinates (pixel centres at whole numbers).
using PixelPoint = std::array<double, 2>;

struct TagPoster {
    /// As AprilTagConfig::Family: 0 36h11, 1 36h10, 2 25h9, 3 16h5 (the families aruco draws).
    int family = 0;
    double depth = 1.0;
    std::vector<PosterTag> tags;
    /// Poster velocity (metres per second) during the first half of each period; it comes back
    /// during the second half, so the offset is a triangle wave starting at 0.
    double velocityX = 0.0;
    double velocityY = 0.0;
    double periodS = 4.0;
    std::uint8_t paper = 230;
    std::uint8_t ink = 20;

    /// Six markers (ids 1, 5, 9, 13, 17, 21) at 1 m, moving 0.1 m/s right and 0.05 m/s down.
    static TagPoster standard();

    /// The poster's offset from its start (metres) at scene time `timeS`.
    std::array<double, 2> offsetAt(double timeS) const;
    /// Where the poster moved in the image between two scene times (pixels).
    PixelPoint pixelShift(const Intrinsics& k, double fromS, double toS) const;
    /// A marker's corners at `timeS` in the family's own orientation: top left, top right,
    /// bottom right, bottom left.
    std::array<PixelPoint, 4> cornersOf(const PosterTag& tag, const Intrinsics& k, double timeS) const;
    /// Grey levels of the poster (row-major, `width` x `height`), each pixel the area average
    /// of what it sees. Throws std::invalid_argument for a family aruco does not have.
    std::vector<float> render(const Intrinsics& k, std::uint32_t width, std::uint32_t height, double timeS) const;
};

}  // namespace tavk::emulator
