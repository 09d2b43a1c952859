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

// Decompresses one bzip2 stream, refusing output beyond `limit` bytes. The buffer starts at
// `expected` bytes when the compressed data could really hold them (bounded by a multiple of its
// own size) and grows with the data, so a header that claims a huge file costs nothing until the
// data is really there, while a true one needs no regrowth.
bool decompress(const uint8_t* src, int64_t srcLen, uint64_t limit, uint64_t expected, std::vector<uint8_t>& out) {
    bz_stream strm{};
    if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) return false;
    constexpr uint64_t kGrowth = 64;  // bytes out per compressed byte trusted up front
    // An empty block backs nothing (it cannot even hold a stream's header).
    const uint64_t backed = srcLen <= 0 ? 0
                            : static_cast<uint64_t>(srcLen) < UINT64_MAX / kGrowth
                                ? static_cast<uint64_t>(srcLen) * kGrowth
                                : UINT64_MAX;
    out.resize(static_cast<size_t>(std::min({limit, std::max<uint64_t>(1u << 20, std::min(expected, backed))})));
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
    // The diff and extra blocks of a true patch hold at most the new file's bytes.
    return decompress(p, ctrlLen, limit, 0, blocks.ctrl) && decompress(p + ctrlLen, diffLen, limit, n, blocks.diff) &&
           decompress(p + ctrlLen + diffLen, patchsize - HEADER_SIZE - ctrlLen - diffLen, limit, n, blocks.extra);
}

// out[i] += in[i] for n bytes (wrapping), sixteen at a time in GCC's generic vectors.
void addBytes(uint8_t* out, const uint8_t* in, int64_t n) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Bytes a, c;
        std::memcpy(&a, out + i, sizeof a);
        std::memcpy(&c, in + i, sizeof c);
        a += c;
        std::memcpy(out + i, &a, sizeof a);
    }
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(out[i] + in[i]);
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
            // The old bytes are added where oldpos + i lies in the old file: the range [first,
            // last) of i, found without forming an overflowing sum (oldpos may lie anywhere).
            const int64_t first = oldpos >= 0 ? 0 : (oldpos < -x ? x : -oldpos);
            int64_t room = 0;
            const int64_t last =
                __builtin_sub_overflow(oldsize, oldpos, &room) ? x : std::clamp<int64_t>(room, first, x);
            if (last > first) addBytes(newdata + newpos + first, olddata + oldpos + first, last - first);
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
