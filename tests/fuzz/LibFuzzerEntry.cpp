// libFuzzer entry of one harness executable; TARVIK_FUZZ_TARGET names the harness.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzHarness.hpp"

namespace {
const fuzz::Harness& target() {
    for (const auto& h : fuzz::registry())
        if (std::strcmp(h.name, TARVIK_FUZZ_TARGET) == 0) return h;
    std::fprintf(stderr, "no harness named %s\n", TARVIK_FUZZ_TARGET);
    std::abort();
}
}  // namespace

// Runs before libFuzzer reads its flags: a harness's own defaults go first, so flags given on
// the command line still win.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (target().leakCheckEachInput) return 0;
    static std::vector<char*> arguments;
    static char noLeakCheck[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, noLeakCheck);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::Harness& harness = target();
    harness.run(data, size);
    return 0;
}
