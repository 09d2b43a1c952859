#pragma once
// One fuzz harness: a function that feeds outside bytes to one parser, and the seed inputs our
// own serializers make for it. A harness must never crash, hang or leak for any input; the
// errors a parser documents (std::exception) are ordinary outcomes.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

struct Harness {
    const char* name;
    void (*run)(const std::uint8_t* data, std::size_t size);
    /// Valid inputs made by our serializers, and reproducers of mended faults.
    std::vector<Bytes> (*seeds)();
    /// False for a harness whose servers free an input's state on their own threads after the
    /// input returns: libFuzzer's leak check after each input would then run every input twice
    /// and scan the heap each time for nothing. Leaks are still reported when the run ends.
    bool leakCheckEachInput = true;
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

/// An input refused with a documented error. Silent unless TARVIK_FUZZ_TRACE is set, when it
/// prints where and why: the way to see which seeds reach how far.
void refused(const char* where, const std::exception& error);
/// A reader accepted an input but got it wrong (a value other than the document's): prints where
/// and what, then aborts, so the fuzzer keeps the input as a finding.
[[noreturn]] void fault(const char* where, const std::string& what);
/// Whether `read` is the integer the JSON number `number` stands for (a real cut toward zero):
/// the oracle of readers that accept a number into an integer member.
bool holdsNumber(const nlohmann::json& number, std::int64_t read);
/// Whether TARVIK_FUZZ_TRACE is set.
bool tracing();

/// The bytes of `head`, then `size` bytes of `body` (a seed: selector bytes, then a payload).
Bytes withPrefix(std::initializer_list<std::uint8_t> head, const void* body, std::size_t size);
template <class Container>
Bytes withPrefix(std::initializer_list<std::uint8_t> head, const Container& body) {
    return withPrefix(head, body.data(), body.size());
}

/// A directory of this process for the files a harness hands to readers that take paths;
/// removed with its contents when the process ends.
const std::filesystem::path& scratchDirectory();

/// Writes `size` bytes to `name` in the scratch directory (replaced) and returns its path.
std::filesystem::path writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

/// A tar archive (pax, gzip-compressed when asked) of the named entries, in order.
Bytes tarOf(const std::vector<std::pair<std::string, Bytes>>& entries, bool gzip);

/// Removes everything in the scratch directory, so no input sees what an earlier one left.
void clearScratchDirectory();

}  // namespace fuzz

#define TARVIK_FUZZ_HARNESS(id, runFn, seedsFn) \
    static const ::fuzz::Registration registration_##id(::fuzz::Harness{#id, runFn, seedsFn});
/// A harness whose input's state is freed by threads of its own (see leakCheckEachInput).
#define TARVIK_FUZZ_THREADED_HARNESS(id, runFn, seedsFn) \
    static const ::fuzz::Registration registration_##id(::fuzz::Harness{#id, runFn, seedsFn, false});
