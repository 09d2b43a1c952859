#pragma once
// One fuzz harness: a function that feeds outside bytes to one parser, and the seed inputs our
// own serializers make for it. A harness must never crash, hang or leak for any input; the
// errors a parser documents (std::exception) are ordinary outcomes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

struct Harness {
    const char* name;
    void (*run)(const std::uint8_t* data, std::size_t size);
    /// Valid inputs made by our serializers, and reproducers of mended faults.
    std::vector<Bytes> (*seeds)();
};

std::vector<Harness>& registry();

struct Registration {
    explicit Registration(const Harness& harness) { registry().push_back(harness); }
};

/// Cuts a fuzz input into records: [u16 repeat][u32 length][bytes], little-endian. The repeat
/// lets a short input stand for many identical packets (deep nesting, long streams).
struct Records {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool next(Bytes& out, std::uint32_t& repeat);
};

/// The record form read by Records.
void appendRecord(Bytes& out, const Bytes& record, std::uint16_t repeat = 1);

}  // namespace fuzz

#define TARVIK_FUZZ_HARNESS(id, runFn, seedsFn) \
    static const ::fuzz::Registration registration_##id(::fuzz::Harness{#id, runFn, seedsFn});
