#pragma once
// The library is built with hidden symbols: only what is declared with TAVK_API (the classes and
// functions of these headers) is in its dynamic interface, so an application binds to that
// interface alone and the library's own calls never bind to a copy outside it. Templates and
// inline functions of these headers carry no mark: each program keeps its own copies.
#define TAVK_API __attribute__((visibility("default")))
// For the private members of a TAVK_API class that only the library's own code calls (none of
// the header's inline code): kept out of the dynamic interface, the library's calls to them are
// direct and may be inlined, where an exported function is called through the symbol table.
#define TAVK_LOCAL __attribute__((visibility("hidden")))
