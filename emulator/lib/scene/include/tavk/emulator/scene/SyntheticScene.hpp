#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace tavk::emulator::scene {

/// A camera: intrinsics, lens model and world-to-camera pose (X_cam = R(rvec) X + tvec).
struct Camera {
    cv::Matx33d cameraMatrix = cv::Matx33d::eye();
    /// Fisheye: k1..k4 of OpenCV's fisheye model. Perspective: up to 14 coefficients in
    /// OpenCV's order (k1, k2, p1, p2, k3, k4, k5, k6, s1..s4, tauX, tauY).
    bool fisheye = false;
    std::vector<double> distortion;
    cv::Vec3d rvec;
    cv::Vec3d tvec;
    cv::Size size{1280, 800};

    cv::Vec3d centre() const;
};

/// A textured parallelogram: origin + s * uAxis + t * vAxis for s, t in [0, 1]. Texture pixel
/// (column, row) sits at s = (column + 0.5) / width, t = (row + 0.5) / height.
struct TexturedPlane {
    cv::Vec3d origin;
    cv::Vec3d uAxis;
    cv::Vec3d vAxis;
    cv::Mat texture;  // CV_8UC1 or CV_8UC3
};

/// A ChArUco board placed in the scene, with its corners' world positions by corner id.
struct PlacedBoard {
    int squaresX = 0;
    int squaresY = 0;
    double squareLength = 0.0;
    double markerLength = 0.0;
    int dictionary = 0;
    std::map<int, cv::Vec3d> cornersById;
};

/// Planes, boxes and marker boards cast per pixel through a camera's model, with the true
/// 3D point and the true projection of every visible surface point.
class SyntheticScene {
public:
    /// Seeded, smooth multi-scale noise with structure at several scales (SIFT finds it).
    static cv::Mat noiseTexture(cv::Size size, uint32_t seed);

    void addPlane(TexturedPlane plane);
    /// An axis-aligned box with its faces textured from `seed` at `texelsPerMetre`.
    void addBox(const cv::Vec3d& centre, const cv::Vec3d& extent, uint32_t seed, double texelsPerMetre);
    /// A ChArUco board drawn with OpenCV, its top-left at `origin`, x along `right`, y along
    /// `down` (unit vectors), lengths in metres. Returns the placed board with its corners.
    PlacedBoard addCharucoBoard(int squaresX, int squaresY, double squareLength, double markerLength, int dictionary,
                                const cv::Vec3d& origin, const cv::Vec3d& right, const cv::Vec3d& down,
                                int pixelsPerSquare = 120);

    /// The grey (or colour, when any texture is) image as `camera` sees the scene; pixels
    /// that see nothing are mid grey. `samplesPerAxis` > 1 averages sub-pixel rays.
    cv::Mat render(const Camera& camera, int samplesPerAxis = 1, bool colour = false) const;

    /// Per pixel centre: the index of the first surface hit (CV_32S, -1 for none) and, when
    /// `points` is given, the world point hit (CV_64FC3, NaN for none).
    cv::Mat surfaceMap(const Camera& camera, cv::Mat* points = nullptr) const;

    /// The first surface point the pixel's ray hits, if any.
    std::optional<cv::Vec3d> castPixel(const Camera& camera, const cv::Point2d& pixel) const;
    /// Where a world point appears in the camera's image (through the full lens model).
    cv::Point2d project(const Camera& camera, const cv::Vec3d& world) const;
    /// Whether the point is in front of the camera, inside its image and not hidden.
    bool visible(const Camera& camera, const cv::Vec3d& world, double tolerance = 1e-3) const;

    const std::vector<TexturedPlane>& planes() const { return surfaces; }

private:
    /// The plane's normal and the dual axes that give (s, t) of a point by dot products.
    struct PlaneFrame {
        cv::Vec3d normal;
        cv::Vec3d uDual;
        cv::Vec3d vDual;
    };
    static PlaneFrame frameOf(const TexturedPlane& plane);

    std::optional<std::pair<double, cv::Vec3b>> firstHit(const cv::Vec3d& from, const cv::Vec3d& direction,
                                                         bool colour, int* surface = nullptr) const;
    std::vector<TexturedPlane> surfaces;
    std::vector<PlaneFrame> frames;
};

/// The normalized viewing rays (x, y) of the given pixels, through the camera's lens model.
std::vector<cv::Point2d> pixelRays(const Camera& camera, const std::vector<cv::Point2d>& pixels);

}  // namespace tavk::emulator::scene
