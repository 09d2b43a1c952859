#pragma once

#include <exception>
#include <string>

namespace tavk::test {

/// The text of the exception `f` throws, or "" when it throws none.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace tavk::test
