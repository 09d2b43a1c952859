#pragma once

// Small helpers shared by the runtime tests: temporary directories, files and tar fixtures.

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TempFiles.hpp"

namespace tavk::test {

inline Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

/// One member of a hand-written ustar archive. The tar header is built byte by byte so that a
/// test can write what no well-behaved writer would: escaping names, lying sizes.
struct TarMember {
    std::string name;
    char type = '0';  // '0' file, '5' directory, '2' symlink
    Bytes data = {};
    std::string linkTarget = {};
    std::int64_t declaredSize = -1;  // -1: the data's size
};

inline void putOctal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
    std::string s(width - 1, '0');
    for (std::size_t i = width - 1; i-- > 0 && value != 0; value >>= 3) s[i] = static_cast<char>('0' + (value & 7));
    std::memcpy(field, s.data(), width - 1);
    field[width - 1] = 0;
}

inline Bytes makeTar(const std::vector<TarMember>& members, bool endMarker = true) {
    Bytes out;
    for (const auto& m : members) {
        std::uint8_t h[512] = {};
        std::memcpy(h, m.name.data(), std::min<std::size_t>(m.name.size(), 100));
        putOctal(h + 100, 8, m.type == '5' ? 0755 : 0644);
        putOctal(h + 108, 8, 0);
        putOctal(h + 116, 8, 0);
        const std::uint64_t size = m.declaredSize >= 0 ? static_cast<std::uint64_t>(m.declaredSize) : m.data.size();
        if (size < (1ull << 33)) {
            putOctal(h + 124, 12, size);
        } else {  // base-256 form for sizes beyond 8 GiB
            h[124] = 0x80;
            for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<std::uint8_t>(size >> (8 * i));
        }
        putOctal(h + 136, 12, 0);
        h[156] = static_cast<std::uint8_t>(m.type);
        std::memcpy(h + 157, m.linkTarget.data(), std::min<std::size_t>(m.linkTarget.size(), 100));
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (auto b : h) sum += b;
        putOctal(h + 148, 7, sum);
        h[155] = ' ';
        out.insert(out.end(), h, h + 512);
        out.insert(out.end(), m.data.begin(), m.data.end());
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    if (endMarker) out.resize(out.size() + 1024, 0);
    return out;
}

/// Compresses bytes with a libarchive filter ("gzip" or "xz").
inline Bytes compress(const Bytes& data, const std::string& filter) {
    archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    if (filter == "gzip") archive_write_add_filter_gzip(a);
    if (filter == "xz") archive_write_add_filter_xz(a);
    archive_write_set_bytes_per_block(a, 0);
    Bytes out(data.size() + 65536);
    std::size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) throw std::runtime_error("open");
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

}  // namespace tavk::test
