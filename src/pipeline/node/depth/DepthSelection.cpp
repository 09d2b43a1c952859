/*
 * Turns a device's reported abilities, a size and a frame rate into one algorithm with its preset
 * or model. supportedAlgorithms yields a list in the form that DeviceAbilities::supported holds;
 * selectBackend, stereoPresetFor and neuralModelFor then walk one shared table from the top and
 * return the first row that passes their tests. Row order is therefore the order of preference,
 * and the fallbacks run only after a walk finds nothing. The table is never changed once built, so
 * results depend only on the arguments.
 */
#include "pipeline/node/depth/DepthSelection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace tavk::node::depth {

namespace {

using M = DeviceModelZoo;
using P = PresetMode;
using A = Algorithm;

// Returns null for an empty list, which callers use to move on to their next fallback. The
// pointers refer to rows of the static table, so they stay valid after the list is gone.
const Profile* bestByFps(const std::vector<const Profile*>& rows) {
    const Profile* best = nullptr;
    for (const auto* row : rows) {
        if (best == nullptr || row->fps > best->fps) best = row;  // earlier row wins a tie
    }
    return best;
}

bool passesModelRule(const Profile& row, const std::vector<DeviceModelZoo>& models) {
    // A model row serves only when the device's zoo carries its model.
    if (const auto* model = std::get_if<DeviceModelZoo>(&row.config)) return contains(models, *model);
    // Rows holding a preset or monostate pass here. NEURAL_ASSISTED_STEREO is one of them, so its
    // need for the nano model is enforced only in supportedAlgorithms.
    return true;
}

bool fitsIfSized(const Profile& row, const std::optional<Size>& size) {
    return !size || profileFits(row, size->first, size->second);
}

}  // namespace

const std::vector<Profile>& profiles() {
    // Built once, on the first call. NEURAL rows run from large and slow to small and fast, so the
    // first one that meets the frame rate is the largest network that can. A row inserted higher
    // up takes precedence over the ones below it.
    static const std::vector<Profile> table{
        {A::NEURAL, M::NEURAL_DEPTH_EXTRA_LARGE, 1248, 780, 8.5f},
        {A::NEURAL, M::NEURAL_DEPTH_1056X660, 1056, 660, 12.5f},
        {A::NEURAL, M::NEURAL_DEPTH_960X600, 960, 600, 14.0f},
        {A::NEURAL, M::NEURAL_DEPTH_864X540, 864, 540, 18.0f},
        {A::NEURAL, M::NEURAL_DEPTH_LARGE, 768, 480, 22.0f},
        {A::NEURAL, M::NEURAL_DEPTH_MEDIUM, 576, 360, 38.0f},
        {A::NEURAL, M::NEURAL_DEPTH_SMALL, 480, 300, 56.0f},
        {A::NEURAL, M::NEURAL_DEPTH_NANO, 384, 240, 60.0f},
        {A::NEURAL, M::NEURAL_DEPTH_288X180, 288, 180, 60.0f},
        {A::NEURAL, M::NEURAL_DEPTH_192X120, 192, 120, 60.0f},
        {A::NEURAL_ASSISTED_STEREO, std::monostate{}, 1280, 800, 55.0f},
        {A::STEREO, P::DEFAULT, 1280, 1280, 16.0f},
        {A::STEREO, P::FAST_ACCURACY, 1280, 1280, 30.0f},
        {A::STEREO, P::FAST_DENSITY, 1280, 1280, 30.0f},
        {A::GPU_STEREO, std::monostate{}, 2592, 1944, 5.0f},
        {A::GPU_STEREO, std::monostate{}, 1280, 800, 30.0f},
        {A::GPU_STEREO, std::monostate{}, 640, 400, 55.0f},
    };
    return table;
}

bool profileFits(const Profile& row, std::uint32_t width, std::uint32_t height) {
    if (row.algorithm == A::NEURAL) {
        const auto within = [](std::uint32_t requested, std::uint32_t own) {
            // Both bounds are truncated to whole pixels. For an own width of 576 the band is 407
            // to 814, so 640 is accepted and 1280 is not.
            const auto low = static_cast<std::uint32_t>(static_cast<float>(own) / kNeuralBand);
            const auto high = static_cast<std::uint32_t>(static_cast<float>(own) * kNeuralBand);
            return requested >= low && requested <= high;
        };
        return within(width, row.width) && within(height, row.height);
    }
    return width <= row.width && height <= row.height;
}

bool servesFps(const Profile& row, float fps) {
    // A row may fall about a tenth short of the request: 60 FPS needs 54, so a 55 FPS row serves
    // it, while a 38 FPS row does not.
    return fps * kFpsTolerance <= row.fps;
}

PresetMode stereoPresetFor(float fps, std::optional<Size> size) {
    std::vector<const Profile*> fitting;
    for (const auto& row : profiles()) {
        if (row.algorithm != A::STEREO || !fitsIfSized(row, size)) continue;
        // DEFAULT comes first in the table but is the slowest: 17 FPS needs 15.3 and gets DEFAULT
        // at 16, while 20 FPS needs 18 and moves on to FAST_ACCURACY.
        if (servesFps(row, fps)) return std::get<PresetMode>(row.config);
        fitting.push_back(&row);
    }
    // Reached when rows fit the size but none is fast enough. At 40 FPS both fast presets offer
    // 30, and the tie goes to FAST_ACCURACY because its row is earlier. An empty list means that
    // the size exceeds 1280x1280.
    if (const auto* best = bestByFps(fitting)) return std::get<PresetMode>(best->config);
    return P::FAST_ACCURACY;
}

bool contains(const std::vector<Algorithm>& algorithms, Algorithm algorithm) {
    return std::find(algorithms.begin(), algorithms.end(), algorithm) != algorithms.end();
}

bool contains(const std::vector<DeviceModelZoo>& models, DeviceModelZoo model) {
    return std::find(models.begin(), models.end(), model) != models.end();
}

std::vector<Algorithm> supportedAlgorithms(Platform platform, bool hasStereo, bool hasToF,
                                           std::vector<DeviceModelZoo> models, bool neuralDepthSupported,
                                           bool gpuStereoSupported) {
    const bool qrnc4 = platform == Platform::QRNC4;
    // Clearing the by-value copy makes every model test below fail for devices that are not QRNC4
    // or have no stereo pair.
    if (!qrnc4 || !hasStereo) models.clear();
    const bool hasNano = contains(models, M::NEURAL_DEPTH_NANO);
    // Must be read before the erase below: the fusion model has no NEURAL row in the table, so the
    // erase removes it from the list.
    const bool hasFusionModels = contains(models, M::NEURAL_DEPTH_MEDIUM) && contains(models, M::TOF_NEURAL_FUSION_672X804);
    std::erase_if(models, [](DeviceModelZoo model) {
        return std::none_of(profiles().begin(), profiles().end(), [&](const Profile& row) {
            // The algorithm test has to come first, because std::get throws on rows whose config
            // holds a preset or monostate.
            return row.algorithm == A::NEURAL && std::get<DeviceModelZoo>(row.config) == model;
        });
    });

    std::vector<Algorithm> supported;
    if (hasStereo) supported.push_back(A::STEREO);
    if (qrnc4 && hasStereo) {
        // After the erase, a non-empty list means that at least one NEURAL row can be served. A
        // zoo with only the fusion model does not count.
        if (neuralDepthSupported && !models.empty()) supported.push_back(A::NEURAL);
        if (neuralDepthSupported && hasNano) supported.push_back(A::NEURAL_ASSISTED_STEREO);
        if (gpuStereoSupported) supported.push_back(A::GPU_STEREO);
    }
    if (hasToF) supported.push_back(A::TOF);
    if (qrnc4 && hasStereo && hasToF && hasFusionModels) supported.push_back(A::TOF_STEREO_FUSION);
    return supported;
}

Depth::Selection selectBackend(const DeviceAbilities& device, std::optional<Size> size, float fps, bool strict) {
    const bool qrnc4 = device.platform == Platform::QRNC4;
    // The table has no TOF rows, so the walk below can never pick TOF. On QRNC4 a device with both
    // sensors goes on to the table, and TOF is chosen here only when STEREO is not supported.
    if (contains(device.supported, A::TOF) && (!qrnc4 || !contains(device.supported, A::STEREO))) {
        return {A::TOF, std::monostate{}};
    }
    if (!qrnc4) return {A::STEREO, stereoPresetFor(fps, size)};

    // Written as a negated comparison so that NaN is replaced too, along with zero and negative
    // rates.
    if (!(fps > 0.0f)) fps = kDefaultFps;
    // With all algorithms supported and a full zoo, 640x400 at 30 FPS needs 27: the 768x480
    // network fits but gives 22, so the 576x360 one at 38 is chosen. 1280x800 at 30 FPS is outside
    // the band of every network that fast and lands on NEURAL_ASSISTED_STEREO.
    for (const auto& row : profiles()) {
        if (contains(device.supported, row.algorithm) && servesFps(row, fps) && passesModelRule(row, device.models) &&
            fitsIfSized(row, size)) {
            return {row.algorithm, row.config};
        }
    }
    if (strict) {
        throw std::runtime_error(fmt::format("Depth: no available algorithm can serve the requested resolution {}x{} at {} FPS.",
                                             size ? size->first : 0, size ? size->second : 0, fps));
    }
    // From here on the frame rate is given up and the size is kept. 1280x800 at 100 FPS fits
    // several rows, and the 55 FPS NEURAL_ASSISTED_STEREO row wins if supported.
    if (size) {
        std::vector<const Profile*> fitting;
        for (const auto& row : profiles()) {
            if (contains(device.supported, row.algorithm) && passesModelRule(row, device.models) && fitsIfSized(row, size)) {
                fitting.push_back(&row);
            }
        }
        if (const auto* best = bestByFps(fitting)) return {best->algorithm, best->config};
    }
    // Without a size, all the stereo rows compete and FAST_ACCURACY wins. With a size that fitted
    // nothing above, this list is empty as well and the last return decides.
    if (contains(device.supported, A::STEREO)) {
        std::vector<const Profile*> stereo;
        for (const auto& row : profiles()) {
            if (row.algorithm == A::STEREO && fitsIfSized(row, size)) stereo.push_back(&row);
        }
        if (const auto* best = bestByFps(stereo)) return {A::STEREO, best->config};
    }
    return {A::STEREO, P::FAST_ACCURACY};
}

// Limits the choice to NEURAL rows, for when that algorithm is already settled. The fallbacks
// ignore both rate and size, and a zoo without any model from the table ends in an exception.
DeviceModelZoo neuralModelFor(float fps, std::optional<Size> size, const std::vector<DeviceModelZoo>& models) {
    for (const auto& row : profiles()) {
        if (row.algorithm == A::NEURAL && servesFps(row, fps) && passesModelRule(row, models) && fitsIfSized(row, size)) {
            return std::get<DeviceModelZoo>(row.config);
        }
    }
    // Nothing serves the request: the medium network when the zoo has it, else the first
    // network the zoo has, never one the device cannot load.
    if (contains(models, M::NEURAL_DEPTH_MEDIUM)) return M::NEURAL_DEPTH_MEDIUM;
    for (const auto& row : profiles()) {
        if (row.algorithm == A::NEURAL && passesModelRule(row, models)) return std::get<DeviceModelZoo>(row.config);
    }
    throw std::runtime_error("Depth selected NeuralDepth model is not available on this device.");
}

void requireProfileFor(Algorithm algorithm, Size size) {
    std::uint32_t maxWidth = 0;
    std::uint32_t maxHeight = 0;
    bool any = false;
    for (const auto& row : profiles()) {
        if (row.algorithm != algorithm) continue;
        if (profileFits(row, size.first, size.second)) return;
        any = true;
        // Width and height are maximised separately and only feed the error message.
        maxWidth = std::max(maxWidth, row.width);
        maxHeight = std::max(maxHeight, row.height);
    }
    // An algorithm without rows, such as TOF, has no limit here and passes.
    if (!any) return;
    throw std::runtime_error(fmt::format(
        "Depth: resolution exceeds the maximum supported by the requested algorithm (largest profile: {}x{}).", maxWidth,
        maxHeight));
}

void requireStereoWidthMultiple(std::uint32_t width, std::uint32_t height) {
    // 1280 passes, while 1000 leaves a remainder of 8 and throws. The height appears only in the
    // message.
    if (width % kStereoWidthMultiple != 0) {
        throw std::runtime_error(fmt::format("Depth: StereoDepth requires width to be a multiple of {} (requested {}x{}).",
                                             kStereoWidthMultiple, width, height));
    }
}

std::string configName(const Config& config) {
    return toString(config);
}

}  // namespace tavk::node::depth
