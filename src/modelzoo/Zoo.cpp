/*
 * Resolves a model description to the path of a local file, taken from the cache when it is still
 * valid and downloaded otherwise. The single-model function builds a ZooManager, checks cache,
 * lock and network in that order, and returns as soon as a usable copy is found. The folder
 * function runs it once per YAML file and counts the failures.
 */
#include "tavk/modelzoo/Zoo.hpp"

#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "modelzoo/DownloadProgress.hpp"
#include "modelzoo/ZooManager.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Telemetry.hpp"
#include "utility/text/YamlHelpers.hpp"

namespace tavk {
namespace fs = std::filesystem;

std::string getModelFromZoo(const NNModelDescription& description, bool useCached, const fs::path& cacheDirectory,
                            const std::string& apiKey, const std::string& progressFormat) {
    if (!description.check()) throw std::runtime_error("Invalid model description:\n" + description.toString());

    // The constructor tries to take the model's lock, and the manager keeps it until this function
    // returns, so the checks below and the download happen under one lock.
    ZooManager manager(description, cacheDirectory, apiKey);
    const bool cached = manager.isModelCached();
    const bool hasFolderLock = manager.hasLock();
    // Without the lock nothing in the cache may be changed, so the only choices are the existing
    // copy, returned without a hash check, or an error.
    if (!hasFolderLock) {
        if (!cached) throw std::runtime_error("Model is not cached and no lock is held. Please check the cache directory permissions.");
        const std::string path = manager.loadModelFromCache();
        logger::info(
            "Model is cached but model lock could not be acquired (likely due to insufficient write permissions). Using cached model "
            "located at {}",
            path);
        return path;
    }

    // The metadata file is part of a complete download, so a folder without it counts as
    // unfinished and is not used below.
    const bool metadataPresent = fs::exists(manager.getMetadataFilePath());
    const bool useCachedModel = useCached && cached && metadataPresent;
    const bool performInternetCheck = utility::getEnvAs<bool>("TARVIK_ZOO_INTERNET_CHECK", true, true);
    // The short circuit skips the health request entirely when the check is turned off; the code
    // below then behaves as if offline.
    const bool internetAvailable = performInternetCheck && ZooManager::connectionToZooAvailable();
    logger::info(
        "Model is cached: {} | Metadata present: {} | Use cached model: {} | Perform internet check: {} | Internet is available: {} | "
        "useCached: {} | has folder lock: {}",
        cached, metadataPresent, useCachedModel, performInternetCheck, internetAvailable, useCached, hasFolderLock);

    nlohmann::json response;
    std::optional<nlohmann::json> usageProperties;
    if (internetAvailable) {
        // Throws on an error reply, so past this point the response of an online run has both hash
        // and download_links.
        response = manager.fetchModelDownloadLinks();
        // Fetched before the cache decision because both the cached and the downloaded outcome
        // report it. Offline it stays empty and nothing is sent.
        if (utility::Telemetry::isTelemetryEnabled()) usageProperties = manager.getModelLoadedTelemetryProperties(response);
    }

    if (useCachedModel) {
        if (!internetAvailable) {
            const std::string path = manager.loadModelFromCache();
            logger::info("Using cached model located at {}", path);
            return path;
        }
        // The hub's hash decides whether the copy is current: equal hashes return the cached file,
        // different ones fall through to the download.
        const auto responseHash = response.at("hash").get<std::string>();
        const auto cachedHash = utility::yamlGet(utility::loadYaml(manager.getMetadataFilePath()), "hash");
        if (responseHash == cachedHash) {
            const std::string path = manager.loadModelFromCache();
            logger::info("Using cached model located at {}", path);
            emitZooModelLoadedTelemetry(usageProperties, true);
            return path;
        }
        logger::warn("Cached model hash does not match response hash, downloading anew ...");
    }

    // A complete cached copy is only replaced once its replacement is complete; an incomplete
    // folder is of no use to anyone.
    if (cached && !metadataPresent) {
        logger::info("Removing cached model folder");
        manager.removeModelCacheFolder();
    }
    if (!performInternetCheck)
        throw std::runtime_error("Model no available. Please set TARVIK_ZOO_INTERNET_CHECK to 1 to download models from the model zoo.");
    if (!internetAvailable)
        throw std::runtime_error("Model not available. No internet connection available. Could not connect to host: " +
                                 modelzoo::getHealthEndpoint());

    // The progress hook points into this reporter, so it has to live through downloadModel. An
    // unknown format throws here, before any file is fetched.
    const auto reporter =
        getCprCallback(progressFormat, description.globalMetadataKey.empty() ? description.model : description.globalMetadataKey);
    logger::info("Downloading model from model zoo");
    manager.downloadModel(response, reporter->getCprProgressCallback());
    const std::string path = manager.loadModelFromCache();
    emitZooModelLoadedTelemetry(usageProperties, false);
    return path;
}

bool downloadModelsFromZoo(const fs::path& path, const fs::path& cacheDirectory, const std::string& apiKey, const std::string& format) {
    logger::info("Downloading models from zoo");
    if (!fs::exists(path)) throw std::runtime_error(fmt::format("Path does not exist: {}", path.string()));

    // The list is completed first so that the total is known for the "[1 / 3]" counters.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        // With path "zoo", the entry "zoo/a/net.yaml" becomes "a/net.yaml". fromYamlFile gets path
        // as its models folder and keeps this short name as the metadata key.
        const fs::path relative = entry.path().lexically_relative(path).lexically_normal();
        if (!utility::isYamlFile(relative)) continue;
        logger::debug("Found model in folder {}: {}", path.string(), relative.string());
        files.push_back(relative);
    }

    std::size_t succeeded = 0;
    std::size_t failed = 0;
    const std::size_t count = files.size();
    for (std::size_t i = 1; i <= count; ++i) {
        const fs::path& file = files[i - 1];
        // The try block is per file, so one bad description or failed download is counted and the
        // loop goes on.
        try {
            logger::info("Downloading model [{} / {}]: {}", i, count, file.string());
            const auto description = NNModelDescription::fromYamlFile(file, path);
            getModelFromZoo(description, true, cacheDirectory, apiKey, format);
            logger::info("Downloaded model [{} / {}]: {}", i, count, file.string());
            ++succeeded;
        } catch (const std::exception& e) {
            ++failed;
            const std::string message =
                fmt::format("Failed to download model [{} / {}]: {} in folder {}\n{}", i, count, file.string(), path.string(), e.what());
            // With "json" the error goes to the standard output as a JSON line beside the progress
            // lines, so a program reading that stream sees it too.
            if (format == "json") {
                nlohmann::json line;
                line["detail"] = message;
                line["log_type"] = "error";
                line["model_name"] = file.string();
                std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
            } else {
                logger::error(message);
            }
        }
    }
    logger::info("Downloaded {} models from folder {} | {} failed.", succeeded, path.string(), failed);
    // A folder without YAML files also returns true, since nothing failed.
    return failed == 0;
}

}  // namespace tavk
