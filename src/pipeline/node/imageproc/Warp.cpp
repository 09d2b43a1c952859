/*
 * Puts the output size and warp mesh of a node into its properties. Both mesh overloads meet in
 * storeMesh, which checks the sizes, packs the points into bytes and registers them as an asset.
 * The properties then carry the asset's URI and the mesh size; they are written last, so a refused
 * mesh leaves the previous one in place.
 */
#include "tavk/pipeline/node/Warp.hpp"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

namespace tavk::node {

namespace {

// Shifting the bits out of an integer writes the low byte first, whatever the byte order of the
// host.
void putFloat(std::uint8_t* at, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

Warp::~Warp() = default;

void Warp::setOutputSize(std::int32_t width, std::int32_t height) {
    properties.outputWidth = width;
    properties.outputHeight = height;
}

void Warp::setOutputSize(std::tuple<std::int32_t, std::int32_t> size) {
    setOutputSize(std::get<0>(size), std::get<1>(size));
}

void Warp::setWarpMesh(const std::vector<Point2f>& points, std::int32_t width, std::int32_t height) {
    std::vector<std::pair<float, float>> pairs;
    pairs.reserve(points.size());
    for (const auto& p : points) pairs.emplace_back(p.x, p.y);
    storeMesh(pairs, width, height);
}

void Warp::setWarpMesh(const std::vector<std::pair<float, float>>& points, std::int32_t width, std::int32_t height) {
    storeMesh(points, width, height);
}

void Warp::storeMesh(const std::vector<std::pair<float, float>>& points, std::int32_t width, std::int32_t height) {
    // The sizes come from the application: in 64 bits a product cannot wrap into a small one.
    const std::int64_t w = width, h = height;
    const auto noRoom = [&] {
        return std::invalid_argument(
            fmt::format("Warp mesh of {} x {} points does not fit in the asset storage", width, height));
    };
    // Negative sizes first, so that they are never reported as too few points.
    if (w < 0 || h < 0) throw noRoom();
    // Surplus points are ignored. Passing this check also bounds w * h by points that exist in
    // memory, which keeps h * stride below from overflowing.
    if (static_cast<std::int64_t>(points.size()) < w * h) {
        throw std::invalid_argument("Not enough points provided for specified width and height");
    }
    // Rows are padded to a multiple of 16 bytes: 3 points take 24 bytes, and (24 + 15) / 16 * 16
    // gives 32.
    const std::int64_t stride = (w * 8 + 15) / 16 * 16;
    const std::int64_t bytes = h * stride;
    if (static_cast<std::uint64_t>(bytes) > AssetManager::MAX_STORAGE) throw noRoom();
    std::vector<std::uint8_t> mesh(static_cast<std::size_t>(bytes), 0);
    for (std::int64_t k = 0; k < w * h; ++k) {
        const auto [x, y] = points[static_cast<std::size_t>(k)];
        std::uint8_t* at = mesh.data() + (k / w) * stride + (k % w) * 8;
        // y goes before x, the reverse of the order in the pair.
        putFloat(at, y);
        putFloat(at + 4, x);
    }
    const auto asset = getAssetManager().set("mesh", std::move(mesh), 64);
    properties.meshUri = asset->getRelativeUri();
    properties.meshWidth = width;
    properties.meshHeight = height;
}

}  // namespace tavk::node
