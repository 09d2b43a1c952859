#include "tavk/utility/LogCollection.hpp"

#include <fmt/format.h>

#include <chrono>

#include "cloud/http/HttpClient.hpp"
#include "device/crashdump/CrashDumpStore.hpp"
#include "tavk/build/version.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/SHA1.hpp"

namespace tavk::logCollection {
namespace {

const char* const DEFAULT_LOG_COLLECTION_URL = "https://logs.vyre-ai.com";
// A crashed device's session waits for the upload: it must not hang on a silent service.
constexpr int DEFAULT_UPLOAD_TIMEOUT_MS = 60000;

}  // namespace

std::string sanitizeCrashDumpTimestamp(std::string timestamp) {
    for (char& c : timestamp) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        if (!keep) c = '_';
    }
    return timestamp;
}

std::string getCrashDumpFilename(const CrashDump& dump) {
    const std::string stamp = dump.crashdumpTimestamp.empty() ? "unknown_time" : sanitizeCrashDumpTimestamp(dump.crashdumpTimestamp);
    return fmt::format("crash_dump_{}.tar.gz", stamp);
}

std::string platformToString(ZiprailPlatform_t platform) {
    switch (platform) {
        case ZIP_RAIL_ANY_PLATFORM: return "ZIP_RAIL_ANY_PLATFORM";
        case ZIP_RAIL_MYRIAD_2: return "ZIP_RAIL_MYRIAD_2";
        case ZIP_RAIL_MYRIAD_X: return "ZIP_RAIL_MYRIAD_X";
        case ZIP_RAIL_QRNC3: return "ZIP_RAIL_QRNC3";
        case ZIP_RAIL_QRNC4: return "ZIP_RAIL_QRNC4";
    }
    return "INVALID_ENUM_VALUE";
}

std::string protocolToString(ZiprailProtocol_t protocol) {
    switch (protocol) {
        case ZIP_RAIL_USB_VSC: return "ZIP_RAIL_USB_VSC";
        case ZIP_RAIL_USB_CDC: return "ZIP_RAIL_USB_CDC";
        case ZIP_RAIL_PCIE: return "ZIP_RAIL_PCIE";
        case ZIP_RAIL_IPC: return "ZIP_RAIL_IPC";
        case ZIP_RAIL_TCP_IP: return "ZIP_RAIL_TCP_IP";
        case ZIP_RAIL_LOCAL_SHDMEM: return "ZIP_RAIL_LOCAL_SHDMEM";
        case ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM: return "ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM";
        case ZIP_RAIL_USB_EP: return "ZIP_RAIL_USB_EP";
        case ZIP_RAIL_NMB_OF_PROTOCOLS: return "ZIP_RAIL_NMB_OF_PROTOCOLS";
        case ZIP_RAIL_ANY_PROTOCOL: return "ZIP_RAIL_ANY_PROTOCOL";
    }
    return "INVALID_ENUM_VALUE";
}

bool sendLogsToServer(const std::optional<FileWithSHA1>& pipelineFile, const std::optional<FileWithSHA1>& crashDumpFile,
                      const DeviceInfo& deviceInfo) {
    auto& log = Logging::getInstance().logger;
    if (!pipelineFile && !crashDumpFile) {
        log.error("Incorrect usage of sendLogsToServer, at least one of the files must be present");
        return false;
    }
    http::Request request;
    request.method = http::Method::Post;
    request.url = utility::getEnvAs<std::string>("TARVIK_LOG_COLLECTION_URL", DEFAULT_LOG_COLLECTION_URL, log, false) + "/logs";
    const int timeoutMs = utility::getEnvAs<int>("TARVIK_LOG_UPLOAD_TIMEOUT", DEFAULT_UPLOAD_TIMEOUT_MS, log, false);
    request.timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : DEFAULT_UPLOAD_TIMEOUT_MS);
    auto text = [&](std::string name, std::string value) { request.multipart.push_back({std::move(name), std::move(value), std::nullopt, "", ""}); };
    auto file = [&](std::string name, const FileWithSHA1& f) {
        // A file part needs a file name; the pipeline description has none of its own.
        request.multipart.push_back({std::move(name), f.content, std::nullopt, f.fileName.empty() ? "pipeline.json" : f.fileName, ""});
    };
    if (pipelineFile) {
        file("pipelineFile", *pipelineFile);
        text("pipelineId", pipelineFile->sha1);
    }
    if (crashDumpFile) {
        file("crashDumpFile", *crashDumpFile);
        text("crashDumpId", crashDumpFile->sha1);
    }
    text("platform", platformToString(deviceInfo.platform));
    text("connectionType", protocolToString(deviceInfo.protocol));
    text("osPlatform", platform::getOSPlatform());
    text("tarvikVersion", fmt::format("{}-{}", build::VERSION, build::COMMIT));
    text("productId", deviceInfo.getDeviceId());
    const auto response = http::send(request);
    if (response.status == 200 && !response.transportFailed()) {
        log.info("Logs sent successfully");
        return true;
    }
    log.info("Failed to send logs, status code: {}, {}", response.status, response.body);
    return false;
}

std::optional<std::filesystem::path> logCrashDump(const std::optional<PipelineSchema>& pipelineSchema, const CrashDump& dump,
                                                  const DeviceInfo& deviceInfo) {
    auto& log = Logging::getInstance().logger;
    if (utility::getEnvAs<std::string>("TARVIK_CRASHDUMP", "", log, false) == "0") {
        log.warn("Crash dump logging disabled");
        return std::nullopt;
    }
    // One tar write: the stored file and the upload are the same bytes.
    const auto bytes = dump.toBytes();
    const auto path = storeCrashDump(bytes, dump, deviceInfo);

    FileWithSHA1 crashFile;
    crashFile.content.assign(bytes.begin(), bytes.end());
    crashFile.sha1 = calculateSHA1(crashFile.content);
    crashFile.fileName = getCrashDumpFilename(dump);
    std::optional<FileWithSHA1> pipelineFile;
    if (pipelineSchema) {
        FileWithSHA1 f;
        f.content = nlohmann::json(*pipelineSchema).dump();
        f.sha1 = calculateSHA1(f.content);
        pipelineFile = std::move(f);
    }
    const bool feedbackOff = !utility::getEnvAs<std::string>("TARVIK_DISABLE_FEEDBACK", "", log, true).empty();
    const bool collectionOff = utility::getEnvAs<bool>("TARVIK_DISABLE_CRASHDUMP_COLLECTION", false, log, true);
    if (feedbackOff || collectionOff) {
        log.info("Crash dump upload disabled by environment.");
        return path;
    }
    log.info("Logging enabled");
    if (sendLogsToServer(pipelineFile, crashFile, deviceInfo))
        log.info("Crash dump logs sent to server");
    else
        log.warn("Failed to send crash dump logs to the server.");
    return path;
}

}  // namespace tavk::logCollection
