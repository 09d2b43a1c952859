#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/device/OpenVINO.hpp"
#include "tavk/model/ModelType.hpp"
#include "tavk/nn_archive/NNArchiveOptions.hpp"
#include "tavk/nn_archive/NNArchiveVersionedConfig.hpp"

namespace tavk {

// Declared with its capability records; the fixed underlying type makes it complete here.
enum class ImgResizeMode : std::int32_t;

/// A model archive: one tar file (plain, gzip or xz) holding "config.json" and the model file it
/// names. Everything is read when the object is constructed; the file is not kept open, and
/// copies share the configuration and the model, which never change.
class TAVK_API NNArchive {
public:
    /// Opens the archive at `path`; throws when it does not exist, lacks its configuration or
    /// model, or either cannot be read.
    explicit NNArchive(const std::filesystem::path& archivePath, NNArchiveOptions options = {});

    /// The archive's "config.json"; lives as long as this object and its copies.
    const NNArchiveVersionedConfig& getVersionedConfig() const;
    /// The version-1 records of the configuration.
    template <typename T>
    const T& getConfig() const {
        return getVersionedConfig().getConfig<T>();
    }

    /// The kind of the model file the configuration names, from its file name's ending.
    model::ModelType getModelType() const;
    /// A copy of the model when it is of that kind, else empty.
    std::optional<OpenVINO::Blob> getBlob() const;
    /// A copy of the superblob when the model is one, else empty.
    std::optional<OpenVINO::SuperBlob> getSuperBlob() const;
    /// The bytes of a DLC or other model, else empty.
    std::optional<std::vector<std::uint8_t>> getOtherModelFormat() const;

    /// The device platforms the model runs on, from its kind (and a blob's own platform).
    std::vector<Platform> getSupportedPlatforms() const;

    /// A copy of decoding head `index`; throws when there are no heads or the index is too large.
    nn_archive::v1::Head getHeadConfig(std::uint32_t index) const;

    /// (width, height) of input `index` when its layout is "NCHW" or "NHWC" with four dimensions;
    /// throws when the index is too large or a dimension is negative.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> getInputSize(std::uint32_t index) const;
    /// The width of `getInputSize(index)`.
    std::optional<std::uint32_t> getInputWidth(std::uint32_t index) const;
    /// The height of `getInputSize(index)`.
    std::optional<std::uint32_t> getInputHeight(std::uint32_t index) const;
    /// The resize mode of input `index`'s preprocessing, when it names one.
    std::optional<ImgResizeMode> getInputResizeMode(std::uint32_t index) const;

private:
    struct Impl;

    static std::vector<std::uint8_t> readModelFromArchive(const std::filesystem::path& archivePath,
                                                          const std::string& modelPathInArchive,
                                                          NNArchiveOptions options);
    const nn_archive::v1::Input& input(std::uint32_t index) const;

    // Immutable after construction, so copies share it.
    std::shared_ptr<const Impl> impl;
};

}  // namespace tavk
