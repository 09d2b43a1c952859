#pragma once

#include "utility/InternalApi.hpp"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cloud/http/HttpClient.hpp"
#include "tavk/modelzoo/NNModelDescription.hpp"
#include "tavk/platform/FSLock.hpp"

namespace tavk {

/// Hub request headers: the JSON content type, and the key as a bearer token when there is one.
TAVK_INTERNAL_API http::Fields makeHubHeaders(const std::string& apiKey);
/// The model-details resource of `modelId`, derived from the download endpoint.
TAVK_INTERNAL_API std::string getModelDetailsEndpoint(const std::string& modelId);
/// True when the reply is no usable download-links answer (JSON errors propagate).
TAVK_INTERNAL_API bool checkIsErrorHub(const http::Response& response);
/// True when a file download failed: a transport error or a status other than 200.
TAVK_INTERNAL_API bool checkIsErrorModelDownload(const http::Response& response);
TAVK_INTERNAL_API std::string generateErrorMessageHub(const http::Response& response);
TAVK_INTERNAL_API std::string generateErrorMessageModelDownload(const http::Response& response);
/// The last path segment of a URL (query cut off). Names that would leave the model folder
/// ("", ".", "..", or holding a backslash or NUL) are refused.
TAVK_INTERNAL_API std::string getFilenameFromUrl(const std::string& url);
/// Sends "tarvik_zoo_model_loaded" with the properties and `fromCache` when there are properties.
TAVK_INTERNAL_API void emitZooModelLoadedTelemetry(std::optional<nlohmann::json> properties, bool fromCache);

/// The model cache of one description: its folder, its lock, its metadata and its downloads.
class TAVK_INTERNAL_API ZooManager {
public:
    /// Resolves key and cache directory, prepares the directory and, when it is writable, takes
    /// the model lock (waiting for other threads and processes).
    ZooManager(NNModelDescription modelDescription, std::filesystem::path cacheDirectory, std::string apiKey);
    ~ZooManager();
    ZooManager(const ZooManager&) = delete;
    ZooManager& operator=(const ZooManager&) = delete;

    std::string computeModelHash() const;
    std::string getModelCacheFolderName() const;
    std::filesystem::path getModelCacheFolderPath(const std::filesystem::path& directory) const;
    std::filesystem::path getMetadataFilePath() const;
    std::filesystem::path getGlobalMetadataFilePath() const;
    bool isModelCached() const;
    void createFolder(const std::string& name) const;

    static bool connectionToZooAvailable();
    nlohmann::json fetchModelDownloadLinks();
    nlohmann::json fetchModelDetails(const std::string& modelId);

    /// Downloads every linked file, checked for completeness, into a staging folder and puts it
    /// in place of the model folder only once everything (metadata included) is written.
    void downloadModel(const nlohmann::json& responseJson, const http::ProgressHook& progress);
    std::vector<std::filesystem::path> getFilesInFolder(const std::filesystem::path& folder) const;
    std::string loadModelFromCache() const;
    void removeModelCacheFolder() const;
    std::optional<nlohmann::json> getModelLoadedTelemetryProperties(const nlohmann::json& responseJson);

    bool hasLock() const { return modelLock != nullptr; }
    const std::filesystem::path& getCacheDirectory() const { return cacheDirectory; }
    const std::string& getApiKey() const { return apiKey; }

private:
    std::filesystem::path getStagingFolderPath() const;

    NNModelDescription modelDescription;
    std::string apiKey;
    std::filesystem::path cacheDirectory;
    std::unique_ptr<platform::FileLock> modelLock;
};

}  // namespace tavk
