/*
 * Packs and unpacks chunk data with LZ4, zstd or no compression. compress() maps the general level
 * to each library's own scale, writes into a worst-case buffer and trims it. decompress() picks
 * the decoder by compression name and holds every chunk to its declared uncompressed size,
 * throwing std::runtime_error on a mismatch, corrupt data or an unknown name. In both directions
 * the output vector's former content is replaced.
 */
#include "record/mcap/McapCompression.hpp"

#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tavk::mcap {

// decompress() compares against these same spellings, "lz4" and "zstd", so the two must change
// together.
const char* compressionName(Compression compression) {
    switch (compression) {
        case Compression::Lz4:
            return "lz4";
        case Compression::Zstd:
            return "zstd";
        case Compression::None:
            break;
    }
    return "";
}

// Negative levels select LZ4's faster, weaker modes, 0 is the library's default, and 12 is the top
// of its high-compression range.
int lz4Level(CompressionLevel level) {
    switch (level) {
        case CompressionLevel::Fastest:
            return -8;
        case CompressionLevel::Fast:
            return -2;
        case CompressionLevel::Default:
            return 0;
        case CompressionLevel::Slow:
            return 6;
        case CompressionLevel::Slowest:
            return 12;
    }
    return 0;
}

// Negative levels give up ratio for speed; 3 is zstd's own default. The return after the switch
// covers a value outside the enumeration.
int zstdLevel(CompressionLevel level) {
    switch (level) {
        case CompressionLevel::Fastest:
            return -5;
        case CompressionLevel::Fast:
            return 1;
        case CompressionLevel::Default:
            return 3;
        case CompressionLevel::Slow:
            return 9;
        case CompressionLevel::Slowest:
            return 19;
    }
    return 3;
}

// out must not be the vector that data points into, since resizing it could move or overwrite the
// input.
void compress(Compression compression, CompressionLevel level, const std::uint8_t* data, std::size_t size,
              std::vector<std::uint8_t>& out) {
    if (compression == Compression::Lz4) {
        LZ4F_preferences_t preferences{};
        preferences.compressionLevel = lz4Level(level);
        // Puts the uncompressed size into the frame header, where a reader can find it before
        // decoding.
        preferences.frameInfo.contentSize = size;
        // LZ4F_compressFrame needs room for the worst case, which can exceed the input size; the
        // surplus is cut once the written size is known.
        out.resize(LZ4F_compressFrameBound(size, &preferences));
        const std::size_t written = LZ4F_compressFrame(out.data(), out.size(), data, size, &preferences);
        if (LZ4F_isError(written)) {
            throw std::runtime_error(std::string("LZ4 compression failed: ") + LZ4F_getErrorName(written));
        }
        out.resize(written);
    } else if (compression == Compression::Zstd) {
        out.resize(ZSTD_compressBound(size));
        const std::size_t written = ZSTD_compress(out.data(), out.size(), data, size, zstdLevel(level));
        if (ZSTD_isError(written)) {
            throw std::runtime_error(std::string("zstd compression failed: ") + ZSTD_getErrorName(written));
        }
        out.resize(written);
    } else {
        out.assign(data, data + size);
    }
}

namespace {

// Accepts exactly one LZ4 frame that uses all of the input and fills the declared size.
void decompressLz4(const std::uint8_t* data, std::size_t size, std::uint64_t uncompressedSize,
                   std::vector<std::uint8_t>& out) {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) {
        throw std::runtime_error("LZ4 decompression context could not be created");
    }
    // Owns the context from here on, so each throw below still frees it.
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> context(raw, LZ4F_freeDecompressionContext);
    out.resize(uncompressedSize);
    std::size_t inDone = 0;
    std::size_t outDone = 0;
    for (;;) {
        // Both sizes go in as the space available and come back as the bytes consumed and written,
        // so they are set anew on each pass.
        std::size_t inSize = size - inDone;
        std::size_t outSize = out.size() - outDone;
        const std::size_t hint =
            LZ4F_decompress(context.get(), out.data() + outDone, &outSize, data + inDone, &inSize, nullptr);
        if (LZ4F_isError(hint)) {
            throw std::runtime_error(std::string("corrupt LZ4 chunk: ") + LZ4F_getErrorName(hint));
        }
        inDone += inSize;
        outDone += outSize;
        if (hint == 0) break;  // frame complete
        // More is expected: either the input ran out or the output is full; both mean the chunk
        // does not hold what its record declares.
        if (inDone == size || (inSize == 0 && outSize == 0)) {
            throw std::runtime_error("LZ4 chunk is shorter or longer than its declared size");
        }
    }
    // A finished frame can still disagree with the record: a declared size of 100 with 80 bytes
    // decoded fails here, as does input left after the frame.
    if (outDone != uncompressedSize || inDone != size) {
        throw std::runtime_error("LZ4 chunk does not match its declared sizes");
    }
}

// Unlike the LZ4 path, this accepts several frames in a row, whose combined output must equal the
// declared size.
void decompressZstd(const std::uint8_t* data, std::size_t size, std::uint64_t uncompressedSize,
                    std::vector<std::uint8_t>& out) {
    out.clear();
    // Empty input has no frame header to inspect, so it is settled here and is valid only for a
    // declared size of 0.
    if (size == 0) {
        if (uncompressedSize != 0) throw std::runtime_error("zstd chunk does not match its declared size");
        return;
    }
    // The frame's own content size, when it states one, must agree before anything is allocated.
    const unsigned long long stated = ZSTD_getFrameContentSize(data, size);
    if (stated == ZSTD_CONTENTSIZE_ERROR) throw std::runtime_error("corrupt zstd chunk: no valid frame header");
    // The stated size covers the first frame only, so equality is required just when that frame
    // spans the whole input. With 100 declared, a lone frame stating 60 is refused, while 60 in
    // the first of two frames passes.
    if (stated != ZSTD_CONTENTSIZE_UNKNOWN &&
        (stated > uncompressedSize || (ZSTD_findFrameCompressedSize(data, size) == size && stated != uncompressedSize))) {
        throw std::runtime_error("zstd chunk does not match its declared size");
    }
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context) throw std::runtime_error("zstd decompression context could not be created");
    // The output grows with what the frames produce, so a chunk that claims more than it holds
    // costs no more memory than it holds. One byte of room past the declared size shows a chunk
    // that holds more.
    const std::uint64_t limit = uncompressedSize + 1;
    constexpr std::size_t firstStep = std::size_t{1} << 16;
    ZSTD_inBuffer in{data, size, 0};
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() == limit) throw std::runtime_error("zstd chunk holds more than its declared size");
            // Doubles from 64 KiB up to the limit. For a declared size of 200000 the buffer grows
            // 65536, 131072, 200001.
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max(firstStep, 2 * out.size()))));
        }
        // Rebuilt on each pass because resize may have moved the buffer; starting at produced
        // appends after the earlier output.
        ZSTD_outBuffer o{out.data(), out.size(), produced};
        const std::size_t consumedBefore = in.pos;
        const std::size_t hint = ZSTD_decompressStream(context.get(), &o, &in);
        if (ZSTD_isError(hint)) throw std::runtime_error(std::string("corrupt zstd chunk: ") + ZSTD_getErrorName(hint));
        const bool progress = o.pos != produced || in.pos != consumedBefore;
        produced = o.pos;
        // A hint of 0 ends one frame only. If input remains, the next pass starts on the following
        // frame.
        if (hint == 0 && in.pos == in.size) break;  // the last frame is complete
        // The output had free room on entry, so no progress means the input ran out.
        if (!progress) throw std::runtime_error("zstd chunk ends inside a frame");
    }
    out.resize(produced);
    if (produced != uncompressedSize) throw std::runtime_error("zstd chunk does not match its declared size");
}

}  // namespace

// Names are matched exactly, case included. When this throws, out may hold partial data and must
// not be used.
void decompress(const std::string& compression, const std::uint8_t* data, std::size_t size,
                std::uint64_t uncompressedSize, std::vector<std::uint8_t>& out) {
    if (compression.empty()) {
        // Stored data has no frame to check, so the two sizes of the record must simply be equal.
        if (size != uncompressedSize) throw std::runtime_error("uncompressed chunk does not match its declared size");
        out.assign(data, data + size);
    } else if (compression == "lz4") {
        decompressLz4(data, size, uncompressedSize, out);
    } else if (compression == "zstd") {
        decompressZstd(data, size, uncompressedSize, out);
    } else {
        throw std::runtime_error("unsupported chunk compression \"" + compression + "\"");
    }
}

}  // namespace tavk::mcap
