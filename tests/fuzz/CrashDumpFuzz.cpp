// Crash-dump files: a stored dump of either platform loaded back (its archive, metadata, extra
// data and payload), then written and loaded again.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzHarness.hpp"
#include "tavk/device/CrashDump.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"
#include "tavk/device/CrashDumpQRNC4.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

using fuzz::Bytes;

// The entry names a dump file holds; a record's first byte picks one.
const char* const CRASH_DUMP_ENTRIES[] = {"metadata.json", "extra.json", "crash_reports.json", "crash_dump.tar.gz",
                                          "other.bin"};

void loadCrashDump(const Bytes& file) {
    std::unique_ptr<tavk::CrashDump> dump;
    try {
        dump = tavk::CrashDump::fromBytes(file);
    } catch (const std::exception& e) {
        fuzz::refused("crash dump load", e);
        return;
    }
    (void)dump->getPlatform();
    (void)dump->getCrashDumpVersion();
    if (auto* qrnc2 = dynamic_cast<tavk::CrashDumpQRNC2*>(dump.get())) (void)qrnc2->crashReportCollection.str();
    // A dump that loaded is written again; what it writes must load.
    Bytes again;
    try {
        again = dump->toBytes();
    } catch (const std::exception& e) {
        fuzz::refused("crash dump write", e);
        return;  // text that cannot be written as JSON (the writer is strict about UTF-8)
    }
    (void)tavk::CrashDump::fromBytes(again);
}

// First byte, bit 0 set: the rest are records, each an entry (its first byte picks the name)
// packed by the harness into a gzip-compressed tar (bit 1 clear) or a plain one; clear: the rest
// is the dump file itself.
void runCrashDump(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    if ((data[0] & 1) == 0) {
        loadCrashDump(Bytes(data + 1, data + size));
        return;
    }
    fuzz::Records records{data + 1, size - 1};
    Bytes record;
    std::uint32_t repeat = 0;
    std::vector<std::pair<std::string, Bytes>> entries;
    while (records.next(record, repeat) && entries.size() < 8) {
        if (record.empty()) continue;
        const auto count = sizeof CRASH_DUMP_ENTRIES / sizeof CRASH_DUMP_ENTRIES[0];
        entries.emplace_back(CRASH_DUMP_ENTRIES[record[0] % count], Bytes(record.begin() + 1, record.end()));
    }
    loadCrashDump(fuzz::tarOf(entries, (data[0] & 2) == 0));
}

Bytes crashDumpEntry(std::uint8_t name, const std::string& text) {
    return fuzz::withPrefix({name}, text);
}

std::vector<Bytes> crashDumpSeeds() {
    std::vector<Bytes> out;
    tavk::CrashDumpQRNC2 qrnc2;
    qrnc2.deviceId = "14442C10D13EABCE00";
    qrnc2.tarvikVersion = "3.0.0";
    qrnc2.extra = {{"application", "vyre-demo"}, {"runs", 3}};
    tavk::CrashDumpQRNC2::CrashReport report;
    report.errorSourceInfo.assertContext.fileName = "pipeline.cpp";
    report.errorSourceInfo.assertContext.line = 42;
    report.threadCallstack.emplace_back();
    report.threadCallstack.back().threadName = "main";
    report.threadCallstack.back().callStack.emplace_back();
    qrnc2.crashReportCollection.crashReports.push_back(report);
    tavk::CrashDumpQRNC4 qrnc4;
    qrnc4.deviceId = "19443010A1B2C3D4E5";
    qrnc4.crashDumpArchive = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    qrnc4.originalFilename = "core_dump.tar.gz";
    for (const tavk::CrashDump* dump : {static_cast<const tavk::CrashDump*>(&qrnc2), static_cast<const tavk::CrashDump*>(&qrnc4)}) {
        out.push_back(fuzz::withPrefix({0}, dump->toBytes()));
    }
    // The same entries as records, so mutations reach the JSON inside.
    Bytes records{1};
    fuzz::appendRecord(records, crashDumpEntry(0, R"({"platform": "QRNC2", "crashdumpVersion": "1.0.0", "deviceId": "X"})"));
    fuzz::appendRecord(records, crashDumpEntry(1, R"({"note": "fuzz"})"));
    fuzz::appendRecord(records, crashDumpEntry(2, nlohmann::json(qrnc2.crashReportCollection).dump()));
    out.push_back(records);
    Bytes plain{3};
    fuzz::appendRecord(plain, crashDumpEntry(0, R"({"platform": "QRNC4", "originalFilename": "../core"})"));
    fuzz::appendRecord(plain, crashDumpEntry(3, "not gzip"));
    out.push_back(plain);
    return out;
}

TARVIK_FUZZ_HARNESS(crash_dump, runCrashDump, crashDumpSeeds)

}  // namespace
