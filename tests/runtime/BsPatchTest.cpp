#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "TestFiles.hpp"
#include "tavk/device/bspatch.h"
#include "BuildPaths.hpp"

using namespace tavk::test;
namespace fs = std::filesystem;

namespace {

Bytes applyPatch(const Bytes& old, const Bytes& patch, int* result) {
    const int64_t size = bspatch_mem_get_newsize(patch.data(), static_cast<int64_t>(patch.size()));
    if (size < 0) {
        *result = -2;
        return {};
    }
    Bytes out(static_cast<size_t>(size));
    *result = bspatch_mem(old.data(), static_cast<int64_t>(old.size()), patch.data(),
                          static_cast<int64_t>(patch.size()), out.data());
    return out;
}

// Runs Debian's bsdiff, an implementation independent of ours.
Bytes bsdiff(const Bytes& oldData, const Bytes& newData) {
    TempDir dir;
    writeFile(dir.path / "old", oldData);
    writeFile(dir.path / "new", newData);
    const std::string cmd = std::string(TARVIK_TEST_BSDIFF) + " " + (dir.path / "old").string() + " " +
                            (dir.path / "new").string() + " " + (dir.path / "patch").string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("bsdiff failed");
    return readFile(dir.path / "patch");
}

void putOfft(uint8_t* p, int64_t v) {
    uint64_t y = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(y >> (8 * i));
    if (v < 0) p[7] |= 0x80;
}

Bytes bzip2(const Bytes& data) {
    Bytes out(data.size() + data.size() / 100 + 600);
    unsigned len = static_cast<unsigned>(out.size());
    char none = 0;  // bzip2 refuses a null source even for zero bytes
    char* src = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len, src, static_cast<unsigned>(data.size()), 9,
                                 0, 0) != BZ_OK) {
        throw std::runtime_error("bzip2 failed");
    }
    out.resize(len);
    return out;
}

struct Triple {
    int64_t x, y, z;
};

// Builds a patch by hand, for control data that bsdiff itself would never write.
Bytes makePatch(const std::vector<Triple>& triples, const Bytes& diff, const Bytes& extra, int64_t newSize) {
    Bytes ctrl;
    for (const auto& t : triples) {
        uint8_t buf[24];
        putOfft(buf, t.x);
        putOfft(buf + 8, t.y);
        putOfft(buf + 16, t.z);
        ctrl.insert(ctrl.end(), buf, buf + 24);
    }
    const Bytes c = bzip2(ctrl), d = bzip2(diff), e = bzip2(extra);
    Bytes patch(32);
    std::memcpy(patch.data(), "BSDIFF40", 8);
    putOfft(&patch[8], static_cast<int64_t>(c.size()));
    putOfft(&patch[16], static_cast<int64_t>(d.size()));
    putOfft(&patch[24], newSize);
    for (const Bytes* b : {&c, &d, &e}) patch.insert(patch.end(), b->begin(), b->end());
    return patch;
}

}  // namespace

TEST(BsPatch, ReproducesFilesPatchedByBsdiff) {
    Bytes edited = randomBytes(50000, 7);
    for (size_t i = 0; i < edited.size(); i += 997) edited[i] ^= 0x33;
    edited.insert(edited.begin() + 20000, 3000, 0xAB);
    struct Case {
        std::string what;
        Bytes oldData, newData;
    };
    const std::vector<Case> cases = {
        {"edited, grown", randomBytes(50000, 7), edited},
        {"shrunk", edited, Bytes(edited.begin() + 100, edited.begin() + 30000)},
        {"unrelated", randomBytes(4000, 8), randomBytes(6000, 9)},
        {"identical", randomBytes(9000, 10), randomBytes(9000, 10)},
        {"from one byte", {7}, randomBytes(300, 11)},
        {"tiny new file", randomBytes(4000, 12), toBytes("abcde")},
        {"to one byte", randomBytes(100, 13), {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes patch = bsdiff(c.oldData, c.newData);
        int result = 0;
        const Bytes out = applyPatch(c.oldData, patch, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, c.newData);
    }
}

TEST(BsPatch, HeaderChecks) {
    const Bytes good = makePatch({}, {}, {}, 0);
    EXPECT_EQ(bspatch_mem_get_newsize(good.data(), 31), -1);
    Bytes magic = good;
    magic[7] = '1';
    EXPECT_EQ(bspatch_mem_get_newsize(magic.data(), static_cast<int64_t>(magic.size())), -1);
    Bytes out(1);
    EXPECT_EQ(bspatch_mem(nullptr, 0, good.data(), 31, out.data()), -1);
    EXPECT_EQ(bspatch_mem(nullptr, 0, magic.data(), static_cast<int64_t>(magic.size()), out.data()), -1);

    Bytes negative = good;
    putOfft(&negative[24], -5);
    EXPECT_EQ(bspatch_mem_get_newsize(negative.data(), static_cast<int64_t>(negative.size())), -1);
    Bytes negativeZero = good;
    negativeZero[31] = 0x80;  // sign bit with magnitude 0
    EXPECT_EQ(bspatch_mem_get_newsize(negativeZero.data(), static_cast<int64_t>(negativeZero.size())), 0);
    EXPECT_EQ(bspatch_mem(nullptr, 0, good.data(), static_cast<int64_t>(good.size()), nullptr), 0);
}

TEST(BsPatch, OldPositionOutsideTheOldFileKeepsTheDifferenceBytes) {
    const Bytes old = {10, 20, 30, 40};
    // Seek two bytes before the start: the first two new bytes have no old byte to add.
    const Bytes patch = makePatch({{0, 0, -2}, {6, 0, 0}}, {1, 1, 1, 1, 1, 1}, {}, 6);
    int result = 0;
    EXPECT_EQ(applyPatch(old, patch, &result), (Bytes{1, 1, 11, 21, 31, 41}));
    EXPECT_EQ(result, 0);
    // A seek as far back as the format allows: no old byte, and no overflowing distance to one.
    const Bytes far = makePatch({{0, 0, -INT64_MAX}, {4, 0, 0}}, {1, 2, 3, 4}, {}, 4);
    EXPECT_EQ(applyPatch(old, far, &result), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(result, 0);
}

TEST(BsPatch, CorruptPatchesFail) {
    const Bytes old = randomBytes(20000, 20);
    Bytes target = old;
    target[5000] ^= 1;
    const Bytes real = bsdiff(old, target);
    auto corrupt = [&](size_t at) {
        Bytes p = real;
        p[at] ^= 0x5A;
        return p;
    };
    Bytes hugeControlLength = real;
    putOfft(&hugeControlLength[8], INT64_C(1) << 40);
    Bytes hugeNewSize = makePatch({{1, 0, 0}}, {1}, {}, 1);
    putOfft(&hugeNewSize[24], INT64_C(1) << 60);

    struct Case {
        std::string what;
        Bytes patch;
    };
    const std::vector<Case> cases = {
        {"damaged control block", corrupt(40)},
        {"damaged difference block", corrupt(32 + 60)},
        {"truncated", Bytes(real.begin(), real.end() - 10)},
        {"control length beyond the patch", hugeControlLength},
        {"copy past the new size", makePatch({{8, 0, 0}}, Bytes(8, 0), {}, 4)},
        {"insert past the new size", makePatch({{0, 8, 0}}, {}, Bytes(8, 0), 4)},
        {"difference block too short", makePatch({{4, 0, 0}}, Bytes(2, 0), {}, 4)},
        {"extra block too short", makePatch({{0, 4, 0}}, {}, Bytes(2, 0), 4)},
        {"negative copy length", makePatch({{-1, 4, 0}}, {}, Bytes(4, 0), 4)},
        {"control block ends early", makePatch({{2, 0, 0}}, Bytes(2, 0), {}, 4)},
        {"seek overflows", makePatch({{0, 0, INT64_MAX}, {0, 0, INT64_MAX}, {4, 0, 0}}, Bytes(4, 0), {}, 4)},
        {"blocks smaller than the claimed new size", hugeNewSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The output buffer is sized from the real target, not from the (maybe lying) header.
        Bytes out(target.size() + 16);
        EXPECT_EQ(bspatch_mem(old.data(), static_cast<int64_t>(old.size()), c.patch.data(),
                              static_cast<int64_t>(c.patch.size()), out.data()),
                  -1);
    }
}

TEST(BsPatch, GeneratedFirmwarePatchesReproduceTheirImages) {
    const fs::path images = TARVIK_TEST_FIRMWARE_IMAGES;
    if (images.empty()) GTEST_SKIP() << "real firmware packages are embedded";
    const Bytes universal =
        readFile(images / "tarvik-device-openvino-universal-a1389b81c2c698b2d1082f359307c4f7e3c50e6c.cmd");
    for (const std::string v : {"2020.4", "2021.1", "2021.2", "2021.3"}) {
        SCOPED_TRACE(v);
        const std::string stem = images / ("tarvik-device-openvino-" + v + "-a1389b81c2c698b2d1082f359307c4f7e3c50e6c");
        int result = 0;
        EXPECT_EQ(applyPatch(universal, readFile(stem + ".patch"), &result), readFile(stem + ".cmd"));
        EXPECT_EQ(result, 0);
    }
}

// A block of no bytes at all backs no output: a header that claims a huge new file costs no
// memory for it before the patch fails.
TEST(BsPatch, AnEmptyBlockUnderAHugeClaimedSizeAllocatesNothingForIt) {
    Bytes patch = makePatch({{1, 0, 0}}, {1}, {}, 1);
    // Keep the control block, leave the difference and extra blocks out entirely.
    const auto controlLength = static_cast<std::size_t>(patch[8] | patch[9] << 8);
    patch.resize(32 + controlLength);
    putOfft(&patch[16], 0);
    putOfft(&patch[24], INT64_C(1) << 30);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    Bytes out(16);
    EXPECT_EQ(bspatch_mem(nullptr, 0, patch.data(), static_cast<int64_t>(patch.size()), out.data()), -1);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "peak resident size grew by this many KiB";
}
