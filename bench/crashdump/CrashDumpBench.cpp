// Writing and loading back a QRNC4 crash dump with a large core dump, against zlib compressing
// the same bytes at its default level alone (for information), and against zlib compressing and
// then uncompressing them: the work a write and a load back cannot do without. Measured in the
// same run.
// Usage: bench_crashdump [MiB]   (default 32 MiB)

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include "../support/Rules.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "tavk/device/CrashDumpQRNC4.hpp"

namespace {

// Something like a core dump: runs of zeros, repeated pages, text and random data.
std::vector<std::uint8_t> coreLike(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 rng(11);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t run = std::min<std::size_t>(size - i, 4096 * (1 + rng() % 8));
        switch (rng() % 4) {
            case 0: break;  // zeros
            case 1:
                for (std::size_t k = 0; k < run; ++k) bytes[i + k] = static_cast<std::uint8_t>(rng());
                break;
            case 2:
                for (std::size_t k = 0; k < run; ++k) bytes[i + k] = static_cast<std::uint8_t>("stack frame 0x"[k % 14]);
                break;
            default:
                for (std::size_t k = 0; k < run; ++k) bytes[i + k] = static_cast<std::uint8_t>((k * 31) >> 4);
        }
        i += run;
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 && argv[1][0] != '-' ? std::strtoul(argv[1], nullptr, 10) : 32;
    benchsupport::Bench bench(argc, argv, "bench_crashdump", 2);
    char tmpl[] = "/tmp/tarvik_bench_crashdump_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path dir = tmpl;
    const auto path = dir / "dump.tar.gz";

    tavk::CrashDumpQRNC4 dump;
    dump.originalFilename = "core.tar.gz";
    dump.deviceId = "18443010C1E5A70F00";
    dump.crashDumpArchive = coreLike(mib << 20);
    const auto& bytes = dump.crashDumpArchive;

    // zlib's output buffer is allocated and touched once, outside the clock.
    std::vector<Bytef> out(compressBound(bytes.size()), 0);
    uLongf compressedSize = 0;
    bool same = true;
    double base = 0, mine = 0;
    const auto writeAndLoad = [&] {
        mine = benchsupport::timed([&] {
            dump.toTar(path);
            const auto loaded = tavk::CrashDump::load(path);
            same = same && dynamic_cast<const tavk::CrashDumpQRNC4&>(*loaded).crashDumpArchive == bytes;
        });
        return mine;
    };
    const auto compress = [&] {
        uLongf size = out.size();
        if (compress2(out.data(), &size, bytes.data(), bytes.size(), Z_DEFAULT_COMPRESSION) != Z_OK) std::abort();
        compressedSize = size;
    };
    bench.cost(
        "crash dump write + load back, core-like bytes", "zlib compress2 default level alone", writeAndLoad,
        [&] { return base = benchsupport::timed(compress); }, benchsupport::noGoal());
    // The uncompressed copy's buffer too is allocated and touched once, outside the clock.
    std::vector<Bytef> back(bytes.size(), 0);
    bench.cost(
        "crash dump write + load back, core-like bytes", "zlib compress2 + uncompress of the same bytes", writeAndLoad,
        [&] {
            return benchsupport::timed([&] {
                compress();
                uLongf size = back.size();
                if (uncompress(back.data(), &size, out.data(), compressedSize) != Z_OK) std::abort();
            });
        },
        benchsupport::atMost(1.2));
    if (!same) {
        std::fprintf(stderr, "the loaded core dump differs\n");
        return 1;
    }
    const auto fileSize = std::filesystem::file_size(path);
    std::filesystem::remove_all(dir);
    bench.note("%zu MiB: zlib %.3f s (%lu bytes), write + load %.3f s (file %lu bytes), last round", mib, base,
               static_cast<unsigned long>(compressedSize), mine, static_cast<unsigned long>(fileSize));
    return bench.finish();
}
