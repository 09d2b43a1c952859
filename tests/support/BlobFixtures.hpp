/*
 * Builds test blobs in memory: makeBlob turns a BlobSpec into bytes, makeSuperBlob joins such a
 * base blob with patches behind a table of sizes, and bsdiff makes a patch by running an external
 * program on temporary files. The numbers inside a blob are little-endian while the superblob's
 * table is big-endian, hence the separate put helpers. Nothing here checks a spec for sense, so a
 * test can set an odd magic, version or record index and get a blob that carries it.
 */
#pragma once
// Generator of compiled-network blobs and superblobs laid out like the real ones: a 52-byte
// ELF header, the 80-byte blob header, input and output description sections and a constant
// data section holding the dimensions.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace blobgen {

using Bytes = std::vector<std::uint8_t>;

struct Tensor {
    std::string name;
    std::uint32_t dataType = 0;
    std::uint32_t order = 0x4321;  // NCHW
    std::vector<std::uint32_t> dims;
    std::uint32_t bufferOffset = 0;
    std::uint32_t index = 0xFFFFFFFF;  // record index; default: its position
};

struct BlobSpec {
    std::uint32_t magic = 9709;
    std::uint32_t major = 2021;
    std::uint32_t minor = 4;
    std::uint32_t stages = 7;
    std::uint32_t slices = 4;
    std::uint32_t shaves = 6;
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    std::size_t padding = 64;  // payload bytes after the constant data
    // Two specs that differ only here give blobs of equal size with different padding bytes.
    std::uint8_t paddingSeed = 1;
};

// Grows the buffer with zeros when the four bytes do not fit and never shrinks it; appendLe32
// relies on this by writing at the current end.
inline void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void appendLe32(Bytes& b, std::uint32_t v) {
    putLe32(b, b.size(), v);
}

inline Bytes makeBlob(const BlobSpec& spec) {
    Bytes blob(132, 0);
    blob[0] = 0x7F, blob[1] = 'E', blob[2] = 'L', blob[3] = 'F';
    Bytes constData;
    // Each call also adds its tensors' dimensions to the shared constData, so both calls must come
    // before constData is copied into the blob.
    auto section = [&](const std::vector<Tensor>& tensors) {
        Bytes out;
        for (std::size_t k = 0; k < tensors.size(); ++k) {
            const Tensor& t = tensors[k];
            appendLe32(out, t.index == 0xFFFFFFFF ? static_cast<std::uint32_t>(k) : t.index);
            appendLe32(out, t.bufferOffset);
            appendLe32(out, static_cast<std::uint32_t>(t.name.size() + 1));
            out.insert(out.end(), t.name.begin(), t.name.end());
            out.push_back(0);
            appendLe32(out, t.dataType);
            appendLe32(out, t.order);
            appendLe32(out, static_cast<std::uint32_t>(t.dims.size()));
            appendLe32(out, 2);  // dimension location: constant data
            // A byte offset from the start of the constant data, taken before this tensor's own
            // dimensions are added: after inputs with 4 and 1 dimensions, the first output gets
            // 20.
            appendLe32(out, static_cast<std::uint32_t>(constData.size()));
            for (auto d : t.dims) appendLe32(constData, d);
            appendLe32(out, 2);
            appendLe32(out, 0);
        }
        return out;
    };
    const Bytes inputs = section(spec.inputs);
    const Bytes outputs = section(spec.outputs);
    const auto inputOffset = static_cast<std::uint32_t>(blob.size());
    blob.insert(blob.end(), inputs.begin(), inputs.end());
    const auto outputOffset = static_cast<std::uint32_t>(blob.size());
    blob.insert(blob.end(), outputs.begin(), outputs.end());
    const auto constOffset = static_cast<std::uint32_t>(blob.size());
    blob.insert(blob.end(), constData.begin(), constData.end());
    for (std::size_t i = 0; i < spec.padding; ++i) blob.push_back(static_cast<std::uint8_t>(spec.paddingSeed + i * 7));

    // The header is filled in last because the total size and the section offsets are known only
    // now. Offsets count from the start of the blob, ELF header included, so the input section is
    // at 132.
    putLe32(blob, 52, spec.magic);
    putLe32(blob, 56, static_cast<std::uint32_t>(blob.size()));
    putLe32(blob, 60, spec.major);
    putLe32(blob, 64, spec.minor);
    putLe32(blob, 68, static_cast<std::uint32_t>(spec.inputs.size()));
    putLe32(blob, 72, static_cast<std::uint32_t>(spec.outputs.size()));
    putLe32(blob, 76, spec.stages);
    putLe32(blob, 96, spec.slices);
    putLe32(blob, 100, spec.shaves);
    putLe32(blob, 116, inputOffset);
    putLe32(blob, 120, outputOffset);
    putLe32(blob, 128, constOffset);
    return blob;
}

// With the default padding the input records take 98 bytes and the output records 97, so the
// sections start at 132 and 230 and the 44 bytes of dimensions at 327; 64 bytes of padding bring
// the blob to 435.
inline BlobSpec sampleSpec() {
    BlobSpec spec;
    spec.inputs = {{"image", 0, 0x4321, {300, 300, 3, 1}, 0}, {"image@shape", 2, 0x3, {4}, 0}};
    spec.outputs = {{"detections", 0, 0x4321, {7, 100, 1, 1}, 64}, {"shape", 3, 0x43, {2, 1}, 2864}};
    return spec;
}

// Unlike putLe32 this does not grow the buffer: the eight bytes from `at` must already exist.
inline void putBe64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
}

/// A superblob of `base` and the given patches (index n-1 is the patch for n cores; empty: none).
inline Bytes makeSuperBlob(const Bytes& base, const std::vector<Bytes>& patches) {
    // Eight bytes for the base size and eight for each of 16 patch sizes. With a base of 435 bytes
    // and patches of 0 and 50, the table holds 0 at 8 and 50 at 16, and the second patch starts at
    // 571.
    Bytes out(136, 0);
    putBe64(out, 0, base.size());
    for (std::size_t n = 0; n < patches.size() && n < 16; ++n) putBe64(out, 8 + 8 * n, patches[n].size());
    out.insert(out.end(), base.begin(), base.end());
    for (const auto& p : patches) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A file that cannot be opened reads as empty, without an error.
inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

/// A BSDIFF40 patch from `from` to `to`, made by Debian's bsdiff (not by our own code).
inline Bytes bsdiff(const Bytes& from, const Bytes& to) {
    // The process id keeps test programs running side by side apart; calls within one process
    // share the folder and must not overlap.
    const auto dir = std::filesystem::temp_directory_path() / ("tarvik-blobgen-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // writeFile closes its stream on return, so both files are complete before the program reads
    // them.
    writeFile(dir / "old", from);
    writeFile(dir / "new", to);
    const std::string cmd = std::string(TARVIK_TEST_BSDIFF) + " " + (dir / "old").string() + " " +
                            (dir / "new").string() + " " + (dir / "patch").string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("bsdiff failed");
    Bytes patch = readFile(dir / "patch");
    std::filesystem::remove_all(dir);
    return patch;
}

}  // namespace blobgen
