#pragma once
// Rendered scenes with known geometry for the stitching tests and benchmark: a textured sphere
// of directions seen by pinhole cameras sharing one centre, and a textured floor seen by
// cameras with known poses. Each view is made with cv::remap from the ground-truth texture and
// carries an ImgTransformation with its intrinsics and extrinsics.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/common/Distortion.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace testsupport {

constexpr const char* STITCH_DEVICE = "stitch-test-device";

/// A deterministic texture with features at many scales (shapes, lines, fine noise), blurred
/// lightly so that resampling twice stays close to it.
inline cv::Mat stitchTexture(int width, int height, std::uint64_t seed = 7) {
    cv::RNG rng(seed);
    cv::Mat texture(height, width, CV_8UC3);
    cv::Mat noise(height / 8 + 1, width / 8 + 1, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 40, 200);
    cv::resize(noise, texture, texture.size(), 0, 0, cv::INTER_CUBIC);
    const int shapes = width * height / 900;
    for (int i = 0; i < shapes; ++i) {
        const cv::Point c(rng.uniform(0, width), rng.uniform(0, height));
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        const int size = rng.uniform(3, 18);
        switch (i % 3) {
            case 0:
                cv::circle(texture, c, size, colour, -1, cv::LINE_AA);
                break;
            case 1:
                cv::rectangle(texture, cv::Rect(c.x, c.y, size, size * 2 / 3 + 2), colour, -1, cv::LINE_AA);
                break;
            default:
                cv::line(texture, c, c + cv::Point(rng.uniform(-25, 25), rng.uniform(-25, 25)), colour, 2, cv::LINE_AA);
        }
    }
    cv::GaussianBlur(texture, texture, cv::Size(3, 3), 0.8);
    return texture;
}

inline cv::Matx33d yawPitch(double yawDeg, double pitchDeg) {
    const double y = yawDeg * CV_PI / 180.0, p = pitchDeg * CV_PI / 180.0;
    const cv::Matx33d ry(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
    // Positive pitch turns the optical axis down (towards +y).
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(p), std::sin(p), 0, -std::sin(p), std::cos(p));
    return ry * rx;
}

inline tavk::ImgTransformation pinholeTransformation(int width, int height, double focal, const cv::Matx33d& rotation,
                                                     const cv::Vec3d& centreCm,
                                                     tavk::CameraBoardSocket to = tavk::CameraBoardSocket::CAM_A) {
    const tavk::ImgTransformation::Matrix3 k{{{static_cast<float>(focal), 0.0f, (width - 1) * 0.5f},
                                              {0.0f, static_cast<float>(focal), (height - 1) * 0.5f},
                                              {0.0f, 0.0f, 1.0f}}};
    std::vector<std::vector<float>> r(3, std::vector<float>(3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = static_cast<float>(rotation(i, j));
    tavk::Extrinsics extrinsics(r,
                                tavk::Point3f(static_cast<float>(centreCm[0]), static_cast<float>(centreCm[1]),
                                              static_cast<float>(centreCm[2])),
                                to, tavk::LengthUnit::CENTIMETER);
    extrinsics.toDeviceId = STITCH_DEVICE;
    return tavk::ImgTransformation(width, height, k, tavk::CameraModel::Perspective, {}, extrinsics);
}

/// Directions as OpenCV's spherical warper lays them out: longitude atan2(x, z) and polar
/// angle pi - acos(y / |r|), each in radians, stored `pixelsPerRadian` apart; longitude 0 is
/// the texture's middle column.
struct SphereScene {
    cv::Mat texture;
    double pixelsPerRadian;

    explicit SphereScene(double pixelsPerRadian = 200.0, std::uint64_t seed = 7)
        : texture(stitchTexture(static_cast<int>(2 * CV_PI * pixelsPerRadian), static_cast<int>(CV_PI * pixelsPerRadian),
                                seed)),
          pixelsPerRadian(pixelsPerRadian) {}

    cv::Point2f lookup(const cv::Vec3d& ray) const {
        const double lon = std::atan2(ray[0], ray[2]);
        const double polar = CV_PI - std::acos(ray[1] / cv::norm(ray));
        return {static_cast<float>((lon + CV_PI) * pixelsPerRadian), static_cast<float>(polar * pixelsPerRadian)};
    }

    /// The view of a pinhole camera with the given rotation (camera to scene).
    cv::Mat render(const tavk::ImgTransformation& t) const {
        const auto k = t.getIntrinsicMatrix();
        const auto rows = t.getExtrinsics().getRotationMatrix();
        cv::Matx33d r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r(i, j) = rows[i][j];
        const int w = static_cast<int>(t.getSize().first), h = static_cast<int>(t.getSize().second);
        cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const cv::Vec3d ray = r * cv::Vec3d((x - k[0][2]) / k[0][0], (y - k[1][2]) / k[1][1], 1.0);
                const auto p = lookup(ray);
                mapX.at<float>(y, x) = p.x;
                mapY.at<float>(y, x) = p.y;
            }
        cv::Mat view;
        cv::remap(texture, view, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
        return view;
    }

    /// What an Equirectangular panorama with this transformation should show.
    cv::Mat expectedPanorama(const tavk::ImgTransformation& t) const {
        const auto k = t.getIntrinsicMatrix();
        const double s = k[0][0];
        const double x0 = -k[0][2], v0 = s * CV_PI / 2.0 - k[1][2];
        const int w = static_cast<int>(t.getSize().first), h = static_cast<int>(t.getSize().second);
        cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                mapX.at<float>(y, x) = static_cast<float>(((x + x0) / s + CV_PI) * pixelsPerRadian);
                mapY.at<float>(y, x) = static_cast<float>((y + v0) / s * pixelsPerRadian);
            }
        cv::Mat view;
        cv::remap(texture, view, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
        return view;
    }
};

/// A floor (the plane y = `heightCm` of the origin camera, whose y points down) carrying a
/// texture of `cmPerPixel`, centred on x = 0 and starting at z = 0.
struct FloorScene {
    double heightCm = 100.0;
    double cmPerPixel = 0.5;
    cv::Mat texture = stitchTexture(1000, 1000, 11);

    cv::Point2f lookup(const cv::Vec3d& point) const {
        return {static_cast<float>(point[0] / cmPerPixel + texture.cols / 2.0),
                static_cast<float>(point[2] / cmPerPixel)};
    }

    /// Where a ray from `centre` along `dir` meets the floor; false when it does not.
    bool hit(const cv::Vec3d& centre, const cv::Vec3d& dir, cv::Vec3d& point) const {
        if (std::fabs(dir[1]) < 1e-12) return false;
        const double t = (heightCm - centre[1]) / dir[1];
        if (t <= 0) return false;
        point = centre + t * dir;
        return true;
    }

    /// A w x h view whose pixel (x, y) looks from `centre` along `ray(x, y)`.
    template <class Ray>
    cv::Mat renderRays(const cv::Vec3d& centre, int w, int h, Ray&& ray) const {
        cv::Mat mapX(h, w, CV_32F, cv::Scalar(-1)), mapY(h, w, CV_32F, cv::Scalar(-1));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                cv::Vec3d p;
                if (!hit(centre, ray(x, y), p)) continue;
                const auto uv = lookup(p);
                mapX.at<float>(y, x) = uv.x;
                mapY.at<float>(y, x) = uv.y;
            }
        cv::Mat view;
        cv::remap(texture, view, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        return view;
    }

    cv::Mat renderThrough(const cv::Matx33d& kInv, const cv::Matx33d& r, const cv::Vec3d& centre, int w, int h) const {
        return renderRays(centre, w, h, [&](int x, int y) { return r * (kInv * cv::Vec3d(x, y, 1)); });
    }

    /// The view of a camera with this transformation, through its lens distortion.
    cv::Mat render(const tavk::ImgTransformation& t) const {
        cv::Matx33d r;
        const auto rows = t.getExtrinsics().getRotationMatrix();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r(i, j) = rows[i][j];
        const auto c = t.getExtrinsics().getTranslationVector();
        return renderRays(cv::Vec3d(c[0], c[1], c[2]), static_cast<int>(t.getSize().first),
                          static_cast<int>(t.getSize().second), [&](int x, int y) {
                              const auto source =
                                  t.invTransformPoint(tavk::Point2f(static_cast<float>(x), static_cast<float>(y)));
                              const auto ray = pixelToRay(source, t);
                              return r * cv::Vec3d(ray[0], ray[1], ray[2]);
                          });
    }
};

inline std::shared_ptr<tavk::ImgFrame> stitchFrame(const cv::Mat& image, const tavk::ImgTransformation& t,
                                                   std::int64_t sequence, std::int64_t ms) {
    auto frame = std::make_shared<tavk::ImgFrame>();
    frame->setCvFrame(image, image.channels() == 1 ? tavk::ImgFrame::Type::GRAY8 : tavk::ImgFrame::Type::BGR888i);
    frame->setTransformation(t);
    frame->setSequenceNum(sequence);
    const tavk::Buffer::SteadyTime time{std::chrono::milliseconds(ms)};
    frame->setTimestamp(time);
    frame->setTimestampDevice(time);
    return frame;
}

/// PSNR over the pixels where `mask` is set.
inline double maskedPsnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    diff.convertTo(diff, CV_64F);
    diff = diff.mul(diff);
    const double count = cv::countNonZero(mask) * a.channels();
    if (count == 0) return 0.0;
    const cv::Scalar sum = cv::sum(diff.setTo(0, mask == 0));
    const double mse = (sum[0] + sum[1] + sum[2] + sum[3]) / count;
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace testsupport
