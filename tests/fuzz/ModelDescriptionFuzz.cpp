// Model description YAML files, and the YAML files of the model cache that name what a download
// left (a model folder's metadata and the cache-wide metadata).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzHarness.hpp"
#include "modelzoo/ZooManager.hpp"
#include "tavk/modelzoo/NNModelDescription.hpp"

namespace {

using fuzz::Bytes;
namespace fs = std::filesystem;

void readDescription(const std::uint8_t* data, std::size_t size) {
    const fs::path models = fuzz::scratchDirectory() / "models";
    fs::create_directories(models);
    fuzz::writeScratchFile("models/vyre-model.yaml", data, size);
    tavk::NNModelDescription description;
    try {
        // Looked up by name in the models folder, as an application names its models.
        description = tavk::NNModelDescription::fromYamlFile("vyre-model", models);
    } catch (const std::exception& e) {
        fuzz::refused("model description", e);
        return;
    }
    (void)description.toString();
    (void)description.check();
    (void)tavk::SlugComponents::split(description.model).merge();
    // What was read can be saved, and the saved file reads back as the same description.
    const fs::path saved = fuzz::scratchDirectory() / "saved.yaml";
    tavk::NNModelDescription again;
    try {
        description.saveToYamlFile(saved);
        again = tavk::NNModelDescription::fromYamlFile(saved);
    } catch (const std::exception& e) {
        fuzz::fault("model description saved", e.what());
    }
    again.globalMetadataKey = description.globalMetadataKey;
    if (again.toString() != description.toString()) fuzz::fault("model description saved", "read back differently");
}

void writeCacheFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The bytes as a cached model's metadata and as the cache-wide metadata that lists it.
void readCacheMetadata(const std::uint8_t* data, std::size_t size) {
    const fs::path cache = fuzz::scratchDirectory() / "cache";
    fs::create_directories(cache);
    tavk::NNModelDescription description;
    description.model = "vyre/yolo:coco-416";
    description.platform = "QRNC2";
    description.globalMetadataKey = "vyre-model";
    try {
        tavk::ZooManager manager(description, cache, "fuzz-key");
        const fs::path folder = manager.getModelCacheFolderPath(cache);
        fs::create_directories(folder);
        writeCacheFile(folder / "metadata.yaml", data, size);
        writeCacheFile(folder / "model.blob", data, size > 0 ? 1 : 0);
        writeCacheFile(cache / "metadata.yaml", data, size);
        try {
            (void)manager.loadModelFromCache();
        } catch (const std::exception& e) {
            fuzz::refused("model cache files", e);
        }
        manager.removeModelCacheFolder();
    } catch (const std::exception& e) {
        fuzz::refused("model cache", e);
    }
}

// First byte: 0 a model description file, 1 the model cache's metadata files; then the YAML.
void runModelDescription(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    fuzz::clearScratchDirectory();
    if (data[0] % 2 == 0)
        readDescription(data + 1, size - 1);
    else
        readCacheMetadata(data + 1, size - 1);
}

Bytes descriptionSeed(std::uint8_t mode, const std::string& text) {
    return fuzz::withPrefix({mode}, text);
}

std::vector<Bytes> modelDescriptionSeeds() {
    std::vector<Bytes> out;
    tavk::NNModelDescription description;
    description.model = "vyre/yolo-v6:coco-416";
    description.platform = "QRNC4";
    description.optimizationLevel = "2";
    description.compressionLevel = "1";
    description.snpeVersion = "2.23";
    description.modelPrecisionType = "INT8";
    const fs::path written = fuzz::scratchDirectory() / "seed.yaml";
    description.saveToYamlFile(written);
    std::ifstream in(written, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.push_back(descriptionSeed(0, text));
    out.push_back(descriptionSeed(0, "model: vyre/tiny\nplatform: QRNC2\n"));
    out.push_back(descriptionSeed(0, "model: [a, b]\nplatform: {x: 1}\n"));
    out.push_back(descriptionSeed(0, "&a [*a]\n"));
    out.push_back(descriptionSeed(1, "hash: 0123abcd\nmodel_id: m1\ndownloaded_files:\n  - model.blob\n  - ../escape\n"));
    out.push_back(descriptionSeed(1, "vyre-model:\n  hash: x\n  folder_name: y\nother: 1\n"));
    return out;
}

TARVIK_FUZZ_HARNESS(model_description, runModelDescription, modelDescriptionSeeds)

}  // namespace
