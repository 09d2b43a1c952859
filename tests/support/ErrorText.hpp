#pragma once
// The text of the exception a call throws, or "no error", for comparing error messages.

#include <exception>
#include <string>

namespace tavk::test {

template <class F>
std::string errorOf(F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace tavk::test
