/*
 * Holds the plumbing that the fuzz harnesses share. Harnesses register into one list, and their
 * seeds are packed by appendRecord in the layout that Records::next cuts apart again. Files for
 * readers that take paths go into one lazily made temporary directory, which clearing empties but
 * does not remove. The rest covers reporting, a number check and in-memory tar building.
 */
#include "FuzzHarness.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fuzz {

// A function-local static is built on first call, so Registration objects in other source files
// can push into it during static initialization, whatever order those files start in.
std::vector<Harness>& registry() {
    static std::vector<Harness> harnesses;
    return harnesses;
}

bool Records::next(Bytes& out, std::uint32_t& repeat) {
    // Relies on `at` never passing `size`, otherwise the unsigned subtraction would wrap. A tail
    // shorter than the 6-byte header ends the input.
    if (size - at < 6) return false;
    repeat = static_cast<std::uint32_t>(data[at] | data[at + 1] << 8);
    std::uint32_t length = 0;
    std::memcpy(&length, data + at + 2, 4);
    at += 6;
    // An overlong length is cut to what is left: a 10-byte input claiming 100 yields a 4-byte
    // record, and the next call returns false.
    if (length > size - at) length = static_cast<std::uint32_t>(size - at);
    out.assign(data + at, data + at + length);
    at += length;
    return true;
}

void appendRecord(Bytes& out, const Bytes& record, std::uint16_t repeat) {
    out.push_back(static_cast<std::uint8_t>(repeat));
    out.push_back(static_cast<std::uint8_t>(repeat >> 8));
    const auto length = static_cast<std::uint32_t>(record.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out.insert(out.end(), record.begin(), record.end());
}

bool tracing() {
    static const bool trace = std::getenv("TARVIK_FUZZ_TRACE") != nullptr;
    return trace;
}

void refused(const char* where, const std::exception& error) {
    if (tracing()) std::fprintf(stderr, "%s: %s\n", where, error.what());
}

void fault(const char* where, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", where, what.c_str());
    std::abort();
}

bool holdsNumber(const nlohmann::json& number, std::int64_t read) {
    // Tested first because is_number_integer() is also true for unsigned values. The sign check
    // keeps -1 from matching 18446744073709551615 after the cast.
    if (number.is_number_unsigned()) return read >= 0 && static_cast<std::uint64_t>(read) == number.get<std::uint64_t>();
    if (number.is_number_integer()) return read == number.get<std::int64_t>();
    return static_cast<double>(read) == std::trunc(number.get<double>());
}

Bytes withPrefix(std::initializer_list<std::uint8_t> head, const void* body, std::size_t size) {
    Bytes out(head.size() + size);
    std::copy(head.begin(), head.end(), out.begin());
    // An empty container may give a null `body`, which memcpy must not receive even for zero
    // bytes.
    if (size > 0) std::memcpy(out.data() + head.size(), body, size);
    return out;
}

namespace {

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-fuzz-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so `pattern` then holds the real directory name.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the fuzz scratch directory");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& scratchDirectory() {
    static const Scratch scratch;
    return scratch.path;
}

std::filesystem::path writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const auto path = scratchDirectory() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

Bytes tarOf(const std::vector<std::pair<std::string, Bytes>>& entries, bool gzip) {
    std::size_t capacity = 1 << 16;
    // The 1024 covers an entry's 512-byte header and up to 511 bytes of padding.
    for (const auto& entry : entries) capacity += entry.second.size() + 1024;
    Bytes out(capacity);
    std::size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gzip) archive_write_add_filter_gzip(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& [name, content] : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing writes out what is still buffered, so `used` is final only after it.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

void clearScratchDirectory() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratchDirectory(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace fuzz
