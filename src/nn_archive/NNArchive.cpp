/*
 * Loads a neural network archive and answers questions about its model and configuration. The
 * constructor reads the configuration first, takes the model's path from it, derives the model
 * type from that path and then loads the model's bytes into the holder for that type. The getters
 * work on this stored state and do not open the archive again. Asking for a model format that the
 * archive does not hold gives an empty result, while an index out of range throws.
 */
#include "tavk/nn_archive/NNArchive.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "device/firmware/BlobSource.hpp"
#include "tavk/capabilities/ImgFrameCapability.hpp"
#include "tavk/utility/ArchiveUtil.hpp"

namespace tavk {

// modelType tells which holder is filled. The model getters test both the type and the pointer
// before they read one.
struct NNArchive::Impl {
    model::ModelType modelType = model::ModelType::OTHER;
    NNArchiveOptions options;
    std::shared_ptr<NNArchiveVersionedConfig> versionedConfig;
    // Exactly one of these is set, the one of the model type.
    std::shared_ptr<OpenVINO::Blob> blob;
    std::shared_ptr<OpenVINO::SuperBlob> superblob;
    // Raw bytes for both DLC and OTHER models.
    std::shared_ptr<std::vector<std::uint8_t>> otherModelFormat;
};

NNArchive::NNArchive(const std::filesystem::path& archivePath, NNArchiveOptions options) {
    auto state = std::make_shared<Impl>();
    state->options = options;
    // A failing status query throws filesystem_error ("exists"); a directory passes here.
    if (!std::filesystem::exists(archivePath)) {
        throw std::runtime_error(fmt::format("Archive file does not exist: {}", archivePath.string()));
    }
    // Has to come before the model is read, since only the configuration says which entry of the
    // archive is the model.
    state->versionedConfig = std::make_shared<NNArchiveVersionedConfig>(archivePath, options.compression);

    const std::string& modelPath = state->versionedConfig->getConfig<nn_archive::v1::Config>().model.metadata.path;
    // The type is decided from the path alone, before any of the model's bytes are read.
    state->modelType = model::readModelType(std::filesystem::path(modelPath));
    switch (state->modelType) {
        case model::ModelType::BLOB:
            state->blob = std::make_shared<OpenVINO::Blob>(
                blobFromSource(readModelFromArchive(archivePath, modelPath, options),
                               fmt::format("model {} of NN archive {}", modelPath, archivePath.string())));
            break;
        case model::ModelType::SUPERBLOB:
            state->superblob =
                std::make_shared<OpenVINO::SuperBlob>(readModelFromArchive(archivePath, modelPath, options));
            break;
        // These bytes are kept as they are, without being parsed; getOtherModelFormat hands them
        // out for both types.
        case model::ModelType::DLC:
        case model::ModelType::OTHER:
            state->otherModelFormat =
                std::make_shared<std::vector<std::uint8_t>>(readModelFromArchive(archivePath, modelPath, options));
            break;
        case model::ModelType::NNARCHIVE:
            throw std::runtime_error(
                "NNArchive inside NNArchive is not supported. Please unpack the inner archive first.");
    }
    // The state is published only once it is complete; any throw above discards it.
    impl = std::move(state);
}

// Returns the bytes of one entry, or throws when the archive has no such entry. An entry that is
// found but empty is not an error here and gives an empty vector.
std::vector<std::uint8_t> NNArchive::readModelFromArchive(const std::filesystem::path& archivePath,
                                                          const std::string& modelPathInArchive,
                                                          NNArchiveOptions options) {
    // A second sequential scan from the start: the archive is not indexed.
    std::vector<std::uint8_t> bytes;
    bool found = false;
    {
        // The inner scope destroys the reader before the result is judged, so the archive is no
        // longer held when the error is thrown.
        utility::ArchiveUtil reader(archivePath, options.compression);
        found = reader.readEntry(modelPathInArchive, bytes);
    }
    if (!found) {
        throw std::runtime_error(fmt::format("No model {} found in NNArchive {} | Please check your NNArchive.",
                                             modelPathInArchive, archivePath.string()));
    }
    return bytes;
}

const NNArchiveVersionedConfig& NNArchive::getVersionedConfig() const {
    return *impl->versionedConfig;
}

model::ModelType NNArchive::getModelType() const {
    return impl->modelType;
}

std::optional<OpenVINO::Blob> NNArchive::getBlob() const {
    if (impl->modelType != model::ModelType::BLOB || !impl->blob) return std::nullopt;
    return *impl->blob;
}

std::optional<OpenVINO::SuperBlob> NNArchive::getSuperBlob() const {
    if (impl->modelType != model::ModelType::SUPERBLOB || !impl->superblob) return std::nullopt;
    return *impl->superblob;
}

std::optional<std::vector<std::uint8_t>> NNArchive::getOtherModelFormat() const {
    const auto type = impl->modelType;
    // Both types share one holder, so either is accepted. The bytes are returned as a full copy on
    // each call, which is costly for a large model.
    if ((type != model::ModelType::DLC && type != model::ModelType::OTHER) || !impl->otherModelFormat) {
        return std::nullopt;
    }
    return *impl->otherModelFormat;
}

// A blob names its own platform, whereas for a superblob and a DLC the model type alone decides.
// An empty list means that no platform can be derived, as for OTHER or for a blob built for a
// platform not tested here.
std::vector<Platform> NNArchive::getSupportedPlatforms() const {
    const auto& blob = impl->blob;
    switch (impl->modelType) {
        case model::ModelType::BLOB:
            if (blob && blob->platform == Platform::QRNC2) return {Platform::QRNC2};
            if (blob && blob->platform == Platform::QRNC3) return {Platform::QRNC3};
            return {};
        case model::ModelType::SUPERBLOB:
            return {Platform::QRNC2};
        case model::ModelType::DLC:
            return {Platform::QRNC4};
        case model::ModelType::NNARCHIVE:
        case model::ModelType::OTHER:
            break;
    }
    return {};
}

// Returns a copy of the head. Indices start at 0, so with two heads 0 and 1 are valid and 2
// throws; a configuration without heads throws for any index.
nn_archive::v1::Head NNArchive::getHeadConfig(std::uint32_t index) const {
    const auto& heads = getConfig<nn_archive::v1::Config>().model.heads;
    if (!heads) throw std::runtime_error("No heads defined in NNArchive config.");
    if (index >= heads->size()) throw std::runtime_error("Head index out of bounds in NNArchive config.");
    return (*heads)[index];
}

// The reference points into the stored configuration, so it must not outlive the state that holds
// it.
const nn_archive::v1::Input& NNArchive::input(std::uint32_t index) const {
    const auto& inputs = getConfig<nn_archive::v1::Config>().model.inputs;
    if (index >= inputs.size()) throw std::runtime_error("Input index in NNArchive is out of bounds");
    return inputs[index];
}

// The pair is (width, height), the reverse of the order in the shape. An unknown or missing
// layout, or a shape without four dimensions, gives an empty result; a bad index throws in
// input().
std::optional<std::pair<std::uint32_t, std::uint32_t>> NNArchive::getInputSize(std::uint32_t index) const {
    const auto& in = input(index);
    if (!in.layout || (*in.layout != "NCHW" && *in.layout != "NHWC")) return std::nullopt;
    if (in.shape.size() != 4) return std::nullopt;
    // Checks batch and channels as well as the two sizes. Without it the cast to unsigned below
    // would turn -1 into 4294967295.
    for (const auto dimension : in.shape) {
        if (dimension < 0) throw std::runtime_error("Input shape must be positive in NNArchive");
    }
    const auto low32 = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
    // NCHW {1, 3, 480, 640} gives (640, 480) from positions 3 and 2. NHWC {1, 480, 640, 3} gives
    // the same pair from positions 2 and 1.
    if (*in.layout == "NCHW") return std::make_pair(low32(in.shape[3]), low32(in.shape[2]));
    return std::make_pair(low32(in.shape[2]), low32(in.shape[1]));
}

std::optional<std::uint32_t> NNArchive::getInputWidth(std::uint32_t index) const {
    // The layout and sign rules of getInputSize apply here too, so a negative height also makes
    // the width query throw.
    const auto size = getInputSize(index);
    if (!size) return std::nullopt;
    return size->first;
}

std::optional<std::uint32_t> NNArchive::getInputHeight(std::uint32_t index) const {
    const auto size = getInputSize(index);
    if (!size) return std::nullopt;
    return size->second;
}

std::optional<ImgResizeMode> NNArchive::getInputResizeMode(std::uint32_t index) const {
    // An absent mode is passed on as an empty result, leaving the choice to the caller. The texts
    // are compared exactly, including upper case.
    const auto& mode = input(index).preprocessing.resizeMode;
    if (!mode) return std::nullopt;
    if (*mode == "CROP") return ImgResizeMode::CROP;
    if (*mode == "STRETCH") return ImgResizeMode::STRETCH;
    if (*mode == "LETTERBOX") return ImgResizeMode::LETTERBOX;
    // The configuration reader refuses any other text.
    throw std::runtime_error("Invalid preprocessing resize_mode: " + *mode);
}

}  // namespace tavk
