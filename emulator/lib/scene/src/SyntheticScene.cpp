/*
 * Renders and measures a scene of textured parallelograms by casting rays through a camera's lens
 * model. Pixels become normalized rays, the pose turns these into world directions, and firstHit
 * finds the nearest plane and its texture value. Boxes and boards are broken down into planes, so
 * every shape takes the same path through addPlane, which keeps the plane and frame vectors index
 * for index. Whole-image queries share a locked cache of ray grids; single-pixel and single-point
 * queries work without it. Planes must be in place before the queries that should see them.
 */
#include "tavk/emulator/scene/SyntheticScene.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace tavk::emulator::scene {

namespace {

// Takes world directions to camera directions; callers transpose it for the way back, which for a
// rotation is the inverse.
cv::Matx33d rotationOf(const cv::Vec3d& rvec) {
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    return rotation;
}

// Bilinear texture lookup at continuous pixel coordinates (pixel centres at integers).
cv::Vec3b sampleTexture(const cv::Mat& texture, double x, double y) {
    // Hits within half a texel of the border arrive slightly outside the texture (-0.5 up to cols
    // - 0.5), so the border texel is repeated there.
    x = std::clamp(x, 0.0, texture.cols - 1.0);
    y = std::clamp(y, 0.0, texture.rows - 1.0);
    // Stopping at cols - 2 leaves room for the right neighbour: x = cols - 1 gives fx = 1, all
    // weight on the last column. A texture one texel wide falls back to column 0 for both.
    const int x0 = std::min(static_cast<int>(x), texture.cols - 2 < 0 ? 0 : texture.cols - 2);
    const int y0 = std::min(static_cast<int>(y), texture.rows - 2 < 0 ? 0 : texture.rows - 2);
    const int x1 = std::min(x0 + 1, texture.cols - 1);
    const int y1 = std::min(y0 + 1, texture.rows - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    cv::Vec3b out;
    for(int c = 0; c < 3; ++c) {
        const auto at = [&](int row, int column) -> double {
            // A grey texture answers the same for all three channels, so grey rendering can read
            // channel 0.
            if(texture.channels() == 1) return texture.at<uchar>(row, column);
            return texture.at<cv::Vec3b>(row, column)[c];
        };
        const double top = at(y0, x0) * (1 - fx) + at(y0, x1) * fx;
        const double bottom = at(y1, x0) * (1 - fx) + at(y1, x1) * fx;
        out[c] = cv::saturate_cast<uchar>(top * (1 - fy) + bottom * fy);
    }
    return out;
}

}  // namespace

SyntheticScene::PlaneFrame SyntheticScene::frameOf(const TexturedPlane& plane) {
    PlaneFrame frame;
    // Not a unit vector: its length is the parallelogram's area. firstHit divides one dot product
    // with it by another, so the length cancels out of the distance.
    frame.normal = plane.uAxis.cross(plane.vAxis);
    const cv::Vec3d vn = plane.vAxis.cross(frame.normal);
    const cv::Vec3d nu = frame.normal.cross(plane.uAxis);
    // vn is perpendicular to vAxis, so moving along v leaves s unchanged, even on a skewed plane.
    // With u = (2, 0, 0) and v = (0, 1, 0), uDual is (0.5, 0, 0), and an offset of 1 along x gives
    // s = 0.5. The axes must span an area, or this divides by zero.
    frame.uDual = vn / plane.uAxis.dot(vn);
    frame.vDual = nu / plane.vAxis.dot(nu);
    return frame;
}

cv::Vec3d Camera::centre() const {
    const cv::Matx33d rotation = rotationOf(rvec);
    // The centre is the world point that maps to the camera's zero: R c + t = 0 gives c = -R^T t.
    return -(rotation.t() * tvec);
}

namespace {
std::vector<cv::Point2d> pixelRaysOnce(const Camera& camera, const std::vector<cv::Point2d>& pixels) {
    std::vector<cv::Point2d> rays;
    if(pixels.empty()) return rays;
    const cv::Mat k(camera.cameraMatrix);
    if(camera.fisheye) {
        std::vector<double> d = camera.distortion;
        // The fisheye model takes exactly four coefficients; missing ones count as zero and extra
        // ones are dropped.
        d.resize(4, 0.0);
        // With no new camera matrix given, the results stay normalized coordinates at depth 1
        // instead of pixels.
        cv::fisheye::undistortPoints(pixels, rays, k, d, cv::noArray(), cv::noArray(),
                                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
    } else {
        std::vector<double> d = camera.distortion;
        d.resize(14, 0.0);
        cv::undistortPoints(pixels, rays, k, d, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 40, 1e-10));
    }
    return rays;
}
}  // namespace

std::vector<cv::Point2d> pixelRays(const Camera& camera, const std::vector<cv::Point2d>& pixels) {
    constexpr std::size_t chunk = 16384;
    if(pixels.size() <= chunk) return pixelRaysOnce(camera, pixels);
    // The undistortion runs on one thread; share the pixels out in chunks, on threads of this
    // call's own (a process may have limited OpenCV's threads to one).
    std::vector<cv::Point2d> rays(pixels.size());
    // Rounds up so that the remainder gets a chunk: 40000 pixels make three, of 16384, 16384 and
    // 7232.
    const std::size_t chunks = (pixels.size() + chunk - 1) / chunk;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment hands each chunk to one thread. Chunks write separate ranges of
        // rays, which already has its full size, so no lock is needed.
        for(std::size_t c = next++; c < chunks; c = next++) {
            const std::size_t begin = c * chunk;
            const std::size_t end = std::min(pixels.size(), begin + chunk);
            const std::vector<cv::Point2d> part(pixels.begin() + static_cast<std::ptrdiff_t>(begin),
                                                pixels.begin() + static_cast<std::ptrdiff_t>(end));
            const std::vector<cv::Point2d> done = pixelRaysOnce(camera, part);
            std::copy(done.begin(), done.end(), rays.begin() + static_cast<std::ptrdiff_t>(begin));
        }
    };
    // The calling thread works too, hence the minus one: 8 hardware threads and 3 chunks start 2
    // helpers. hardware_concurrency may report 0, which the max turns into 1.
    const std::size_t helpers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), chunks) - 1;
    std::vector<std::thread> threads;
    for(std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
    // The workers use this call's locals by reference, so all must finish before it returns.
    for(auto& thread : threads) thread.join();
    return rays;
}

namespace {

// The rays of a camera's pixel grid depend on its lens and size, not on where it stands: the
// views an emulated camera renders differ by pose alone, so they share one undistortion, the
// bulk of a render. The most recent grids are kept up to a bound on their memory.
using RayGrid = std::shared_ptr<const std::vector<cv::Point2d>>;
using RayGridKey = std::tuple<std::vector<double>, std::vector<double>, bool, int, int, int>;

RayGrid pixelGridRays(const Camera& camera, int samplesPerAxis) {
    constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
    static std::mutex mutex;
    static std::list<std::pair<RayGridKey, RayGrid>> recent;
    // The pose is left out on purpose, so anything else that comes to affect the rays must be
    // added here. Coefficients are compared as given: a list padded with zeros is a different key
    // from the short one.
    RayGridKey key{std::vector<double>(camera.cameraMatrix.val, camera.cameraMatrix.val + 9), camera.distortion,
                   camera.fisheye, camera.size.width, camera.size.height, samplesPerAxis};
    {
        // Held for the lookup but not for the undistortion below, so other threads can use the
        // cache meanwhile. Two threads missing the same key each compute an equal grid.
        std::lock_guard<std::mutex> lock(mutex);
        for(auto it = recent.begin(); it != recent.end(); ++it) {
            if(it->first == key) {
                // Splicing moves the entry to the front without copying and leaves the iterator
                // valid for the return.
                recent.splice(recent.begin(), recent, it);
                return it->second;
            }
        }
    }
    std::vector<cv::Point2d> pixels;
    pixels.reserve(static_cast<std::size_t>(camera.size.area()) * samplesPerAxis * samplesPerAxis);
    for(int v = 0; v < camera.size.height; ++v) {
        for(int u = 0; u < camera.size.width; ++u) {
            for(int j = 0; j < samplesPerAxis; ++j) {
                for(int i = 0; i < samplesPerAxis; ++i) {
                    // Samples sit evenly inside the pixel: offsets -0.25 and +0.25 for two per
                    // axis, exactly 0 for one. The nesting order (row, column, then samples) is
                    // what render and surfaceMap rely on to index the rays.
                    pixels.emplace_back(u + (i + 0.5) / samplesPerAxis - 0.5, v + (j + 0.5) / samplesPerAxis - 0.5);
                }
            }
        }
    }
    auto rays = std::make_shared<const std::vector<cv::Point2d>>(pixelRays(camera, pixels));
    std::lock_guard<std::mutex> lock(mutex);
    recent.emplace_front(std::move(key), rays);
    std::size_t bytes = 0;
    for(auto it = recent.begin(); it != recent.end();) {
        bytes += it->second->size() * sizeof(cv::Point2d);
        // Counts from the newest entry and drops older ones once the total passes the bound; the
        // newest stays even if it is too big alone. A 1280 x 800 grid with 2 x 2 samples takes
        // about 65.5 MB, so four fit. A grid still in use survives through its shared pointer.
        it = bytes > kMaxBytes && it != recent.begin() ? recent.erase(it) : std::next(it);
    }
    return rays;
}

}  // namespace

cv::Mat SyntheticScene::noiseTexture(cv::Size size, uint32_t seed) {
    // Seed 0 is replaced by a fixed value, so it is repeatable too.
    cv::RNG rng(seed == 0 ? 0x9e3779b9u : seed);
    cv::Mat sum = cv::Mat::zeros(size, CV_32F);
    float weight = 1.0f;
    // Grid cells run from about 48 texels down to 3, with weights 1, 0.8, 0.64, 0.512 and 0.4096.
    // All draws come from one generator in sequence, so changing this list changes the textures of
    // every seed.
    for(const int scale : {48, 24, 12, 6, 3}) {
        const cv::Size coarse(std::max(2, size.width / scale), std::max(2, size.height / scale));
        cv::Mat noise(coarse, CV_32F);
        rng.fill(noise, cv::RNG::UNIFORM, 0.0f, 1.0f);
        cv::Mat up;
        cv::resize(noise, up, size, 0, 0, cv::INTER_CUBIC);
        sum += up * weight;
        weight *= 0.8f;
    }
    cv::Mat texture;
    // The weighted sum and the cubic overshoot leave the 0 to 1 range, so it is stretched to
    // 0..255 before the 8-bit conversion.
    cv::normalize(sum, sum, 0, 255, cv::NORM_MINMAX);
    sum.convertTo(texture, CV_8U);
    cv::equalizeHist(texture, texture);
    return texture;
}

void SyntheticScene::addPlane(TexturedPlane plane) {
    // The frame is computed before the plane is moved away.
    frames.push_back(frameOf(plane));
    surfaces.push_back(std::move(plane));
}

void SyntheticScene::addBox(const cv::Vec3d& centre, const cv::Vec3d& extent, uint32_t seed, double texelsPerMetre) {
    const cv::Vec3d half = extent * 0.5;
    const cv::Vec3d x(extent[0], 0, 0), y(0, extent[1], 0), z(0, 0, extent[2]);
    const cv::Vec3d corner = centre - half;
    const auto face = [&](const cv::Vec3d& origin, const cv::Vec3d& u, const cv::Vec3d& v, uint32_t index) {
        const cv::Size size(std::max(8, static_cast<int>(cv::norm(u) * texelsPerMetre)),
                            std::max(8, static_cast<int>(cv::norm(v) * texelsPerMetre)));
        // Each box seed owns a block of 16: seed 1 uses 16 to 21 and seed 2 uses 32 to 37, so
        // their faces differ.
        addPlane({origin, u, v, noiseTexture(size, seed * 16u + index)});
    };
    // The axes don't give every face an outward normal, which is harmless because firstHit accepts
    // hits from either side.
    face(corner, x, y, 0);      // front (facing -z)
    face(corner + z, x, y, 1);  // back
    face(corner, z, y, 2);      // left
    face(corner + x, z, y, 3);  // right
    face(corner, x, z, 4);      // top (-y)
    face(corner + y, x, z, 5);  // bottom
}

PlacedBoard SyntheticScene::addCharucoBoard(int squaresX, int squaresY, double squareLength, double markerLength,
                                            int dictionary, const cv::Vec3d& origin, const cv::Vec3d& right,
                                            const cv::Vec3d& down, int pixelsPerSquare) {
    // A half-square border surrounds the board: 5 x 7 squares at 120 pixels give a 720 x 960
    // drawing with a margin of 60.
    const int margin = pixelsPerSquare / 2;
    const cv::Size size(squaresX * pixelsPerSquare + 2 * margin, squaresY * pixelsPerSquare + 2 * margin);
    const auto board = cv::aruco::CharucoBoard::create(squaresX, squaresY, static_cast<float>(squareLength),
                                                       static_cast<float>(markerLength),
                                                       cv::aruco::getPredefinedDictionary(dictionary));
    cv::Mat image;
    board->draw(size, image, margin, 1);

    const double metresPerPixel = squareLength / pixelsPerSquare;
    TexturedPlane plane;
    // The given origin is the board's own corner, so the plane starts one margin further up and
    // left.
    plane.origin = origin - (right + down) * (margin * metresPerPixel);
    plane.uAxis = right * (size.width * metresPerPixel);
    plane.vAxis = down * (size.height * metresPerPixel);
    plane.texture = image;

    PlacedBoard placed{squaresX, squaresY, squareLength, markerLength, dictionary, {}};
    // Board (X, Y) is at texture edge coordinates (margin + X, margin + Y) in pixels of the
    // drawing: corner 0 next to the top-left square.
    for(std::size_t id = 0; id < board->chessboardCorners.size(); ++id) {
        const cv::Point3f& corner = board->chessboardCorners[id];
        // With 0.04 m squares in that drawing, a corner 0.04 m from the board's left edge lies at
        // column 60 + 120 = 180, so s = 180 / 720 = 0.25.
        const double column = margin + corner.x / metresPerPixel;
        const double row = margin + corner.y / metresPerPixel;
        placed.cornersById[static_cast<int>(id)] =
            plane.origin + plane.uAxis * (column / size.width) + plane.vAxis * (row / size.height);
    }
    // Moved last, because the corner loop reads the plane's origin and axes.
    addPlane(std::move(plane));
    return placed;
}

std::optional<std::pair<double, cv::Vec3b>> SyntheticScene::firstHit(const cv::Vec3d& from,
                                                                     const cv::Vec3d& direction, bool,
                                                                     int* surface) const {
    double best = std::numeric_limits<double>::infinity();
    const TexturedPlane* hitPlane = nullptr;
    double hitS = 0, hitT = 0;
    for(std::size_t index = 0; index < surfaces.size(); ++index) {
        const TexturedPlane& plane = surfaces[index];
        const PlaneFrame& frame = frames[index];
        const double facing = frame.normal.dot(direction);
        // The ray runs parallel to the plane, and the division below would blow up.
        if(std::abs(facing) < 1e-15) continue;
        // Measured in lengths of direction, not metres; callers choose direction so that this
        // number is useful to them.
        const double distance = frame.normal.dot(plane.origin - from) / facing;
        // Drops planes behind or at the start point; at equal distance the plane added first
        // stays.
        if(distance <= 1e-9 || distance >= best) continue;
        const cv::Vec3d offset = from + direction * distance - plane.origin;
        const double s = offset.dot(frame.uDual);
        const double t = offset.dot(frame.vDual);
        if(s < 0 || s > 1 || t < 0 || t > 1) continue;
        // Updated after the bounds test, so a nearer plane that the ray passes beside does not
        // hide a farther one.
        best = distance;
        hitPlane = &plane;
        // Left untouched on a miss, so callers preset the value that means none.
        if(surface) *surface = static_cast<int>(index);
        hitS = s;
        hitT = t;
    }
    if(!hitPlane) return std::nullopt;
    const cv::Mat& texture = hitPlane->texture;
    // Subtracting 0.5 goes from edge to centre coordinates: s = 0.25 on 100 columns gives 24.5,
    // midway between texels 24 and 25.
    return std::make_pair(best, sampleTexture(texture, hitS * texture.cols - 0.5, hitT * texture.rows - 0.5));
}

cv::Mat SyntheticScene::render(const Camera& camera, int samplesPerAxis, bool colour) const {
    samplesPerAxis = std::max(1, samplesPerAxis);
    const int samples = samplesPerAxis * samplesPerAxis;
    // Holding the shared pointer keeps the rays alive even if another thread evicts this grid
    // during the render.
    const RayGrid grid = pixelGridRays(camera, samplesPerAxis);
    const std::vector<cv::Point2d>& rays = *grid;
    const cv::Matx33d toWorld = rotationOf(camera.rvec).t();
    const cv::Vec3d centre = camera.centre();
    cv::Mat image(camera.size, colour ? CV_8UC3 : CV_8UC1);
    // Rows are split among threads, and each writes its own pixels of the image.
    cv::parallel_for_(cv::Range(0, camera.size.height), [&](const cv::Range& range) {
        for(int v = range.start; v < range.end; ++v) {
            for(int u = 0; u < camera.size.width; ++u) {
                cv::Vec3d sum(0, 0, 0);
                for(int k = 0; k < samples; ++k) {
                    const cv::Point2d& ray = rays[(static_cast<std::size_t>(v) * camera.size.width + u) * samples + k];
                    // Missed samples count as 128 in the average: one hit of 200 among four
                    // samples gives (200 + 3 * 128) / 4 = 146.
                    cv::Vec3b value(128, 128, 128);
                    // Pixels the undistortion could not resolve may come back as non-finite or
                    // huge values, and these are treated as misses.
                    if(std::isfinite(ray.x) && std::isfinite(ray.y) && std::abs(ray.x) < 1e5) {
                        if(const auto hit = firstHit(centre, toWorld * cv::Vec3d(ray.x, ray.y, 1.0), colour)) {
                            value = hit->second;
                        }
                    }
                    sum += cv::Vec3d(value[0], value[1], value[2]);
                }
                sum /= samples;
                if(colour) {
                    image.at<cv::Vec3b>(v, u) = cv::Vec3b(cv::saturate_cast<uchar>(sum[0]),
                                                          cv::saturate_cast<uchar>(sum[1]),
                                                          cv::saturate_cast<uchar>(sum[2]));
                } else {
                    image.at<uchar>(v, u) = cv::saturate_cast<uchar>(sum[0]);
                }
            }
        }
    });
    return image;
}

cv::Mat SyntheticScene::surfaceMap(const Camera& camera, cv::Mat* points) const {
    const RayGrid grid = pixelGridRays(camera, 1);
    const std::vector<cv::Point2d>& rays = *grid;
    const cv::Matx33d toWorld = rotationOf(camera.rvec).t();
    const cv::Vec3d centre = camera.centre();
    cv::Mat index(camera.size, CV_32S, cv::Scalar(-1));
    // Needs no prefill, since the loop writes every pixel, NaN included.
    if(points) points->create(camera.size, CV_64FC3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cv::parallel_for_(cv::Range(0, camera.size.height), [&](const cv::Range& range) {
        for(int v = range.start; v < range.end; ++v) {
            for(int u = 0; u < camera.size.width; ++u) {
                const cv::Point2d& ray = rays[static_cast<std::size_t>(v) * camera.size.width + u];
                int surface = -1;
                cv::Vec3d point(nan, nan, nan);
                if(std::isfinite(ray.x) && std::isfinite(ray.y) && std::abs(ray.x) < 1e5) {
                    const cv::Vec3d direction = toWorld * cv::Vec3d(ray.x, ray.y, 1.0);
                    // The ray has z = 1 in the camera frame, so the hit distance equals the depth
                    // along the optical axis.
                    if(const auto hit = firstHit(centre, direction, false, &surface)) point = centre + direction * hit->first;
                }
                index.at<int>(v, u) = surface;
                if(points) points->at<cv::Vec3d>(v, u) = point;
            }
        }
    });
    return index;
}

std::optional<cv::Vec3d> SyntheticScene::castPixel(const Camera& camera, const cv::Point2d& pixel) const {
    // One pixel is below the chunk size, so this stays on the calling thread and leaves the grid
    // cache alone.
    const std::vector<cv::Point2d> rays = pixelRays(camera, {pixel});
    if(!std::isfinite(rays[0].x) || std::abs(rays[0].x) >= 1e5) return std::nullopt;
    const cv::Vec3d direction = rotationOf(camera.rvec).t() * cv::Vec3d(rays[0].x, rays[0].y, 1.0);
    const cv::Vec3d centre = camera.centre();
    const auto hit = firstHit(centre, direction, false);
    if(!hit) return std::nullopt;
    return centre + direction * hit->first;
}

cv::Point2d SyntheticScene::project(const Camera& camera, const cv::Vec3d& world) const {
    std::vector<cv::Point3d> objects{cv::Point3d(world[0], world[1], world[2])};
    std::vector<cv::Point2d> image;
    // Coefficients are padded as in pixelRaysOnce, so projecting and casting use the same lens
    // model.
    if(camera.fisheye) {
        std::vector<double> d = camera.distortion;
        d.resize(4, 0.0);
        cv::fisheye::projectPoints(objects, image, camera.rvec, camera.tvec, camera.cameraMatrix, d);
    } else {
        std::vector<double> d = camera.distortion;
        d.resize(14, 0.0);
        cv::projectPoints(objects, camera.rvec, camera.tvec, camera.cameraMatrix, d, image);
    }
    return image[0];
}

bool SyntheticScene::visible(const Camera& camera, const cv::Vec3d& world, double tolerance) const {
    const cv::Vec3d inCamera = rotationOf(camera.rvec) * world + camera.tvec;
    // Tested before projecting, because a point behind the camera can still yield pixel
    // coordinates inside the image.
    if(inCamera[2] <= 0) return false;
    const cv::Point2d pixel = project(camera, world);
    if(pixel.x < 0 || pixel.y < 0 || pixel.x > camera.size.width - 1 || pixel.y > camera.size.height - 1) return false;
    const cv::Vec3d centre = camera.centre();
    // The direction is the full vector to the point, so the point itself lies at distance 1. A
    // surface halfway gives 0.5 and hides it; a point on no surface fails too, unless one lies
    // within tolerance of it. The tolerance is therefore relative: 1e-3 means 3 mm at 3 m.
    const auto hit = firstHit(centre, world - centre, false);
    return hit && std::abs(hit->first - 1.0) <= tolerance;
}

}  // namespace tavk::emulator::scene
