#include "tavk/common/HousingCoordinates.hpp"

namespace tavk {
namespace {

using HCS = HousingCoordinateSystem;
using Point = std::array<float, 3>;
using Frames = std::unordered_map<HCS, Point>;

// Housing dimensions of one model, in millimetres. The frame origin is the VESA_A mount on the
// back; x points right, y down, z forward through the lenses.
struct Housing {
    float baseline;  // distance between the two side cameras (0: a single camera)
    float cameraY;   // height of the camera row above (negative y) or below the VESA_A mount
    float cameraZ;   // depth of the optical centres in front of the back plate
    float glassZ;    // depth of the front glass in front of the back plate
    Point imu;       // IMU position
    float vesaHalf;  // half the spacing of the four outer VESA holes (VESA_B to VESA_E)
};

Frames frames(const Housing& h) {
    Frames f;
    f[HCS::CAM_A] = {0.0f, h.cameraY, h.cameraZ};
    f[HCS::FRONT_CAM_A] = {0.0f, h.cameraY, h.glassZ};
    if (h.baseline > 0.0f) {
        const float half = h.baseline / 2.0f;
        f[HCS::CAM_B] = {-half, h.cameraY, h.cameraZ};
        f[HCS::CAM_C] = {half, h.cameraY, h.cameraZ};
        f[HCS::FRONT_CAM_B] = {-half, h.cameraY, h.glassZ};
        f[HCS::FRONT_CAM_C] = {half, h.cameraY, h.glassZ};
    }
    f[HCS::IMU] = h.imu;
    f[HCS::VESA_A] = {0.0f, 0.0f, 0.0f};
    f[HCS::VESA_B] = {-h.vesaHalf, -h.vesaHalf, 0.0f};
    f[HCS::VESA_C] = {h.vesaHalf, -h.vesaHalf, 0.0f};
    f[HCS::VESA_D] = {-h.vesaHalf, h.vesaHalf, 0.0f};
    f[HCS::VESA_E] = {h.vesaHalf, h.vesaHalf, 0.0f};
    return f;
}

HousingCoordinates build() {
    return {
        {"VYRE-S2", frames({75.0f, -8.5f, 26.4f, 31.2f, {-12.1f, 4.3f, 9.8f}, 25.0f})},
        {"VYRE-S2 PoE", frames({75.0f, -11.0f, 38.6f, 44.0f, {-12.1f, 1.8f, 21.9f}, 25.0f})},
        {"VYRE-S2 Wide", frames({75.0f, -8.5f, 27.9f, 33.5f, {-12.1f, 4.3f, 9.8f}, 25.0f})},
        {"VYRE-S3", frames({75.0f, -9.2f, 28.1f, 33.0f, {10.6f, 3.9f, 11.2f}, 37.5f})},
        {"VYRE-S3 PoE", frames({75.0f, -12.4f, 41.3f, 46.8f, {10.6f, 0.7f, 24.4f}, 37.5f})},
        {"VYRE-S3 Pro", frames({150.0f, -14.0f, 35.5f, 41.2f, {22.0f, 6.5f, 15.0f}, 50.0f})},
        {"VYRE-M1", frames({0.0f, -6.0f, 21.7f, 25.9f, {8.4f, 2.2f, 7.5f}, 25.0f})},
        {"VYRE-M1 PoE", frames({0.0f, -9.5f, 34.2f, 39.0f, {8.4f, -1.3f, 20.0f}, 25.0f})},
        {"VYRE-M2", frames({0.0f, -7.1f, 23.8f, 28.6f, {-9.0f, 2.9f, 8.1f}, 37.5f})},
    };
}

}  // namespace

const HousingCoordinates& getHousingCoordinates() {
    static const HousingCoordinates table = build();
    return table;
}

std::optional<std::array<float, 3>> getHousingPoint(const std::string& productName, HousingCoordinateSystem system) {
    const auto& table = getHousingCoordinates();
    const auto housing = table.find(productName);
    if (housing == table.end()) return std::nullopt;
    const auto point = housing->second.find(system);
    if (point == housing->second.end()) return std::nullopt;
    return point->second;
}

}  // namespace tavk
