// Opening a 50 MB xz NN archive and reading its model, against `xz -dc` of the same file in the
// same run. The archive is written by Debian tar and xz (one block, so both sides decompress on
// one thread). Usage: bench_nn_archive [MiB]   (default 24)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/nn_archive/NNArchive.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 && argv[1][0] != '-' ? std::strtoul(argv[1], nullptr, 10) : 24;
    benchsupport::Bench bench(argc, argv, "bench_nn_archive", 1);
    char tmpl[] = "/tmp/tarvik_bench_nnarchive_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const fs::path dir = tmpl;

    // Weights are close to incompressible: random bytes with a little structure.
    std::vector<char> model(mib << 20);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < model.size(); i += 4) {
        const auto v = rng();
        model[i] = static_cast<char>(v);
        model[i + 1] = static_cast<char>(v >> 8);
        model[i + 2] = static_cast<char>(v >> 16);
        model[i + 3] = 0;
    }
    std::ofstream(dir / "model.bin", std::ios::binary).write(model.data(), static_cast<std::streamsize>(model.size()));
    std::ofstream(dir / "config.json")
        << R"({"config_version": "1.0", "model": {"metadata": {"name": "bench", "path": "model.bin"},
              "inputs": [{"name": "in", "dtype": "uint8", "input_type": "image", "layout": "NCHW",
                          "shape": [1, 3, 224, 224], "preprocessing": {}}],
              "outputs": [{"name": "out", "dtype": "float32"}]}})";
    const fs::path archive = dir / "bench.tar.xz";
    const std::string d = "'" + dir.string() + "'";
    run("tar -cf - -C " + d + " config.json model.bin | xz -T1 -1 > '" + archive.string() + "'");
    bench.note("archive: %.1f MiB model, %.1f MiB compressed", double(model.size()) / (1 << 20),
               double(fs::file_size(archive)) / (1 << 20));

    // xz's side includes starting a shell and xz (a few milliseconds of a second or more).
    bool same = true;
    bench.cost(
        "NNArchive open + model, xz archive", "xz -dc of the same file",
        [&] {
            const auto start = Clock::now();
            const tavk::NNArchive nnArchive(archive);
            const auto bytes = nnArchive.getOtherModelFormat();
            const double t = seconds(start);
            same = same && bytes && bytes->size() == model.size() &&
                   std::memcmp(bytes->data(), model.data(), model.size()) == 0;
            return t;
        },
        [&] {
            const auto start = Clock::now();
            run("xz -T1 -dc '" + archive.string() + "' > /dev/null");
            return seconds(start);
        },
        benchsupport::atMost(1.5));
    if (!same) {
        std::fprintf(stderr, "model read back differs\n");
        return 1;
    }
    fs::remove_all(dir);
    return bench.finish();
}
