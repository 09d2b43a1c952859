/*
 * Keeps downloaded models in a cache directory, one folder per model description, named by a hash
 * of its text. Constructing the manager settles the API key and the directory and takes a
 * per-model lock if the directory is writable. A download asks the hub for links and a hash, fills
 * a staging folder, writes the metadata there and then swaps the folder into place. Loading reads
 * that metadata back to find the files. A second metadata file in the cache root maps description
 * keys to folders and has a lock of its own, because downloads of different models share it.
 */
#include "modelzoo/ZooManager.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "modelzoo/DescriptionYaml.hpp"
#include "platform/FileReplace.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/SHA1.hpp"
#include "tavk/utility/Telemetry.hpp"
#include "utility/text/YamlHelpers.hpp"

namespace tavk {
namespace fs = std::filesystem;

namespace {

// The same name serves two places: inside each model folder, and in the cache root for the
// cache-wide file.
const char* const METADATA_FILE = "metadata.yaml";
const char* const MODEL_YAML_FILE = "model.yaml";
const char* const LOCKS_FOLDER = ".locks";
// Guards the cache-wide metadata file, which every model's download rewrites.
const char* const GLOBAL_METADATA_LOCK = "metadata.lock";
// How much of a failed download's reply goes into the error text.
constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;

int internetCheckTimeoutMs() {
    return utility::getEnvAs<int>("TARVIK_ZOO_INTERNET_CHECK_TIMEOUT", 1000, true);
}

// Compares names exactly, case included, and returns the first match. A missing header gives an
// empty string, which downloadModel treats as no announced size.
std::string headerValue(const http::Response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return "";
}

// Accepts a single path component only: "net.dlc" passes, while "", "..", "a/b" and "a\b" do not.
// The explicit length 3 is needed because the set contains a NUL, at which a plain literal would
// end.
bool isSafeFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Allocates the full limit, then shrinks to what was read. A file that cannot be opened yields an
// empty string.
std::string readHead(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Runs `change` on the cache-wide metadata under its own lock and replaces the file whole, so
// concurrent downloads of different models keep each other's entries and a crash never leaves
// half a file.
template <typename Change>
void changeGlobalMetadata(const fs::path& cacheDirectory, const fs::path& file, bool createIfMissing, Change change) {
    fs::create_directories(cacheDirectory / LOCKS_FOLDER);
    auto lock = platform::FileLock::lock(cacheDirectory / LOCKS_FOLDER / GLOBAL_METADATA_LOCK, true);
    // Checked only after the lock is taken, so a file that another lock holder has just created is
    // seen and its entries are kept.
    const bool exists = fs::exists(file);
    if (!exists && !createIfMissing) return;
    YAML::Node metadata = exists ? utility::loadYaml(file) : YAML::Node(YAML::NodeType::Map);
    // A change that returns false leaves the file untouched, which spares a rewrite when there was
    // nothing to alter.
    if (!change(metadata)) return;
    // A failed write is only logged: the model folder has already been installed or removed by
    // then, and that result stands.
    const std::string error = utility::saveYamlReplacing(metadata, file);
    if (!error.empty()) logger::warn("Failed to write {}: {}", file.string(), error);
}

// Puts the complete staging folder where the model folder is, in one step when the system can
// exchange the two; the old contents end up in the staging path.
void installFolder(const fs::path& staging, const fs::path& target) {
    // An exchange needs both paths to exist, so a first install is a plain rename.
    if (!fs::exists(target)) {
        fs::rename(staging, target);
        return;
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return;
    // The fallback takes three renames, and between the first two the target does not exist. An
    // ".old" folder left by an earlier run is cleared first, since a rename onto a folder with
    // contents fails. The last rename leaves the old contents in the staging path, as the exchange
    // does, so the caller cleans up the same way in both cases.
    const fs::path old = fs::path(target.string() + ".old");
    fs::remove_all(old);
    fs::rename(target, old);
    fs::rename(staging, target);
    fs::rename(old, staging);
}

}  // namespace

// Without a key the Authorization header is left out entirely rather than sent empty.
http::Fields makeHubHeaders(const std::string& apiKey) {
    http::Fields headers{{"Content-Type", "application/json"}};
    if (!apiKey.empty()) headers.emplace_back("Authorization", "Bearer " + apiKey);
    return headers;
}

// Derives the details address from the configured download address: ".../v1/models/download/" with
// the id "42" becomes ".../v1/models/42". An endpoint that does not end in "/download" just gets
// the id appended.
std::string getModelDetailsEndpoint(const std::string& modelId) {
    std::string endpoint = modelzoo::getDownloadEndpoint();
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    const std::string suffix = "/download";
    if (endpoint.size() >= suffix.size() && endpoint.compare(endpoint.size() - suffix.size(), suffix.size(), suffix) == 0)
        endpoint.resize(endpoint.size() - suffix.size());
    return endpoint + "/" + modelId;
}

// The status is tested first so that the body of a failed reply, which need not be JSON, is not
// parsed. A reply with status 200 still counts as an error if it is not an object or lacks either
// key that downloadModel needs; a body that is not JSON at all throws from the parser.
bool checkIsErrorHub(const http::Response& response) {
    if (response.status != 200 || response.transportFailed()) return true;
    const auto body = nlohmann::json::parse(response.body);
    return !body.is_object() || !body.contains("hash") || !body.contains("download_links");
}

bool checkIsErrorModelDownload(const http::Response& response) {
    // A body cut short still carries status 200, with the transport error beside it.
    return response.status != 200 || response.transportFailed();
}

namespace {
// The text ends with a newline, so downloadModel can append its line about the stored size.
std::string errorMessage(const char* firstLine, const http::Response& response) {
    return std::string(firstLine) + "HTTP status code: " + std::to_string(response.status) + "\n" +
           "CPR error code: " + std::to_string(response.error) + "\n" + "Response text: " + response.body + "\n";
}
}  // namespace

std::string generateErrorMessageHub(const http::Response& response) {
    return errorMessage("There was an error while sending a request to the Hub\n", response);
}

std::string generateErrorMessageModelDownload(const http::Response& response) {
    return errorMessage("There was an error while downloading the model\n", response);
}

// Cuts the query, then keeps what follows the last slash: ".../files/net.tar.xz?sig=1" gives
// "net.tar.xz". An address whose path ends in a slash leaves an empty name and is refused. Nothing
// is percent-decoded.
std::string getFilenameFromUrl(const std::string& url) {
    const std::string path = url.substr(0, url.find('?'));
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!isSafeFileName(name)) throw std::runtime_error(fmt::format("Refusing file name '{}' of download link {}", name, url));
    return name;
}

// Empty properties mean there is nothing to report. Exceptions stop here because the model is
// already loaded and a failed event must not turn that into an error.
void emitZooModelLoadedTelemetry(std::optional<nlohmann::json> properties, bool fromCache) {
    if (!properties) return;
    try {
        (*properties)["from_cache"] = fromCache;
        utility::Telemetry::getInstance().event("tarvik_zoo_model_loaded", std::move(*properties));
    } catch (const std::exception& e) {
        logger::debug("Failed to emit zoo model loaded telemetry: {}", e.what());
    }
}

// The key comes from the argument, else from the environment, else stays empty; requests then go
// out without authorization. The directory follows the same order but ends with the configured
// default. An unreadable directory is an error, while an unwritable one only means that no lock is
// taken, which callers see through hasLock().
ZooManager::ZooManager(NNModelDescription description, fs::path directory, std::string key)
    : modelDescription(std::move(description)), apiKey(std::move(key)), cacheDirectory(std::move(directory)) {
    if (!apiKey.empty()) {
        logger::info("API key provided");
    } else {
        logger::info("Trying to get API key from environment variable TARVIK_HUB_API_KEY");
        apiKey = utility::getEnvAs<std::string>("TARVIK_HUB_API_KEY", "", true);
        if (!apiKey.empty())
            logger::info("API key found in environment variable TARVIK_HUB_API_KEY");
        else
            logger::info("API key not provided");
    }

    if (cacheDirectory.empty()) {
        logger::info("Trying to get cache directory from environment variable TARVIK_ZOO_CACHE_PATH");
        cacheDirectory = utility::getEnvAs<fs::path>("TARVIK_ZOO_CACHE_PATH", modelzoo::getDefaultCachePath(), false);
    }
    if (cacheDirectory.empty()) throw std::runtime_error("Cache directory is not set");

    if (!platform::checkPathExists(cacheDirectory)) {
        logger::debug("Cache directory does not exist, creating it: {}", cacheDirectory.string());
        std::error_code error;
        // The error_code overload is used so that the exception can name the directory along with
        // the system's reason.
        fs::create_directories(cacheDirectory, error);
        if (error) throw std::runtime_error(fmt::format("Failed to create cache directory: {} | {}", cacheDirectory.string(), error.message()));
    }
    const bool readable = platform::checkReadPermissions(cacheDirectory);
    const bool writable = platform::checkWritePermissions(cacheDirectory);
    logger::debug("Cache directory has read permissions: {}, has write permissions: {}", readable, writable);
    if (!readable) throw std::runtime_error(fmt::format("Cache directory {} is not readable", cacheDirectory.string()));
    if (writable) {
        logger::info("Cache directory has write permissions, creating a .locks folder");
        createFolder(LOCKS_FOLDER);
        // One lock file per model hash, so different models do not block each other. It lies
        // outside the model folder, which is replaced and removed while the lock is held.
        const fs::path lockPath = cacheDirectory / LOCKS_FOLDER / (computeModelHash() + ".lock");
        logger::info("Locking model cache directory: {}", lockPath.string());
        modelLock = platform::FileLock::lock(lockPath, true);
        logger::info("Model cache directory locked: {}", lockPath.string());
    } else {
        logger::info("Cache directory does not have write permissions, skipping lock creation");
    }
}

ZooManager::~ZooManager() = default;

// Hashes the toString() text, which covers the model and the listed options but not
// globalMetadataKey, so two YAML files with equal content share one folder. Any change to that
// text format changes every hash, and existing cache folders would no longer be found.
std::string ZooManager::computeModelHash() const {
    std::istringstream text(modelDescription.toString());
    SHA1 hasher;
    hasher.update(text);
    return hasher.final();
}

std::string ZooManager::getModelCacheFolderName() const {
    return computeModelHash();
}

fs::path ZooManager::getModelCacheFolderPath(const fs::path& directory) const {
    return directory / computeModelHash();
}

fs::path ZooManager::getMetadataFilePath() const {
    return getModelCacheFolderPath(cacheDirectory) / METADATA_FILE;
}

fs::path ZooManager::getGlobalMetadataFilePath() const {
    return cacheDirectory / METADATA_FILE;
}

// Placed beside the model folder so that installing is a rename within one directory. The name
// uses the same hash, so the model's lock covers it as well.
fs::path ZooManager::getStagingFolderPath() const {
    return cacheDirectory / (computeModelHash() + ".partial");
}

// Tells only that the folder exists, not that it is complete; callers look for the metadata file
// as well.
bool ZooManager::isModelCached() const {
    return fs::exists(getModelCacheFolderPath(cacheDirectory));
}

void ZooManager::createFolder(const std::string& name) const {
    fs::create_directories(cacheDirectory / name);
}

// Any failure, a thrown exception included, counts as offline. The timeout bounds how long an
// unreachable host can delay a cached load.
bool ZooManager::connectionToZooAvailable() {
    try {
        http::Request request = http::getRequest(modelzoo::getHealthEndpoint());
        request.timeout = std::chrono::milliseconds(internetCheckTimeoutMs());
        const auto response = http::send(request);
        return !response.transportFailed() && response.status == 200;
    } catch (...) {
        return false;
    }
}

// Sends the slug and platform in every request and the other options only when set, so the hub can
// tell an unset option from a chosen one. On an error reply it throws, after removing a model
// folder that has no metadata file.
nlohmann::json ZooManager::fetchModelDownloadLinks() {
    http::Request request = http::getRequest(modelzoo::getDownloadEndpoint());
    request.parameters = {{"slug", modelDescription.model}, {"platform", modelDescription.platform}};
    const std::pair<const char*, const std::string*> options[] = {{"optimizationLevel", &modelDescription.optimizationLevel},
                                                                  {"compressionLevel", &modelDescription.compressionLevel},
                                                                  {"snpeVersion", &modelDescription.snpeVersion},
                                                                  {"modelPrecisionType", &modelDescription.modelPrecisionType}};
    for (const auto& [name, value] : options)
        if (!value->empty()) request.parameters.emplace_back(name, *value);
    request.headers = makeHubHeaders(apiKey);
    const auto response = http::send(request);
    if (checkIsErrorHub(response)) {
        // A complete cached copy stays: a failing hub is no reason to lose it.
        if (isModelCached() && !fs::exists(getMetadataFilePath())) removeModelCacheFolder();
        throw std::runtime_error(generateErrorMessageHub(response));
    }
    return nlohmann::json::parse(response.body);
}

// Uses the short timeout of the internet check, since the details serve only telemetry and should
// not hold up a load for long. It throws on failure; getModelLoadedTelemetryProperties catches
// that.
nlohmann::json ZooManager::fetchModelDetails(const std::string& modelId) {
    http::Request request = http::getRequest(getModelDetailsEndpoint(modelId));
    request.headers = makeHubHeaders(apiKey);
    request.timeout = std::chrono::milliseconds(internetCheckTimeoutMs());
    const auto response = http::send(request);
    if (response.status != 200 || response.transportFailed()) throw std::runtime_error(generateErrorMessageHub(response));
    auto details = nlohmann::json::parse(response.body);
    if (!details.is_object()) throw std::runtime_error("Model details response is not a JSON object");
    return details;
}

// Expects a response that passed checkIsErrorHub, and the model's lock to be held, since the
// staging and model folders are changed without further locking. Until installFolder runs, a
// failure leaves the present model folder as it was.
void ZooManager::downloadModel(const nlohmann::json& responseJson, const http::ProgressHook& progress) {
    if (!progress) throw std::invalid_argument("downloadModel needs a progress callback");
    const auto links = responseJson.at("download_links").get<std::vector<std::string>>();
    const auto hash = responseJson.at("hash").get<std::string>();
    // A missing id is stored as an empty string, so the metadata file has the same keys in every
    // case.
    const auto optionalText = [&](const char* key) { return responseJson.contains(key) ? responseJson.at(key).get<std::string>() : ""; };

    YAML::Node metadata(YAML::NodeType::Map);
    metadata["hash"] = hash;
    metadata["model_id"] = optionalText("model_id");
    metadata["model_version_id"] = optionalText("model_version_id");
    metadata["model_instance_id"] = optionalText("model_instance_id");
    metadata["downloaded_files"] = YAML::Node(YAML::NodeType::Sequence);
    // A description that has no exact YAML form is refused before anything is downloaded.
    const std::string descriptionText = descriptionToYaml(modelDescription);

    // Files go to a staging folder first; the model folder only ever holds a complete download.
    const fs::path staging = getStagingFolderPath();
    // A run that was cut off can leave files here, and they would otherwise be installed with the
    // new ones.
    fs::remove_all(staging);
    fs::create_directories(staging);
    // Does not return: it clears the staging folder and throws. Errors of the clean-up are ignored
    // so that the original message reaches the caller.
    const auto fail = [&](const std::string& message) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw std::runtime_error(message);
    };

    for (const auto& link : links) {
        std::string name;
        try {
            name = getFilenameFromUrl(link);
        } catch (const std::exception& e) {
            fail(e.what());
        }
        // The two files written after the loop would overwrite a download of the same name.
        if (name == METADATA_FILE || name == MODEL_YAML_FILE)
            fail(fmt::format("Refusing file name '{}' of download link {}: the cache uses that name", name, link));
        const fs::path target = staging / name;
        http::Request request = http::getRequest(link);
        request.outputFile = target;
        request.maxReplyBytes = 0;
        request.progress = progress;
        auto response = http::send(request);
        if (checkIsErrorModelDownload(response)) {
            std::error_code ignored;
            // With an output file set, the reply's text may be on disk instead of in the body, so
            // at most the first 65536 bytes are read back for the message. This has to happen
            // before fail() deletes the folder.
            if (response.body.empty() && fs::exists(target, ignored)) response.body = readHead(target, MAX_ERROR_BODY);
            fail(generateErrorMessageModelDownload(response));
        }
        // Without a transport error the body ended where the reply said; check the stored size too.
        const std::string announced = headerValue(response, "content-length");
        std::error_code sizeError;
        const auto stored = fs::file_size(target, sizeError);
        // Compared as decimal text: "1000" announced with 990 bytes stored is an error. Without
        // the header only a missing or unreadable file fails here.
        if (sizeError || (!announced.empty() && announced != std::to_string(stored))) {
            response.error = response.error != 0 ? response.error : 18;  // a partial file
            fail(generateErrorMessageModelDownload(response) + fmt::format("Stored {} of {} announced bytes\n", sizeError ? 0 : stored, announced));
        }
        // The order of the links is kept and matters, because loadModelFromCache returns the first
        // listed file that exists.
        metadata["downloaded_files"].push_back(name);
    }

    const auto written = [&](const char* file, const std::string& error) {
        if (!error.empty()) fail(fmt::format("Failed to write {}: {}", (staging / file).string(), error));
    };
    // Written only after every link has been stored and checked, so the presence of this file can
    // stand for a complete download.
    written(METADATA_FILE, utility::saveYamlReplacing(metadata, staging / METADATA_FILE));
    written(MODEL_YAML_FILE, platform::writeFileReplacing((staging / MODEL_YAML_FILE).string(), descriptionText));

    const fs::path folder = getModelCacheFolderPath(cacheDirectory);
    installFolder(staging, folder);
    std::error_code ignored;
    // After an exchange this deletes the previous version; after a first install there is nothing
    // left to delete. The new model is already in place, so an error here is ignored.
    fs::remove_all(staging, ignored);

    if (!modelDescription.globalMetadataKey.empty()) {
        // YAML nodes are handles to shared data, so without the clone folder_name would be added
        // to metadata as well.
        YAML::Node entry = YAML::Clone(metadata);
        entry["folder_name"] = computeModelHash();
        changeGlobalMetadata(cacheDirectory, getGlobalMetadataFilePath(), true, [&](YAML::Node& global) {
            global[modelDescription.globalMetadataKey] = entry;
            return true;
        });
    }
}

// The names come from this model's own metadata file; folder only supplies the path they are
// joined to. Listed files that no longer exist are left out without an error.
std::vector<fs::path> ZooManager::getFilesInFolder(const fs::path& folder) const {
    const YAML::Node metadata = utility::loadYaml(getMetadataFilePath());
    std::vector<fs::path> files;
    for (const auto& name : utility::yamlGetList(metadata, "downloaded_files")) {
        // The names were checked when stored; an edited file must not point outside the folder.
        if (!isSafeFileName(name)) continue;
        const fs::path path = folder / name;
        if (fs::exists(path)) files.push_back(path);
    }
    return files;
}

// Returns one absolute path even if several files were downloaded: with "net.tar.xz" and
// "notes.txt" listed in that order it is the first. If that file is gone, the next existing one is
// returned.
std::string ZooManager::loadModelFromCache() const {
    const fs::path folder = getModelCacheFolderPath(cacheDirectory);
    if (!fs::exists(folder)) throw std::runtime_error(fmt::format("Cache folder {} not found.", folder.string()));
    const auto files = getFilesInFolder(folder);
    if (files.empty()) throw std::runtime_error(fmt::format("No files found in cache folder {}", folder.string()));
    return fs::absolute(files.front()).string();
}

void ZooManager::removeModelCacheFolder() const {
    fs::remove_all(getModelCacheFolderPath(cacheDirectory));
    if (modelDescription.globalMetadataKey.empty()) return;
    // The false argument keeps a missing cache-wide file from being created just to delete from
    // it. remove() returns whether the key was there, so the file is rewritten only if an entry
    // was taken out.
    changeGlobalMetadata(cacheDirectory, getGlobalMetadataFilePath(), false,
                         [&](YAML::Node& global) { return global.remove(modelDescription.globalMetadataKey); });
}

// Makes a second request to the hub for the model's details. A missing model_id or any standard
// exception gives an empty result, so telemetry cannot make a load fail.
std::optional<nlohmann::json> ZooManager::getModelLoadedTelemetryProperties(const nlohmann::json& responseJson) {
    try {
        const std::string modelId = responseJson.contains("model_id") ? responseJson.at("model_id").get<std::string>() : "";
        if (modelId.empty()) {
            logger::debug("Skipping zoo model loaded telemetry: download response does not contain model_id");
            return std::nullopt;
        }
        const auto details = fetchModelDetails(modelId);
        // A reply without the flag counts as not official, and both slugs are then sent as
        // "REDACTED". Real names leave the machine only for models that the hub marks as official.
        const bool official = details.contains("is_official") ? details.at("is_official").get<bool>() : false;
        const auto text = [&](const char* key) { return details.contains(key) ? details.at(key).get<std::string>() : ""; };
        nlohmann::json properties;
        properties["is_official"] = official;
        properties["model_slug"] = official ? text("slug") : "REDACTED";
        properties["team_slug"] = official ? text("team_slug") : "REDACTED";
        return properties;
    } catch (const std::exception& e) {
        logger::debug("Failed to fetch zoo model details for telemetry: {}", e.what());
        return std::nullopt;
    }
}

}  // namespace tavk
