// Writing and loading back a QRNC4 crash dump with a large core dump, against zlib compressing
// the same bytes at its default level alone, measured in the same run.
// Usage: bench_crashdump [MiB] [runs]   (default 100 MiB, 3 runs; the median is printed)

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "tavk/device/CrashDumpQRNC4.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    char tmpl[] = "/tmp/tarvik_bench_crashdump_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path dir = tmpl;
    const auto path = dir / "dump.tar.gz";

    tavk::CrashDumpQRNC4 dump;
    dump.originalFilename = "core.tar.gz";
    dump.deviceId = "18443010C1E5A70F00";
    dump.crashDumpArchive = coreLike(mib << 20);
    const auto& bytes = dump.crashDumpArchive;

    std::vector<double> baseline;
    std::vector<double> ours;
    uLongf compressedSize = 0;
    for (int r = 0; r < runs; ++r) {
        std::vector<Bytef> out(compressBound(bytes.size()));
        uLongf size = out.size();
        auto start = Clock::now();
        if (compress2(out.data(), &size, bytes.data(), bytes.size(), Z_DEFAULT_COMPRESSION) != Z_OK) return 1;
        baseline.push_back(seconds(start));
        compressedSize = size;

        start = Clock::now();
        dump.toTar(path);
        const auto loaded = tavk::CrashDump::load(path);
        ours.push_back(seconds(start));
        if (dynamic_cast<const tavk::CrashDumpQRNC4&>(*loaded).crashDumpArchive != bytes) {
            std::fprintf(stderr, "the loaded core dump differs\n");
            return 1;
        }
    }
    const auto fileSize = std::filesystem::file_size(path);
    std::filesystem::remove_all(dir);
    const double base = median(baseline);
    const double mine = median(ours);
    std::printf("core dump: %zu MiB, zlib default level alone: %.3f s (%.1f MiB/s, %lu bytes)\n", mib, base,
                mib / base, static_cast<unsigned long>(compressedSize));
    std::printf("crash dump write + load: %.3f s (%.1f MiB/s, file %lu bytes)\n", mine, mib / mine,
                static_cast<unsigned long>(fileSize));
    std::printf("ratio (write + load / zlib alone): %.2f\n", mine / base);
    return 0;
}
