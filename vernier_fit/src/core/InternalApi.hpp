#pragma once
// Classes and functions of the library's own headers that its tests and benchmarks call. They
// are exported beside the public interface (VRNF_API), but no installed header declares them.
#define VRNF_INTERNAL_API __attribute__((visibility("default")))
