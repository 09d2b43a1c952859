// Small JSON files the library reads back from disk: the record settings of a recording and the
// temporary telemetry ids shared by every process on a cache folder. Beyond not crashing, what a
// reader accepts must be what the file says: an integer setting holds the file's number.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzHarness.hpp"
#include "cloud/telemetry/TmpIdsStore.hpp"
#include "tavk/utility/RecordConfig.hpp"

namespace {

using fuzz::Bytes;
using nlohmann::json;

// An accepted integer member must equal the number under `key` of `holder`, when there is one.
void expectNumber(const char* where, const json& holder, const char* key, std::int64_t read) {
    if (!holder.is_object()) return;
    const auto it = holder.find(key);
    if (it == holder.end() || !it->is_number()) return;
    if (!fuzz::holdsNumber(*it, read)) fuzz::fault(where, std::string(key) + " " + it->dump() + " read as " + std::to_string(read));
}

void runRecordConfig(const std::uint8_t* data, std::size_t size) {
    const json document = json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) return;
    tavk::RecordConfig config;
    try {
        config = document.get<tavk::RecordConfig>();
    } catch (const std::exception& e) {
        fuzz::refused("record settings", e);
        return;
    }
    expectNumber("record settings", document, "compressionLevel", static_cast<std::int64_t>(config.compressionLevel));
    if (config.videoEncoding.enabled) {
        const auto& video = document.at("videoEncoding");
        expectNumber("record settings", video, "bitrate", config.videoEncoding.bitrate);
        expectNumber("record settings", video, "quality", config.videoEncoding.quality);
    }
    // What was read is written back and read again unchanged.
    const auto again = json(config).get<tavk::RecordConfig>();
    if (json(again) != json(config)) fuzz::fault("record settings", "written settings read back differently");
}

std::vector<Bytes> recordConfigSeeds() {
    std::vector<Bytes> out;
    tavk::RecordConfig config;
    config.outputDir = "/tmp/vyre-recording";
    const auto add = [&] {
        const auto text = json(config).dump();
        out.emplace_back(text.begin(), text.end());
    };
    add();
    config.videoEncoding.enabled = false;
    config.compressionLevel = tavk::RecordConfig::CompressionLevel::SLOWEST;
    config.syncCameraOutputs = false;
    add();
    return out;
}

void runTmpIds(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::writeScratchFile("tmpIds.json", data, size);
    tavk::utility::TelemetryTmpIds ids;
    try {
        ids = tavk::utility::readTmpIds(path);
    } catch (const std::exception& e) {
        fuzz::refused("temporary ids", e);
        return;
    }
    const json document = json::parse(data, data + size, nullptr, false);
    if (!document.is_discarded() && document.is_object()) {
        if (const auto it = document.find("tmp_host_id"); it != document.end()) {
            expectNumber("temporary ids", *it, "expires_at_ms", ids.tmpHostIdExpiresAtMs);
        }
        if (const auto it = document.find("rate_limit"); it != document.end()) {
            expectNumber("temporary ids", *it, "expires_at_ms", ids.rateLimitExpiresAtMs);
            expectNumber("temporary ids", *it, "value", ids.rateLimitValue);
        }
    }
    // The record as read is written and read back unchanged.
    tavk::utility::writeTmpIds(path, ids);
    const auto again = tavk::utility::readTmpIds(path);
    if (again.tmpHostId != ids.tmpHostId || again.tmpHostIdExpiresAtMs != ids.tmpHostIdExpiresAtMs ||
        again.rateLimitExpiresAtMs != ids.rateLimitExpiresAtMs || again.rateLimitValue != ids.rateLimitValue ||
        again.tmpDeviceIds.size() != ids.tmpDeviceIds.size()) {
        fuzz::fault("temporary ids", "written ids read back differently");
    }
}

std::vector<Bytes> tmpIdsSeeds() {
    tavk::utility::TelemetryTmpIds ids;
    ids.tmpHostId = "0194a3e2-7c1d-7b2a-9f00-1234567890ab";
    ids.tmpHostIdExpiresAtMs = 1766800005000;
    ids.tmpDeviceIds.push_back({"14442C10D13EABCE00", "0194a3e2-7c1d-7b2a-9f00-000000000001", 1766800005000});
    ids.rateLimitExpiresAtMs = 1766800000500;
    ids.rateLimitValue = 12;
    ids.rateLimitTriggered = true;
    const auto path = fuzz::scratchDirectory() / "seed-tmpIds.json";
    tavk::utility::writeTmpIds(path, ids);
    std::ifstream in(path, std::ios::binary);
    return {Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), Bytes{'{', '}'}};
}

TARVIK_FUZZ_HARNESS(record_config, runRecordConfig, recordConfigSeeds)
TARVIK_FUZZ_HARNESS(tmp_ids, runTmpIds, tmpIdsSeeds)

}  // namespace
