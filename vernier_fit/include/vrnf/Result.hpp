#pragma once

#include "vrnf/Export.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace vrnf {

/// True when `code` lets a result through: 0, or a code of the warning class
/// (bits 16 to 19 equal to 0xA).
constexpr bool resultCodePasses(uint32_t code) noexcept {
    return code == 0 || (code & 0xF0000u) == 0xA0000u;
}

/// The outcome of a fallible operation: a 32-bit result code followed by the value.
/// Code 0 is success, a warning code passes with a valid value, any other code is an error
/// whose value is the empty value of T.
template <class T>
struct Result {
    uint32_t code = 0;  ///< 0, a warning code (passes) or an error code; its text: VernierFit's code table
    T value{};          ///< valid when `passed()`

    /// A result holding `value` and `code`; a warning code may travel with a valid value.
    static Result ok(T value, uint32_t code = 0) { return Result{code, std::move(value)}; }
    /// A result holding `code` and the empty (value-initialised) value.
    static Result error(uint32_t code) { return Result{code, T{}}; }
    /// True for success and warnings: `value` may be used.
    bool passed() const noexcept { return resultCodePasses(code); }
};

/// The outcome of a fallible operation without a value: the result code alone.
template <>
struct VRNF_API Result<void> {
    uint32_t code = 0;  ///< 0, a warning code (passes) or an error code

    /// For Result<void> `ok` and `error` are the same operation: they store the code.
    static Result ok(uint32_t code = 0) noexcept { return Result{code}; }
    /// A result holding `code`.
    static Result error(uint32_t code) noexcept { return Result{code}; }
    /// True for success and warnings.
    bool passed() const noexcept { return resultCodePasses(code); }
    /// The message of the code from the library's code table.
    std::string errorMessage() const;
};

}  // namespace vrnf
