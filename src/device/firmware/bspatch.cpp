// BSDIFF40 patches applied in memory. Every input is untrusted: lengths are checked before use,
// decompressed blocks are bounded, and no exception leaves the C interface.

#include "tavk/device/bspatch.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "device/firmware/PatchApply.hpp"

namespace {

constexpr int64_t HEADER_SIZE = 32;

// bsdiff's sign-magnitude 64-bit number.
int64_t readOfft(const uint8_t* p) {
    uint64_t y = 0;
    for (int i = 7; i >= 0; --i) y = (y << 8) | p[i];
    const auto magnitude = static_cast<int64_t>(y & 0x7FFFFFFFFFFFFFFFull);
    return (y & 0x8000000000000000ull) ? -magnitude : magnitude;
}

bool validHeader(const uint8_t* patch, int64_t patchsize) {
    return patch != nullptr && patchsize >= HEADER_SIZE && std::memcmp(patch, "BSDIFF40", 8) == 0;
}

// Decompresses one bzip2 stream, refusing output beyond `limit` bytes. The buffer grows with the
// data, so a header that claims a huge file costs nothing until the data is really there.
bool decompress(const uint8_t* src, int64_t srcLen, uint64_t limit, std::vector<uint8_t>& out) {
    bz_stream strm{};
    if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) return false;
    out.resize(static_cast<size_t>(std::min<uint64_t>(limit, 1u << 20)));
    size_t produced = 0;
    int64_t consumed = 0;
    bool ok = false;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) break;  // more data than the block may hold
            out.resize(static_cast<size_t>(std::min<uint64_t>(limit, std::max<uint64_t>(out.size() * 2, 4096))));
        }
        const auto inChunk = static_cast<unsigned>(std::min<int64_t>(srcLen - consumed, 1 << 30));
        strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(src + consumed));
        strm.avail_in = inChunk;
        const auto outChunk = static_cast<unsigned>(std::min<size_t>(out.size() - produced, 1u << 30));
        strm.next_out = reinterpret_cast<char*>(out.data() + produced);
        strm.avail_out = outChunk;
        const int r = BZ2_bzDecompress(&strm);
        consumed += inChunk - strm.avail_in;
        produced += outChunk - strm.avail_out;
        if (r == BZ_STREAM_END) {
            ok = true;
            break;
        }
        if (r != BZ_OK) break;
        // No progress with input left means a truncated stream.
        if (strm.avail_in == inChunk && strm.avail_out == outChunk) break;
    }
    BZ2_bzDecompressEnd(&strm);
    out.resize(produced);
    return ok;
}

// The header and the three decompressed blocks of a patch.
struct Blocks {
    int64_t newsize = 0;
    std::vector<uint8_t> ctrl, diff, extra;
};

bool decode(const uint8_t* patch, int64_t patchsize, Blocks& blocks) {
    if (!validHeader(patch, patchsize)) return false;
    const int64_t ctrlLen = readOfft(patch + 8);
    const int64_t diffLen = readOfft(patch + 16);
    const int64_t newsize = readOfft(patch + 24);
    if (ctrlLen < 0 || diffLen < 0 || newsize < 0) return false;
    if (ctrlLen > patchsize - HEADER_SIZE || diffLen > patchsize - HEADER_SIZE - ctrlLen) return false;
    blocks.newsize = newsize;

    // A block never needs more than four times the new file (the classic bound), with some
    // room for the control triples of very small files.
    const auto n = static_cast<uint64_t>(newsize);
    const uint64_t limit = n > (UINT64_MAX - 65536) / 4 ? UINT64_MAX : n * 4 + 65536;
    const uint8_t* p = patch + HEADER_SIZE;
    return decompress(p, ctrlLen, limit, blocks.ctrl) && decompress(p + ctrlLen, diffLen, limit, blocks.diff) &&
           decompress(p + ctrlLen + diffLen, patchsize - HEADER_SIZE - ctrlLen - diffLen, limit, blocks.extra);
}

// Runs the control triples. With newdata null nothing is written: the walk only checks that the
// blocks really produce newsize bytes.
bool run(const Blocks& b, const uint8_t* olddata, int64_t oldsize, uint8_t* newdata) {
    const int64_t newsize = b.newsize;
    size_t ctrlPos = 0, diffPos = 0, extraPos = 0;
    int64_t newpos = 0, oldpos = 0;
    while (newpos < newsize) {
        if (b.ctrl.size() - ctrlPos < 24) return false;
        const int64_t x = readOfft(&b.ctrl[ctrlPos]);
        const int64_t y = readOfft(&b.ctrl[ctrlPos + 8]);
        const int64_t z = readOfft(&b.ctrl[ctrlPos + 16]);
        ctrlPos += 24;
        if (x < 0 || y < 0) return false;

        if (x > newsize - newpos || static_cast<uint64_t>(x) > b.diff.size() - diffPos) return false;
        if (newdata != nullptr) {
            std::memcpy(newdata + newpos, b.diff.data() + diffPos, static_cast<size_t>(x));
            for (int64_t i = 0; i < x; ++i) {
                // oldpos may lie anywhere; compare without forming an overflowing sum.
                if (oldpos >= -i && oldpos < oldsize - i) newdata[newpos + i] += olddata[oldpos + i];
            }
        }
        newpos += x;
        diffPos += static_cast<size_t>(x);
        if (__builtin_add_overflow(oldpos, x, &oldpos)) return false;

        if (y > newsize - newpos || static_cast<uint64_t>(y) > b.extra.size() - extraPos) return false;
        if (newdata != nullptr) std::memcpy(newdata + newpos, b.extra.data() + extraPos, static_cast<size_t>(y));
        newpos += y;
        extraPos += static_cast<size_t>(y);

        if (__builtin_add_overflow(oldpos, z, &oldpos)) return false;
    }
    return true;
}

int apply(const uint8_t* olddata, int64_t oldsize, const uint8_t* patch, int64_t patchsize, uint8_t* newdata) {
    if (!validHeader(patch, patchsize) || oldsize < 0 || (olddata == nullptr && oldsize > 0)) return -1;
    if (readOfft(patch + 24) > 0 && newdata == nullptr) return -1;
    Blocks blocks;
    if (!decode(patch, patchsize, blocks)) return -1;
    return run(blocks, olddata, oldsize, newdata) ? 0 : -1;
}

}  // namespace

extern "C" int64_t bspatch_mem_get_newsize(const uint8_t* patch, int64_t patchsize) {
    if (!validHeader(patch, patchsize)) return -1;
    const int64_t newsize = readOfft(patch + 24);
    return newsize < 0 ? -1 : newsize;
}

extern "C" int bspatch_mem(const uint8_t* olddata, int64_t oldsize, const uint8_t* patch, int64_t patchsize,
                           uint8_t* newdata) {
    try {
        return apply(olddata, oldsize, patch, patchsize, newdata);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

namespace tavk::device {

bool applyPatch(std::span<const uint8_t> old, std::span<const uint8_t> patch, std::vector<uint8_t>& out) {
    Blocks blocks;
    const auto patchsize = static_cast<int64_t>(patch.size());
    if (!decode(patch.data(), patchsize, blocks)) return false;
    const auto oldsize = static_cast<int64_t>(old.size());
    if (!run(blocks, old.data(), oldsize, nullptr)) return false;
    // Only now is the new size backed by data the blocks hold.
    out.assign(static_cast<size_t>(blocks.newsize), 0);
    return run(blocks, old.data(), oldsize, out.data());
}

}  // namespace tavk::device
