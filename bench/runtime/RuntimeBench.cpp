// Unpacking the device package against `xz -dc` of the same file, and BSDIFF40 patching against
// the bzip2 decompression of the patch's blocks alone. Prints each figure and its ratio.

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/device/bspatch.h"
#include "tavk/nn_archive/NNArchiveEntry.hpp"
#include "tavk/utility/ArchiveUtil.hpp"
#include "BuildPaths.hpp"

using Bytes = std::vector<std::uint8_t>;

static Bytes readFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector, because the stream iterator is at its
    // end at once; main relies on this to detect an absent package.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Seconds for `runs` calls of `f`: one side of a paired round.
static std::function<double()> repeated(int runs, std::function<void()> f) {
    // The returned function outlives this call, so it owns f. What f itself captures by reference
    // must live until the rounds are over.
    return [runs, f = std::move(f)] {
        return benchsupport::timed([&] {
            for (int i = 0; i < runs; ++i) f();
        });
    };
}

// Reads a BSDIFF40 header number: 8 bytes, lowest first, with the sign in the top bit, which the
// mask drops. The bytes 2C 01 followed by six zeros give 1 * 256 + 44 = 300.
static int64_t offt(const uint8_t* p) {
    uint64_t y = 0;
    for (int i = 7; i >= 0; --i) y = (y << 8) | p[i];
    return static_cast<int64_t>(y & 0x7FFFFFFFFFFFFFFFull);
}

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "runtime_bench", 2);
    const std::string commit = TARVIK_BENCH_DEVICE_COMMIT;
    const std::string package = std::string(TARVIK_BENCH_PACKAGES) + "/tarvik-device-fwp-" + commit + ".tar.xz";
    const Bytes data = readFile(package);
    if (data.empty()) {
        std::printf("no device package at %s\n", package.c_str());
        return 1;
    }
    const auto unpack = repeated(1, [&] {
        // Built anew on each call, since an archive stream is read once from front to back.
        tavk::utility::ArchiveUtil util(data, tavk::NNArchiveEntry::Compression::TAR_XZ);
        struct archive_entry* e = nullptr;
        // One buffer serves all entries. The loop ends when the next header no longer returns
        // ARCHIVE_OK, as at the end of the archive.
        Bytes out;
        while (archive_read_next_header(util.getA(), &e) == ARCHIVE_OK) util.readEntry(e, out);
    });
    const std::string cmd = "xz -dc '" + package + "' > /dev/null";
    const auto xz = repeated(1, [&] {
        // A failed xz would return early and pass for a fast baseline, so the run is aborted.
        if (std::system(cmd.c_str()) != 0) std::abort();
    });
    // The process start is included in xz's side.
    bench.cost("unpack the device package", "xz -dc of the same file", unpack, xz, benchsupport::atMost(1.2));

    const std::string images = TARVIK_BENCH_IMAGES;
    // Without an images directory the unpacking figure stands alone.
    if (images.empty()) return bench.finish();
    const Bytes universal = readFile(images + "/tarvik-device-openvino-universal-" + commit + ".cmd");
    const Bytes patch = readFile(images + "/tarvik-device-openvino-2021.3-" + commit + ".patch");
    // The patch header states the size of the result; allocating it here keeps that out of the
    // timing.
    Bytes out(static_cast<size_t>(bspatch_mem_get_newsize(patch.data(), static_cast<int64_t>(patch.size()))));
    const auto patching = repeated(20, [&] {
        if (bspatch_mem(universal.data(), static_cast<int64_t>(universal.size()), patch.data(),
                        static_cast<int64_t>(patch.size()), out.data()) != 0)
            std::abort();
    });
    // The compressed lengths of the control and diff blocks. The header takes 32 bytes and the
    // extra block fills the rest: in a patch of 1000 bytes with c = 100 and d = 400, the blocks
    // start at 32, 132 and 532, and the last has 468 bytes.
    const int64_t c = offt(&patch[8]), d = offt(&patch[16]);
    Bytes scratch(out.size() * 4 + 65536);
    const auto bzip = repeated(20, [&] {
        const uint8_t* blocks[3] = {&patch[32], &patch[32 + c], &patch[32 + c + d]};
        const int64_t lens[3] = {c, d, static_cast<int64_t>(patch.size()) - 32 - c - d};
        for (int i = 0; i < 3; ++i) {
            // Goes in as the buffer's capacity and comes back as the bytes written, so it is set
            // again for each block. Each block overwrites the one before, as only the time
            // matters.
            unsigned len = static_cast<unsigned>(scratch.size());
            BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(scratch.data()), &len,
                                       const_cast<char*>(reinterpret_cast<const char*>(blocks[i])),
                                       static_cast<unsigned>(lens[i]), 0, 0);
        }
    });
    bench.cost("BSDIFF40 patch universal -> 2021.3", "bzip2 decompression of its blocks alone", patching, bzip,
               benchsupport::atMost(1.2));
    return bench.finish();
}
