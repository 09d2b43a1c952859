// libFuzzer entry of one harness executable; TARVIK_FUZZ_TARGET names the harness.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzHarness.hpp"

namespace {
const fuzz::Harness& target() {
    for (const auto& h : fuzz::registry())
        if (std::strcmp(h.name, TARVIK_FUZZ_TARGET) == 0) return h;
    std::fprintf(stderr, "no harness named %s\n", TARVIK_FUZZ_TARGET);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::Harness& harness = target();
    harness.run(data, size);
    return 0;
}
