#pragma once
// The library is built with hidden symbols: only what is declared with VRNF_API is in its
// dynamic interface. Templates and inline functions of these headers carry no mark.
#define VRNF_API __attribute__((visibility("default")))
