#pragma once
// The library is built with hidden symbols: only what is declared with TAVK_API (the classes and
// functions of these headers) is in its dynamic interface, so an application binds to that
// interface alone and the library's own calls never bind to a copy outside it. Templates and
// inline functions of these headers carry no mark: each program keeps its own copies.
#define TAVK_API __attribute__((visibility("default")))
