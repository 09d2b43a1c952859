#pragma once
// The text of the exception a call throws, for tables of expected error messages.

#include <exception>
#include <string>

namespace testsupport {

/// what() of the std::exception `f` throws, or "no error".
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace testsupport
