// Warps "inputImage" by the node's mesh with cv::remap. The mesh (asset "mesh": meshHeight rows
// of meshWidth points, each the source position as little-endian floats y then x, rows padded
// to 16 bytes) lies on an even grid over the output image: point (r, c) belongs to output pixel
// (c (W - 1) / (meshWidth - 1), r (H - 1) / (meshHeight - 1)); pixels between grid points take
// bilinearly interpolated source positions. Without a mesh the input is scaled to the output
// size. GRAY8, RAW8, BGR888i, RGB888i and NV12 (planes warped apart) are warped; AUTO
// interpolation is bilinear for NV12 and nearest neighbour otherwise.
#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::emulator {
namespace {

using Type = ImgFrame::Type;

// Builds the float from its bytes, lowest first, so the result does not depend on the byte order
// of the machine: 00 00 80 3F gives 0x3F800000, which is 1.0. The offset is not checked here; the
// caller must make sure that four bytes follow it.
float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The mesh is read once in build(); run() then warps one frame at a time through lookup maps that
// are kept between frames and rebuilt when a size changes.
class WarpNode : public EmulatedNode {
public:
    WarpNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<WarpProperties>()) {}

    // Throws on a bad size or mesh. With an empty meshUri it returns early and leaves meshX empty,
    // which mapsFor() takes as the sign to scale instead.
    void build() override {
        if (properties.outputWidth < 0 || properties.outputHeight < 0) throw std::runtime_error("Warp: negative output size");
        if (properties.meshUri.empty()) return;
        const auto bytes = nodeAsset(properties.meshUri);
        if (!bytes) throw std::runtime_error("Warp: mesh asset " + properties.meshUri + " not found");
        const std::int64_t w = properties.meshWidth, h = properties.meshHeight;
        // Interpolation needs a point on both sides of a pixel; a single row or column would make
        // the cell index in mapsFor() negative.
        if (w < 2 || h < 2) throw std::runtime_error("Warp: a mesh needs at least 2 x 2 points");
        // Rounds a row up to 16 bytes: 3 points take 24 bytes and a stride of 32, while 4 points
        // fill 32 exactly.
        const std::int64_t stride = (w * 8 + 15) / 16 * 16;
        // The last row must carry its padding too, so 3 x 2 points need 64 bytes. This check keeps
        // the floatAt() reads below inside the asset.
        if (static_cast<std::int64_t>(bytes->size()) < stride * h) {
            throw std::runtime_error("Warp: mesh of " + std::to_string(bytes->size()) + " bytes is smaller than " +
                                     std::to_string(w) + " x " + std::to_string(h) + " points");
        }
        meshX = cv::Mat(static_cast<int>(h), static_cast<int>(w), CV_64F);
        meshY = cv::Mat(static_cast<int>(h), static_cast<int>(w), CV_64F);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const auto at = static_cast<std::size_t>(r * stride + c * 8);
                meshY.at<double>(r, c) = floatAt(*bytes, at);
                meshX.at<double>(r, c) = floatAt(*bytes, at + 4);
            }
        }
    }

private:
    void run() override {
        const auto in = input("inputImage");
        while (!stopping()) {
            // The short wait lets the loop look at stopping() when no frames come. A timeout and a
            // message that is not an ImgFrame both end up null here.
            const auto frame = std::dynamic_pointer_cast<ImgFrame>(in->pop(std::chrono::milliseconds(50)));
            if (!frame) continue;
            if (auto warped = warp(*frame)) send("out", warped);
        }
    }

    // Source positions of every output pixel (full resolution).
    void mapsFor(cv::Size input, cv::Size output) {
        // The maps depend on the two sizes and the fixed mesh alone, so frames of an unchanged
        // size reuse them.
        if (mapX.size() == output && mapsInput == input) return;
        mapsInput = input;
        mapX.create(output, CV_32F);
        mapY.create(output, CV_32F);
        const bool meshed = !meshX.empty();
        for (int y = 0; y < output.height; ++y) {
            for (int x = 0; x < output.width; ++x) {
                double sx = 0, sy = 0;
                if (meshed) {
                    // Turns a pixel index into a position in mesh cells: with 641 pixels and 5
                    // points, pixel 160 gives 1.0 and the last pixel, 640, gives 4.0.
                    const auto grid = [](int p, int size, int points) {
                        return size > 1 ? static_cast<double>(p) * (points - 1) / (size - 1) : 0.0;
                    };
                    const double gx = grid(x, output.width, meshX.cols), gy = grid(y, output.height, meshX.rows);
                    // The cell index stops at the last but one point so that c + 1 and r + 1
                    // exist. At position 4.0 of 5 points, c is 3 and fx is 1, which yields exactly
                    // the last point.
                    const int c = std::min(static_cast<int>(gx), meshX.cols - 2), r = std::min(static_cast<int>(gy), meshX.rows - 2);
                    const double fx = gx - c, fy = gy - r;
                    const auto lerp = [&](const cv::Mat& m) {
                        const double top = m.at<double>(r, c) * (1 - fx) + m.at<double>(r, c + 1) * fx;
                        const double bottom = m.at<double>(r + 1, c) * (1 - fx) + m.at<double>(r + 1, c + 1) * fx;
                        return top * (1 - fy) + bottom * fy;
                    };
                    sx = lerp(meshX);
                    sy = lerp(meshY);
                } else {
                    // Lines up pixel centres rather than corners: from 1280 to 640 pixels, output
                    // 0 reads position 0.5, midway between source pixels 0 and 1.
                    sx = (x + 0.5) * input.width / output.width - 0.5;
                    sy = (y + 0.5) * input.height / output.height - 0.5;
                }
                mapX.at<float>(y, x) = static_cast<float>(sx);
                mapY.at<float>(y, x) = static_cast<float>(sy);
            }
        }
        // The chroma maps take every second entry of the full maps, and their positions are halved
        // because the chroma plane has half the resolution: luma position 100 becomes chroma
        // position 50.
        cv::resize(mapX, halfX, cv::Size(output.width / 2, output.height / 2), 0, 0, cv::INTER_NEAREST);
        cv::resize(mapY, halfY, cv::Size(output.width / 2, output.height / 2), 0, 0, cv::INTER_NEAREST);
        halfX *= 0.5;
        halfY *= 0.5;
    }

    int interpolationFor(Type type) const {
        switch (properties.interpolation) {
            case Interpolation::BILINEAR: return cv::INTER_LINEAR;
            case Interpolation::BICUBIC: return cv::INTER_CUBIC;
            case Interpolation::NEAREST_NEIGHBOR: return cv::INTER_NEAREST;
            default: return type == Type::NV12 ? cv::INTER_LINEAR : cv::INTER_NEAREST;
        }
    }

    // Returns null, after counting the frame as refused, when its type, size or layout does not
    // fit; run() then sends nothing.
    std::shared_ptr<ImgFrame> warp(const ImgFrame& frame) {
        const auto type = frame.getType();
        const int w = static_cast<int>(frame.getWidth()), h = static_cast<int>(frame.getHeight());
        int channels = 0;
        if (type == Type::GRAY8 || type == Type::RAW8 || type == Type::NV12) channels = 1;
        if (type == Type::BGR888i || type == Type::RGB888i) channels = 3;
        // Rows lie `step` bytes apart and the NV12 chroma plane where the frame says it starts.
        const std::size_t rowBytes = static_cast<std::size_t>(std::max(w, 0)) * channels;
        const std::size_t step = frame.getStride() > 0 ? frame.getStride() : rowBytes;
        const std::size_t chromaOffset = type == Type::NV12 ? frame.getPlaneStride(0) : 0;
        const std::size_t size = frame.getData().size();
        // The last row needs only its pixels, not a whole step. Testing the offset first keeps
        // size - offset from wrapping around.
        const auto fits = [&](std::size_t offset, int rows, std::size_t bytes) {
            return offset <= size && step * static_cast<std::size_t>(rows - 1) + bytes <= size - offset;
        };
        // The height test must come before fits(), whose rows - 1 would wrap for zero rows.
        // cv::Mat does not check the buffer it is given, so nothing may be wrapped before this
        // passes.
        if (channels == 0 || w < 2 || h < 2 || step < rowBytes || !fits(0, h, rowBytes) ||
            (type == Type::NV12 && !fits(chromaOffset, h / 2, static_cast<std::size_t>(w / 2) * 2))) {
            context.runtime.count("Warp:" + std::to_string(id()) + ":refused");
            return nullptr;
        }
        // Zero keeps the input's size on that axis alone: width 0 and height 300 turn 640 x 480
        // into 640 x 300.
        const cv::Size outSize(properties.outputWidth > 0 ? properties.outputWidth : w,
                               properties.outputHeight > 0 ? properties.outputHeight : h);
        mapsFor({w, h}, outSize);
        // cv::Mat wants a mutable pointer, but remap only reads its source. The matrices below
        // borrow the frame's bytes without copying them.
        auto* data = const_cast<std::uint8_t*>(frame.getData().data());
        const int interpolation = interpolationFor(type);
        std::vector<std::uint8_t> bytes;
        if (type == Type::NV12) {
            const cv::Mat yPlane(h, w, CV_8UC1, data, step), uvPlane(h / 2, w / 2, CV_8UC2, data + chromaOffset, step);
            cv::Mat yOut, uvOut;
            cv::remap(yPlane, yOut, mapX, mapY, interpolation, cv::BORDER_CONSTANT, cv::Scalar(0));
            // Positions outside the source become black: luma 0 needs the neutral chroma 128, as
            // zero chroma would show as green.
            cv::remap(uvPlane, uvOut, halfX, halfY, interpolation, cv::BORDER_CONSTANT, cv::Scalar(128, 128));
            // remap allocates its result without row padding, so one copy takes the whole plane:
            // 640 x 480 gives 307200 luma bytes, then 153600 of chroma.
            bytes.assign(yOut.data, yOut.data + yOut.total());
            bytes.insert(bytes.end(), uvOut.data, uvOut.data + uvOut.total() * uvOut.elemSize());
        } else {
            const cv::Mat image(h, w, channels == 1 ? CV_8UC1 : CV_8UC3, data, step);
            cv::Mat out;
            cv::remap(image, out, mapX, mapY, interpolation, cv::BORDER_CONSTANT, cv::Scalar::all(0));
            bytes.assign(out.data, out.data + out.total() * out.elemSize());
        }
        auto warped = std::make_shared<ImgFrame>();
        // The input's metadata goes in first, then the fields that describe the new layout are set
        // over it.
        warped->setMetadata(frame);
        warped->setSize(static_cast<std::uint32_t>(outSize.width), static_cast<std::uint32_t>(outSize.height));
        // Output rows are packed whatever the input's stride was: 640 pixels take 1920 bytes in
        // the three-channel types and 640 in NV12.
        warped->setStride(static_cast<std::uint32_t>(outSize.width * channels));
        warped->fb.p1Offset = 0;
        warped->fb.p2Offset = type == Type::NV12 ? static_cast<std::uint32_t>(outSize.area()) : 0;
        warped->transformation.setSize(static_cast<std::uint64_t>(outSize.width), static_cast<std::uint64_t>(outSize.height));
        warped->setData(std::move(bytes));
        return warped;
    }

    const WarpProperties properties;
    cv::Mat meshX, meshY;
    cv::Mat mapX, mapY, halfX, halfY;
    // The input size the maps were made for; the output size is read from mapX itself.
    cv::Size mapsInput;
};

}  // namespace

void registerWarp() {
    registerEmulatedNode<WarpNode>("Warp");
}

}  // namespace tavk::emulator
