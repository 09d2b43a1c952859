#pragma once
// Classes and functions of the library's own headers that its programs (the emulator, the tests
// and the benchmarks) call. They are exported beside the public interface (TAVK_API), but no
// installed header declares them, so an application never binds to them.
#define TAVK_INTERNAL_API __attribute__((visibility("default")))
