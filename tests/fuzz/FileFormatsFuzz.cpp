// Damaged files: archives, BSDIFF40 patches, boot records, network blobs and superblobs.
#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "FuzzHarness.hpp"
#include "device/firmware/PatchApply.hpp"
#include "support/BlobFixtures.hpp"
#include "tavk/device/OpenVINO.hpp"
#include "tavk/device/bspatch.h"
#include "tavk/device/sbr.h"
#include "tavk/nn_archive/NNArchiveEntry.hpp"
#include "tavk/utility/ArchiveUtil.hpp"

namespace {

using fuzz::Bytes;

// --- archives ---

void runArchive(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    try {
        tavk::utility::ArchiveUtil reader(bytes, tavk::utility::ArchiveCompression::AUTO);
        Bytes entry;
        // The cap bounds the work when a mutated archive yields a long run of headers. Any status
        // other than ARCHIVE_OK, end of archive included, stops the loop sooner.
        for (int i = 0; i < 64; ++i) {
            struct archive_entry* header = nullptr;
            if (archive_read_next_header(reader.getA(), &header) != ARCHIVE_OK) break;
            reader.readEntry(header, entry);
        }
    } catch (const std::exception&) {
    }
}

// Builds a two-entry tar in a fixed 64 KiB buffer, so the entries have to stay small enough to
// fit. libarchive keeps the number of bytes written in `used`.
Bytes writeArchive(bool gzip) {
    Bytes out(1 << 16);
    std::size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gzip) archive_write_add_filter_gzip(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const char* name : {"config.json", "model/weights.bin"}) {
        const std::string content = std::string("content of ") + name;
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        // The size goes into the tar header, so it has to be set before archive_write_header and
        // match the bytes written after it.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing writes the end of the archive and flushes the gzip filter, so `used` is final only
    // after this call and the buffer can be cut to length only then.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

std::vector<Bytes> archiveSeeds() {
    // The last one reproduces the reader leaked by every failed open.
    return {writeArchive(false), writeArchive(true), Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h'}};
}

TARVIK_FUZZ_HARNESS(archive, runArchive, archiveSeeds)

// --- patches and boot records ---

// First byte: 0 patch (then u16 old size, old bytes, patch), 1 boot record.
void runPatch(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    if (data[0] % 2 == 0) {
        if (size < 3) return;
        // The stored length is little-endian and clamped to what is left. With size 10 and a
        // stored 255, oldSize becomes 7 and the patch is empty, so both pointers stay inside the
        // input.
        const std::size_t oldSize = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
        const std::uint8_t* old = data + 3;
        const std::uint8_t* patch = old + oldSize;
        const auto patchSize = static_cast<std::int64_t>(size - 3 - oldSize);
        Bytes out;
        const bool applied = tavk::device::applyPatch({old, oldSize}, {patch, static_cast<std::size_t>(patchSize)}, out);
        const std::int64_t newSize = bspatch_mem_get_newsize(patch, patchSize);
        // Outputs above 1 MiB, or a negative size for an unreadable header, skip the comparison,
        // which keeps the direct buffer small. applyPatch has already run on the input either way.
        if (newSize >= 0 && newSize <= (1 << 20)) {
            // The extra byte keeps data() non-null when the new size is 0. It is trimmed again
            // before the comparison, which also compares lengths.
            Bytes direct(static_cast<std::size_t>(newSize) + 1);
            const int rc = bspatch_mem(old, static_cast<std::int64_t>(oldSize), patch, patchSize, direct.data());
            direct.resize(static_cast<std::size_t>(newSize));
            // Both ways of applying agree.
            if ((rc == 0) != applied || (applied && direct != out)) std::abort();
        }
        return;
    }
    SBR parsed{};
    // Parsing and serializing must give back the exact input bytes. The memcmp reads SBR_RAW_SIZE
    // bytes from the input, so it relies on sbr_parse refusing anything shorter.
    if (sbr_parse(data + 1, static_cast<std::uint32_t>(std::min<std::size_t>(size - 1, UINT32_MAX)), &parsed) == 0) {
        Bytes raw(SBR_RAW_SIZE);
        SBR again{};
        if (sbr_serialize(&parsed, raw.data(), SBR_RAW_SIZE) != 0 || sbr_parse(raw.data(), SBR_RAW_SIZE, &again) != 0 ||
            std::memcmp(raw.data(), data + 1, SBR_RAW_SIZE) != 0)
            std::abort();
    }
    // A record built in memory (magic left zero) must give bytes the parser accepts.
    SBR built{};
    // Overwrites the in-memory sections directly, bypassing the setters, so their fields can take
    // arbitrary values. Short input leaves the remaining bytes zero, and a lone selector byte
    // leaves the whole record zero.
    std::memcpy(built.sections, data + 1, std::min(sizeof built.sections, size - 1));
    Bytes raw(SBR_RAW_SIZE);
    SBR back{};
    if (sbr_serialize(&built, raw.data(), SBR_RAW_SIZE) != 0 || sbr_parse(raw.data(), SBR_RAW_SIZE, &back) != 0)
        std::abort();
}

std::vector<Bytes> patchSeeds() {
    const Bytes oldFile = blobgen::makeBlob(blobgen::sampleSpec());
    blobgen::BlobSpec spec = blobgen::sampleSpec();
    spec.shaves = 8;
    spec.padding = 72;
    const Bytes newFile = blobgen::makeBlob(spec);
    // Matches the layout runPatch reads: selector 0, then the old size low byte first, so 600 is
    // stored as 0x58, 0x02. The old file must stay below 64 KiB, or runPatch would split old bytes
    // and patch at the wrong place.
    Bytes patchInput{0, static_cast<std::uint8_t>(oldFile.size()), static_cast<std::uint8_t>(oldFile.size() >> 8)};
    patchInput.insert(patchInput.end(), oldFile.begin(), oldFile.end());
    const Bytes patch = blobgen::bsdiff(oldFile, newFile);
    patchInput.insert(patchInput.end(), patch.begin(), patch.end());

    SBR record{};
    sbr_section_set_name(&record.sections[0], "bootloader");
    sbr_section_set_size(&record.sections[0], 4096);
    sbr_section_set_offset(&record.sections[0], 512);
    sbr_section_set_bootable(&record.sections[0], true);
    // The fill value 1 matters only for the first byte, where it selects the boot record branch;
    // sbr_serialize writes the record after it.
    Bytes sbrInput(1 + SBR_RAW_SIZE, 1);
    sbr_serialize(&record, sbrInput.data() + 1, SBR_RAW_SIZE);
    return {patchInput, sbrInput};
}

TARVIK_FUZZ_HARNESS(patch_and_boot_record, runPatch, patchSeeds)

// --- network blobs and superblobs ---

// First byte: 0 blob, 1 superblob.
void runBlob(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    Bytes bytes(data + 1, data + size);
    // Exceptions from the logic_error and runtime_error families count as a refusal.
    // std::bad_alloc belongs to neither, so an allocation that fails on a huge announced size
    // escapes to the harness.
    try {
        if (data[0] % 2 == 0) {
            tavk::OpenVINO::Blob blob(std::move(bytes));
        } else {
            tavk::OpenVINO::SuperBlob superblob(std::move(bytes));
            for (int n = 1; n <= 16; ++n) {
                // The inner catch lets the loop go on to the next count after a runtime_error. A
                // logic_error passes through it and ends the loop in the outer handler.
                try {
                    superblob.getBlobWithNumShaves(n);
                } catch (const std::runtime_error&) {
                }
            }
        }
    } catch (const std::logic_error&) {  // malformed data (also invalid_argument, out_of_range, length_error)
    } catch (const std::runtime_error&) {
    }
}

std::vector<Bytes> blobSeeds() {
    const Bytes base = blobgen::makeBlob(blobgen::sampleSpec());
    // One slot for each count from 1 to 16, indexed by count minus one: the patch built with 2
    // shaves goes into slot 1. The other slots stay empty.
    std::vector<Bytes> patches(16);
    blobgen::BlobSpec spec = blobgen::sampleSpec();
    spec.shaves = 2;
    spec.padding = 66;
    patches[1] = blobgen::bsdiff(base, blobgen::makeBlob(spec));
    Bytes blobInput{0};
    blobInput.insert(blobInput.end(), base.begin(), base.end());
    Bytes superInput{1};
    const Bytes superblob = blobgen::makeSuperBlob(base, patches);
    superInput.insert(superInput.end(), superblob.begin(), superblob.end());
    // Reproducer: a patch announcing 4 GiB - 1 once had that much allocated before it was checked.
    std::vector<Bytes> lying = patches;
    // In a BSDIFF40 header the new file size is the 64-bit field at offset 24. Only its low four
    // bytes are replaced here, and the rest of the patch stays as bsdiff made it.
    blobgen::putLe32(lying[1], 24, 0xFFFFFFFFu);
    Bytes lyingInput{1};
    const Bytes lyingSuperblob = blobgen::makeSuperBlob(base, lying);
    lyingInput.insert(lyingInput.end(), lyingSuperblob.begin(), lyingSuperblob.end());
    return {blobInput, superInput, lyingInput};
}

TARVIK_FUZZ_HARNESS(blob, runBlob, blobSeeds)

}  // namespace
