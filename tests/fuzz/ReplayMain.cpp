// Replays inputs through the harnesses without libFuzzer, so any compiler builds it and CI runs
// it in seconds: the seeds our serializers make, then every file under the regression directory
// of the harness (reproducers of faults found by fuzzing).
//
//   tarvik_fuzz_replay HARNESS REGRESSION_ROOT      seeds, then REGRESSION_ROOT/HARNESS/*
//   tarvik_fuzz_replay HARNESS --files FILE...      the given files (a crash reproducer)
//   tarvik_fuzz_replay HARNESS --write-seeds DIR    writes the seeds as a libFuzzer corpus
//   tarvik_fuzz_replay --list                       the harness names
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzHarness.hpp"

namespace {

fuzz::Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fuzz::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void runOne(const fuzz::Harness& harness, const fuzz::Bytes& input) {
    // An exactly sized heap copy, so a read past the input leaves the allocation.
    auto* copy = new std::uint8_t[input.empty() ? 1 : input.size()];
    if (!input.empty()) std::memcpy(copy, input.data(), input.size());
    harness.run(copy, input.size());
    delete[] copy;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& h : fuzz::registry()) std::printf("%s\n", h.name);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HARNESS (REGRESSION_ROOT | --files FILE... | --write-seeds DIR)\n", argv[0]);
        return 2;
    }
    const fuzz::Harness* harness = nullptr;
    for (const auto& h : fuzz::registry())
        if (std::strcmp(h.name, argv[1]) == 0) harness = &h;
    if (harness == nullptr) {
        std::fprintf(stderr, "no harness named %s\n", argv[1]);
        return 2;
    }
    if (std::strcmp(argv[2], "--write-seeds") == 0 && argc == 4) {
        std::filesystem::create_directories(argv[3]);
        int n = 0;
        for (const auto& seed : harness->seeds()) {
            std::ofstream out(std::filesystem::path(argv[3]) / ("seed-" + std::to_string(n++)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        }
        std::printf("%s: %d seeds written\n", harness->name, n);
        return 0;
    }
    int count = 0;
    if (std::strcmp(argv[2], "--files") == 0) {
        for (int i = 3; i < argc; ++i, ++count) runOne(*harness, readFile(argv[i]));
    } else {
        for (const auto& seed : harness->seeds()) {
            runOne(*harness, seed);
            ++count;
        }
        const auto dir = std::filesystem::path(argv[2]) / harness->name;
        if (std::filesystem::is_directory(dir)) {
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                if (!entry.is_regular_file()) continue;
                runOne(*harness, readFile(entry.path()));
                ++count;
            }
        }
    }
    std::printf("%s: %d inputs replayed\n", harness->name, count);
    return 0;
}
