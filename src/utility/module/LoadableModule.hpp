#pragma once
// A module of the library's own (a shared object beside it, found at run time) that links
// heavy third-party libraries for it: loading them only on the first call that needs them
// spares every other process their start-up cost. The module hands over a table of functions
// whose first member is its version, so a stale module is told from a current one.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavk::utility {

struct LoadedModule {
    const void* table = nullptr;
    std::string error;

    /// The table; throws std::runtime_error with the reasons when the module could not be loaded.
    template <class Table>
    const Table& get() const {
        if (table == nullptr) throw std::runtime_error(error);
        return *static_cast<const Table*>(table);
    }
};

/// Loads `file` from beside this library first (a build tree, an installed prefix), then from
/// wherever the loader's search path finds it, and calls its `entry` function for the table.
/// `what` names the support the module gives, for the error. Never unloaded: libraries such as
/// OpenCV's back-ends keep threads and registrations for the process's life.
LoadedModule loadModule(const char* file, const char* entry, std::uint32_t version, const std::string& what);

}  // namespace tavk::utility
