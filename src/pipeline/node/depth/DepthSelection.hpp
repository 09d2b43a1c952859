#pragma once

#include "utility/InternalApi.hpp"
// The Depth node's choice of back-end: the profile table and the rules that walk it. Pure
// functions of what the device reported, so every row of the table can be checked without one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/device/DevicePlatform.hpp"
#include "tavk/pipeline/node/Depth.hpp"

namespace tavk::node::depth {

using Algorithm = Depth::Algorithm;
using Config = Depth::Config;
using PresetMode = StereoDepth::PresetMode;
using Size = std::pair<std::uint32_t, std::uint32_t>;

/// One row of the profile table: the largest size the profile serves (a network's input size
/// for NEURAL rows) and its frame rate.
struct TAVK_INTERNAL_API Profile {
    Algorithm algorithm;
    Config config;
    std::uint32_t width;
    std::uint32_t height;
    float fps;
};

TAVK_INTERNAL_API const std::vector<Profile>& profiles();

constexpr std::uint32_t kStereoWidthMultiple = 16;
constexpr float kDefaultFps = 30.0f;
constexpr float kFpsTolerance = 0.9f;
constexpr float kNeuralBand = 1.4142135f;

/// A NEURAL row accepts sizes within a factor √2 of its own in each dimension; any other row
/// accepts sizes up to its own.
TAVK_INTERNAL_API bool profileFits(const Profile& row, std::uint32_t width, std::uint32_t height);
TAVK_INTERNAL_API bool servesFps(const Profile& row, float fps);
TAVK_INTERNAL_API PresetMode stereoPresetFor(float fps, std::optional<Size> size = std::nullopt);

/// What the device can run, as it reported it.
struct TAVK_INTERNAL_API DeviceAbilities {
    Platform platform = Platform::QRNC2;
    std::vector<Algorithm> supported;
    /// The device's zoo (QRNC4 only).
    std::vector<DeviceModelZoo> models;
};

TAVK_INTERNAL_API bool contains(const std::vector<Algorithm>& algorithms, Algorithm algorithm);
TAVK_INTERNAL_API bool contains(const std::vector<DeviceModelZoo>& models, DeviceModelZoo model);

/// The supported algorithms from the device's answers.
TAVK_INTERNAL_API std::vector<Algorithm> supportedAlgorithms(Platform platform, bool hasStereo, bool hasToF,
                                           std::vector<DeviceModelZoo> models, bool neuralDepthSupported,
                                           bool gpuStereoSupported);

/// The back-end for a device, size and fps; `strict`: no row serving both is an error.
TAVK_INTERNAL_API Depth::Selection selectBackend(const DeviceAbilities& device, std::optional<Size> size, float fps, bool strict);

/// The model of the first NEURAL row serving fps (and size) whose model the zoo holds.
TAVK_INTERNAL_API DeviceModelZoo neuralModelFor(float fps, std::optional<Size> size, const std::vector<DeviceModelZoo>& models);

/// Throws when a requested size exceeds every row of an algorithm with rows.
TAVK_INTERNAL_API void requireProfileFor(Algorithm algorithm, Size size);
TAVK_INTERNAL_API void requireStereoWidthMultiple(std::uint32_t width, std::uint32_t height);

TAVK_INTERNAL_API std::string configName(const Config& config);

}  // namespace tavk::node::depth
